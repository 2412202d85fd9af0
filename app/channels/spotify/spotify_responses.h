#pragma once

#include "app/channels/spotify/spotify_api.h"

#include <QJsonDocument>

#include <optional>

namespace tunestead {

/// Readers of the Spotify answers. Each throws `WireFormatError` when a required key is
/// missing, null or of another JSON type; other keys are ignored.
namespace SpotifyResponses {

/// The first item of a search answer, when it has a valid "external_urls"."spotify" link;
/// later items are never looked at.
std::optional<SpotifyAPI::TrackResult> firstTrack(const QJsonDocument &document);
/// "access_token", "token_type" (required, dropped), "expires_in", optional "refresh_token".
SpotifyAPI::TokenResponse token(const QJsonDocument &document);
/// "id" and "display_name", which falls back to the id when absent or null.
SpotifyAPI::UserProfile userProfile(const QJsonDocument &document);
QList<SpotifyAPI::PlaylistSummary> playlists(const QJsonDocument &document);
/// The OAuth "error" code of a token endpoint's error answer, when its body has one.
std::optional<QString> oauthError(const QByteArray &body);

/// The first four characters as a decimal year ("+" or "-" allowed in front); none when shorter.
std::optional<qint64> releaseYear(const QString &releaseDate);

} // namespace SpotifyResponses

} // namespace tunestead
