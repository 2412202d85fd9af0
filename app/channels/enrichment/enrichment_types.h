#pragma once

#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/service_enrichment_status.h"
// `ChannelEnrichmentState`, the per-type state the track menu derives from the rows, lives with
// the track menu's provider.
#include "app/channels/track_actions/channel_enrichment_state.h"
#include "kit/async/error_description.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

namespace tunestead {

/// What one service look-up found; every field may be absent (the service knew nothing).
struct EnrichmentResult
{
    std::optional<QUrl> url;
    std::optional<QString> externalID;
    std::optional<qint64> releaseYear;
    std::optional<QString> albumTitle;
    std::optional<QUrl> artworkURL;
    /// Seconds.
    std::optional<double> durationSeconds;

    bool operator==(const EnrichmentResult &) const = default;
};

/// Why a look-up could not be made or found nothing yet.
class EnrichmentError : public std::exception, public DescribedError
{
public:
    enum class Kind
    {
        unsupportedChannel,
        missingTrackData,
        trackNotFoundYet,
    };

    static EnrichmentError unsupportedChannel(ChannelType type);
    static EnrichmentError missingTrackData();
    static EnrichmentError trackNotFoundYet();

    Kind kind() const { return m_kind; }
    /// The refused type, for `unsupportedChannel`.
    ChannelType channelType() const { return m_type; }

    /// "Channel maloja does not support enrichment", ...
    QString message() const;
    /// `unsupportedChannel(maloja)`, `missingTrackData`, `trackNotFoundYet`.
    QString plainForm() const;
    QString description() const override { return plainForm(); }
    const char *what() const noexcept override { return m_what.constData(); }

    bool operator==(const EnrichmentError &other) const
    {
        return m_kind == other.m_kind && (m_kind != Kind::unsupportedChannel || m_type == other.m_type);
    }

private:
    EnrichmentError(Kind kind, ChannelType type = ChannelType::lastfm);

    Kind m_kind;
    ChannelType m_type;
    QByteArray m_what;
};

/// A look-up that did not end within the query time-out.
class EnrichmentTimeoutError : public std::exception, public DescribedError
{
public:
    QString description() const override { return QStringLiteral("EnrichmentTimeoutError()"); }
    const char *what() const noexcept override { return "EnrichmentTimeoutError"; }
};

} // namespace tunestead
