/*
 * Derives an album title, a recording link and a release year from a track and its enrichments.
 * The functions are static and keep no state, so both structs that carry this data get the same
 * answers.
 */
#include "app/persistence/database/track_with_enrichments.h"

namespace tunestead {

QUrl TrackWithEnrichments::defaultListenBrainzSite()
{
    return QUrl(QStringLiteral("https://listenbrainz.org"));
}

std::optional<QString> TrackWithEnrichments::albumTitleOf(
    const Track &track, const QMap<ChannelType, ServiceEnrichment> &enrichments)
{
    if (track.albumTitle)
        return track.albumTitle;
    const auto lastfm = enrichments.constFind(ChannelType::lastfm);
    if (lastfm != enrichments.constEnd())
        return lastfm->albumTitle;
    return std::nullopt;
}

std::optional<QUrl> TrackWithEnrichments::listenBrainzRecordingURLOf(
    const QMap<ChannelType, ServiceEnrichment> &enrichments, const QUrl &site)
{
    const auto listenbrainz = enrichments.constFind(ChannelType::listenbrainz);
    if (listenbrainz == enrichments.constEnd() || !listenbrainz->externalID)
        return std::nullopt;
    QString base = site.toString(QUrl::FullyEncoded);
    // Strips every trailing slash, so a site given with "/" or "//" at its end still yields a
    // single slash before "recording".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Strict parsing rejects malformed text instead of repairing it, which lets the validity check
    // below turn it into nullopt.
    const QUrl url(base + QStringLiteral("/recording/") + *listenbrainz->externalID, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<int> TrackWithEnrichments::releaseYearOf(const Track &track)
{
    // The emptiness check also protects head.at(0) below.
    if (!track.firstReleaseDate || track.firstReleaseDate->isEmpty())
        return std::nullopt;
    const QString head = track.firstReleaseDate->left(4);
    qsizetype pos = 0;
    bool negative = false;
    if (head.at(0) == QLatin1Char('+') || head.at(0) == QLatin1Char('-')) {
        negative = head.at(0) == QLatin1Char('-');
        pos = 1;
    }
    // A lone sign has no digits and would otherwise come out as 0.
    if (pos == head.size())
        return std::nullopt;
    // "1987-05-01" is cut to "1987" and grows 1, 19, 198, 1987; "19-05" fails at the dash. Four
    // characters at most can't overflow an int.
    int value = 0;
    for (; pos < head.size(); ++pos) {
        const char16_t c = head.at(pos).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return negative ? -value : value;
}

} // namespace tunestead
