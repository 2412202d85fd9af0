#pragma once

#include "kit/settings/setting_key.h"

#include <QMetaType>

#include <functional>
#include <optional>

namespace tunestead {

/// Whether the program may look tracks up in the online music catalog.
enum class MusicKitAuthorizationStatus
{
    notDetermined,
    denied,
    restricted,
    authorized
};

/// The user's answer to the question whether tracks may be looked up online.
enum class CatalogLookupConsent
{
    authorized,
    denied
};

template<> struct EnumRawText<CatalogLookupConsent>
{
    static QString toText(CatalogLookupConsent value);
    static std::optional<CatalogLookupConsent> fromText(const QString &text);
};

/// Answers the catalog's authorization; asks the user nothing.
struct MusicKitAuthorizationChecker
{
    /// Read afresh on every call; safe from any thread.
    std::function<MusicKitAuthorizationStatus()> currentStatus;

    /// "catalogLookupConsent": absent until the user answers (not determined), then
    /// "authorized" or "denied". The permissions tab writes it.
    static SettingKey<std::optional<CatalogLookupConsent>> catalogLookupConsent();
};

struct MusicKitAuthorizationCheckerKey
{
    using Value = MusicKitAuthorizationChecker;
    static constexpr const char *dependencyName = "musicKitAuthorizationChecker";
    /// The consent setting of the application's user defaults.
    static Value liveValue();
    /// Authorized, without reporting anything.
    static Value testValue();
};

} // namespace tunestead

Q_DECLARE_METATYPE(tunestead::MusicKitAuthorizationStatus)
