#pragma once

#include "platform/recognition/matched_media_item.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <variant>

namespace tunestead {

/// A recognition attempt that failed: the error's domain and code, and a description for logs.
struct SessionError
{
    QString domain;
    qint64 code = 0;
    QString description;
    /// A stall because no audio server answered: listening resumes once one is there.
    bool noAudioServer = false;

    /// The pair the recognition loop treats as a stalled capture: no audio frames for the whole
    /// sample, or the audio server dropped the stream. Kept as the other platform's values so
    /// the loop's comparison stays the same.
    static QString stallDomain() { return QStringLiteral("com.apple.ShazamKit"); }
    static constexpr qint64 stallCode = 202;

    static SessionError stalled(
        QString description = QStringLiteral("audio capture stalled"), bool noAudioServer = false)
    {
        return { stallDomain(), stallCode, std::move(description), noAudioServer };
    }
    bool isStall() const { return domain == stallDomain() && code == stallCode; }

    bool operator==(const SessionError &) const = default;
};

/// What one recognition attempt gives: a match with the songs it names, no match, or an error.
/// Failures of recognition come back as the error case, never as a thrown exception.
class SessionResult
{
public:
    struct Match
    {
        QList<MatchedMediaItem> mediaItems;
        bool operator==(const Match &) const = default;
    };
    struct NoMatch
    {
        bool operator==(const NoMatch &) const = default;
    };

    SessionResult()
        : m_value(NoMatch {})
    {
    }

    static SessionResult match(QList<MatchedMediaItem> mediaItems)
    {
        return SessionResult(Match { std::move(mediaItems) });
    }
    static SessionResult noMatch() { return SessionResult(NoMatch {}); }
    static SessionResult error(SessionError error) { return SessionResult(std::move(error)); }
    static SessionResult error(QString domain, qint64 code, QString description)
    {
        return SessionResult(SessionError { std::move(domain), code, std::move(description) });
    }

    bool isMatch() const { return std::holds_alternative<Match>(m_value); }
    bool isNoMatch() const { return std::holds_alternative<NoMatch>(m_value); }
    bool isError() const { return std::holds_alternative<SessionError>(m_value); }

    /// Only valid for the case the matching `is...()` answers true for.
    const Match &asMatch() const { return std::get<Match>(m_value); }
    const SessionError &asError() const { return std::get<SessionError>(m_value); }

    bool operator==(const SessionResult &) const = default;

private:
    explicit SessionResult(std::variant<NoMatch, Match, SessionError> value)
        : m_value(std::move(value))
    {
    }

    std::variant<NoMatch, Match, SessionError> m_value;
};

} // namespace tunestead
