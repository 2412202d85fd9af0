/*
 * Picks the API key and shared secret that sign the Last.fm calls: the settings are read first,
 * and the keychain only when they lack either value.
 */
#include "app/channels/lastfm/lastfm_api_account.h"

#include "basics/string_extensions/string_extensions.h"
#include "kit/settings/build_configuration.h"
#include "kit/settings/settings.h"

namespace tunestead {

ChannelKeychain LastFMAPIAccount::keychain()
{
    return ChannelKeychain::legacy(ChannelType::lastfm);
}

std::optional<LastFMAPIAccount> LastFMAPIAccount::builtIn(const Settings &settings)
{
    LastFMAPIAccount account { settings.value(BuildConfiguration::lastFMAPIKey()),
        settings.value(BuildConfiguration::lastFMSharedSecret()) };
    // Half a pair counts as none, so a key without its secret makes `current` turn to the keychain
    // and is not mixed with a stored secret.
    if (account.apiKey.isEmpty() || account.sharedSecret.isEmpty())
        return std::nullopt;
    return account;
}

std::optional<LastFMAPIAccount> LastFMAPIAccount::stored(const ChannelKeychain &keychain)
{
    const std::optional<QString> apiKey = keychain.string(apiKeyEntry());
    const std::optional<QString> sharedSecret = keychain.string(sharedSecretEntry());
    // The missing entries are ruled out first, because the later tests dereference both optionals.
    if (!apiKey || !sharedSecret || !isPresent(*apiKey) || !isPresent(*sharedSecret))
        return std::nullopt;
    return LastFMAPIAccount { *apiKey, *sharedSecret };
}

std::optional<LastFMAPIAccount> LastFMAPIAccount::current(const Settings &settings, const ChannelKeychain &keychain)
{
    if (std::optional<LastFMAPIAccount> account = builtIn(settings))
        return account;
    return stored(keychain);
}

} // namespace tunestead
