#pragma once

#include <QString>

namespace tunestead {

class ChannelKeychain;

/// The keychain entries of a Spotify instance and the test of whether they are complete. It lives
/// outside the Spotify folder because the channel factory and the diagnostics report ask it too.
namespace SpotifyCredentials {

QString clientIDEntry();
QString clientSecretEntry();
QString accessTokenEntry();
QString refreshTokenEntry();
QString tokenExpiresAtEntry();
QString userIDEntry();
QString usernameEntry();

/// "clientID", "clientSecret", "accessToken" and "refreshToken" can all be read and none is
/// empty. An expired access token still counts.
bool areStored(const ChannelKeychain &keychain);

} // namespace SpotifyCredentials

} // namespace tunestead
