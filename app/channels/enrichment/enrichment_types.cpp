/*
 * Builds the errors a look-up can end with and their two texts, a sentence for people and a short
 * form that mirrors the kind. The channel type appears in both texts only for an unsupported
 * channel.
 */
#include "app/channels/enrichment/enrichment_types.h"

namespace tunestead {

// The initializer of m_what calls message(), which reads the kind and the type, so both must stay
// declared before it in the class.
EnrichmentError::EnrichmentError(Kind kind, ChannelType type)
    : m_kind(kind)
    , m_type(type)
    , m_what(message().toUtf8())
{
}

EnrichmentError EnrichmentError::unsupportedChannel(ChannelType type)
{
    return EnrichmentError(Kind::unsupportedChannel, type);
}

EnrichmentError EnrichmentError::missingTrackData()
{
    return EnrichmentError(Kind::missingTrackData);
}

EnrichmentError EnrichmentError::trackNotFoundYet()
{
    return EnrichmentError(Kind::trackNotFoundYet);
}

QString EnrichmentError::message() const
{
    switch (m_kind) {
    case Kind::unsupportedChannel:
        return QStringLiteral("Channel ") + rawValue(m_type) + QStringLiteral(" does not support enrichment");
    case Kind::missingTrackData:
        return QStringLiteral("Track is missing required data (artist or title)");
    // Leaves the switch for the shared return below, which keeps a return on every path without a
    // default label.
    case Kind::trackNotFoundYet:
        break;
    }
    return QStringLiteral("Track not yet indexed on remote service");
}

QString EnrichmentError::plainForm() const
{
    switch (m_kind) {
    case Kind::unsupportedChannel:
        return QStringLiteral("unsupportedChannel(") + rawValue(m_type) + u')';
    case Kind::missingTrackData:
        return QStringLiteral("missingTrackData");
    case Kind::trackNotFoundYet:
        break;
    }
    return QStringLiteral("trackNotFoundYet");
}

} // namespace tunestead
