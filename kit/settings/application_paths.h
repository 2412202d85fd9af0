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
/// $XDG_DATA_HOME/<application identifier>/. Created when missing.
QString dataFolder();

/// $XDG_CONFIG_HOME/tunestead/. Created when missing.
QString configFolder();

/// The INI file of the user defaults, in the config folder.
QString settingsFilePath();

/// "group." followed by the application identifier.
QString sharedSuiteName();

/// The shared suite's file in the data folder: the suite name followed by ".json".
QString sharedSuiteFilePath();

} // namespace ApplicationPaths

} // namespace tunestead
