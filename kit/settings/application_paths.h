#pragma once

#include <QString>

namespace tunestead {

/// Where the application keeps its files, and the identifiers they are named after.
namespace ApplicationPaths {

/// The bundle identifier compiled in (TUNESTEAD_BUNDLE_ID); "notABundle" when it is empty.
QString bundleIdentifier();

/// The application's own identifier for `bundleId`: the widget program's identifier is the
/// application's followed by ".widget", and both must find the same files.
QString applicationIdentifier(const QString &bundleId);

/// The data folder (the application-group container): $TUNESTEAD_DATA_DIR when set, else
/// $XDG_DATA_HOME/<application identifier>/. Created when missing, the user's alone.
QString dataFolder();

/// $XDG_CONFIG_HOME/tunestead/. Created when missing, the user's alone.
QString configFolder();

/// The INI file of the user defaults, in the config folder.
QString settingsFilePath();

/// Makes `path` and the folders above it that are missing; `path` itself is left readable by the
/// user alone (0700), also when an earlier version made it open to others. False when it could
/// not be made.
bool ensurePrivateFolder(const QString &path);

/// Leaves the file at `path`, when there is one, readable by the user alone (0600): a file an
/// earlier version made open to others is tightened.
void keepPrivate(const QString &path);

/// Tightens the folder at `folder` as ensurePrivateFolder() does, and takes the group's and others'
/// access from all in it, leaving the owner's as it is (an executable stays executable): what an
/// earlier version made open to others becomes the user's alone. Links are not followed.
void keepPrivateWithin(const QString &folder);

/// "group." followed by the application identifier.
QString sharedSuiteName();

/// The shared suite's file in the data folder: the suite name followed by ".json".
QString sharedSuiteFilePath();

} // namespace ApplicationPaths

} // namespace tunestead
