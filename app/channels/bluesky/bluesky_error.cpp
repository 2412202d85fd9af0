/*
 * Turns a Bluesky failure kind and its carried text into the sentence a user reads. The same
 * mapping feeds the base class at construction and errorDescription() afterwards, so both give the
 * same wording.
 */
#include "app/channels/bluesky/bluesky_error.h"

namespace tunestead {

namespace {

QString descriptionOf(BlueskyError::Kind kind, const QString &text)
{
    using Kind = BlueskyError::Kind;
    switch (kind) {
    case Kind::loginFailed:
        return u"Login failed: "_qs + text;
    case Kind::postFailed:
        return u"Failed to post: "_qs + text;
    case Kind::networkError:
        return u"Network error: "_qs + text;
    case Kind::notAuthenticated:
        return u"Not connected to Bluesky"_qs;
    case Kind::invalidHandle:
        return u"Invalid Bluesky handle format. Use yourname.bsky.social or a custom domain."_qs;
    case Kind::tokenExpired:
        return u"Session expired. Please reconnect."_qs;
    case Kind::rateLimited:
        return u"Rate limited. Please try again later."_qs;
    case Kind::keychainWriteFailed:
        return u"Could not save credentials. Please check Keychain access and try again."_qs;
    }
    return {};
}

} // namespace

// The base is initialised before the members, so `text` is still intact when descriptionOf() reads
// it and is moved only afterwards. The flag handed to the base is true for networkError and
// rateLimited alone.
BlueskyError::BlueskyError(Kind kind, QString text)
    : ChannelError(descriptionOf(kind, text), {}, kind == Kind::networkError || kind == Kind::rateLimited)
    , m_kind(kind)
    , m_text(std::move(text))
{
}

QString BlueskyError::errorDescription() const
{
    return descriptionOf(m_kind, m_text);
}

} // namespace tunestead
