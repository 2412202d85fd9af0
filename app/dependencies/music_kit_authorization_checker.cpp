/*
 * Turns the stored answer to the catalog question into an authorization status. The live value
 * looks the setting up through catalogLookupConsent on each call and caches nothing; the
 * EnumRawText pair translates between the enum and its stored text.
 */
#include "app/dependencies/music_kit_authorization_checker.h"

#include "kit/settings/settings.h"

namespace tunestead {

QString EnumRawText<CatalogLookupConsent>::toText(CatalogLookupConsent value)
{
    switch (value) {
    case CatalogLookupConsent::authorized:
        return QStringLiteral("authorized");
    case CatalogLookupConsent::denied:
        // Leaves the switch for the shared return below, so the function has a result on every
        // path.
        break;
    }
    return QStringLiteral("denied");
}

std::optional<CatalogLookupConsent> EnumRawText<CatalogLookupConsent>::fromText(const QString &text)
{
    if (text == u"authorized")
        return CatalogLookupConsent::authorized;
    if (text == u"denied")
        return CatalogLookupConsent::denied;
    // Unknown text is no answer: a stored "maybe" ends as notDetermined, neither consent nor
    // refusal.
    return std::nullopt;
}

SettingKey<std::optional<CatalogLookupConsent>> MusicKitAuthorizationChecker::catalogLookupConsent()
{
    return { QStringLiteral("catalogLookupConsent"), std::nullopt };
}

MusicKitAuthorizationChecker MusicKitAuthorizationCheckerKey::liveValue()
{
    return { .currentStatus = [] {
        const auto consent = Settings::standard().value(MusicKitAuthorizationChecker::catalogLookupConsent());
        if (!consent)
            return MusicKitAuthorizationStatus::notDetermined;
        return *consent == CatalogLookupConsent::authorized ? MusicKitAuthorizationStatus::authorized
                                                            : MusicKitAuthorizationStatus::denied;
    } };
}

MusicKitAuthorizationChecker MusicKitAuthorizationCheckerKey::testValue()
{
    return { .currentStatus = [] { return MusicKitAuthorizationStatus::authorized; } };
}

} // namespace tunestead
