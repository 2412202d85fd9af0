#pragma once

#include "kit/settings/setting_key.h"

#include <QString>
#include <QUrl>

namespace tunestead {

/// Where the Bluesky web site lives; a setting so a test server or another app view can stand in.
namespace BlueskyHosts {

/// "blueskySiteURL", default "https://bsky.app": profiles and the app-password page.
SettingKey<QString> siteURL();

/// The profile page of a handle: "/profile/" and the handle without the "@" at its ends, as
/// one percent-encoded path segment. Invalid when the handle is empty.
QUrl profileURL(const QString &site, const QString &handle);

} // namespace BlueskyHosts

} // namespace tunestead
