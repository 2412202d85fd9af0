#pragma once

// Shared by the recognition tests: a service wired to scripted sessions, two test clocks, fake
// neighbours and a capture of both copies of every log line.

#include "app/music_recognition/music_recognition_service.h"
#include "app/music_recognition/scripted_recognition_sessions.h"
#include "basics/diagnosing/diagnostics_log_capture.h"
#include "basics/error_tracking/error_handler.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependencies.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "kit/settings/settings.h"
#include "platform/recognition/recognition_keychain_store.h"
#include "testing/system_log_capture.h"
#include "testing/wait_for_task.h"

#include <QMutex>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace tunestead::recognition_testing {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

/// One line as both logs got it.
struct LoggedLine
{
    /// The diagnostics-log text, marker included.
    QString diagnostics;
    /// The system-log text and level.
    QString system;
    QtMsgType level = QtInfoMsg;
};

/// Captures the lines of one logging category: the system-log copy through a message handler,
/// the diagnostics-log copy from the diagnostics log (set up once per process).
class LogCapture
{
public:
    explicit LogCapture(QByteArray category, QString location)
        : m_diagnostics(std::move(location))
        , m_system(std::move(category))
    {
    }

    /// The lines in order; the two copies are paired by position.
    QList<LoggedLine> lines() const
    {
        const QStringList diagnostics = m_diagnostics.messages();
        const QList<testing::SystemLogCapture::Line> system = m_system.lines();
        // A line the system log lacks pairs with neither the info nor the error level.
        const testing::SystemLogCapture::Line missing { QString(), QtMsgType() };
        QList<LoggedLine> result;
        for (qsizetype i = 0; i < std::max(diagnostics.size(), system.size()); ++i)
            result.append({ diagnostics.value(i), system.value(i, missing).message, system.value(i, missing).level });
        return result;
    }
    /// The diagnostics-log texts.
    QStringList messages() const
    {
        QStringList texts;
        for (const auto &line : lines())
            texts << line.diagnostics;
        return texts;
    }

private:
    testing::DiagnosticsLogCapture m_diagnostics;
    testing::SystemLogCapture m_system;
};

/// Compares every captured line with the expected diagnostics texts; a "🟡 " marker there means
/// the system log got the text without it at the error level, no marker the info level.
inline bool logsAre(const LogCapture &capture, const QStringList &expected)
{
    const QList<LoggedLine> lines = capture.lines();
    QStringList got;
    bool pairsMatch = true;
    for (const auto &line : lines) {
        got << line.diagnostics;
        const bool warning = line.diagnostics.startsWith(u"🟡 ");
        const QString plain = warning ? line.diagnostics.mid(QStringView(u"🟡 ").size()) : line.diagnostics;
        if (line.system != plain || line.level != (warning ? QtCriticalMsg : QtInfoMsg))
            pairsMatch = false;
    }
    if (got != expected || !pairsMatch) {
        qWarning().noquote() << "expected:" << expected;
        for (const auto &line : lines)
            qWarning().noquote() << "got:" << line.diagnostics << "| system:" << line.system << line.level;
        return false;
    }
    return true;
}

inline LogCapture serviceLog()
{
    return LogCapture(
        QByteArrayLiteral(TUNESTEAD_BUNDLE_ID ".MusicRecognitionService"), QStringLiteral("MusicRecognitionService"));
}

class RecordingErrorHandler : public ErrorHandler
{
public:
    struct Report
    {
        QString error;
        QVariantMap metadata;
    };
    void handle(const std::exception &error, const QVariantMap &metadata) const override
    {
        reports->append({ QString::fromUtf8(error.what()), metadata });
    }
    std::shared_ptr<QList<Report>> reports = std::make_shared<QList<Report>>();
};

inline MatchedMediaItem item(std::optional<QString> shazamID, double confidence = 0.9,
    QString title = QStringLiteral("Song"), QString artist = QStringLiteral("Artist"))
{
    MatchedMediaItem media;
    media.shazamID = std::move(shazamID);
    media.confidence = confidence;
    media.title = std::move(title);
    media.artist = std::move(artist);
    return media;
}

inline SessionResult matchOf(MatchedMediaItem media)
{
    return SessionResult::match({ std::move(media) });
}

inline SessionResult stallError()
{
    return SessionResult::error(SessionError::stalled());
}

/// The service with its neighbours faked. Dependencies are resolved when `make()` builds the
/// service, from the fields as they are then.
struct Harness
{
    std::shared_ptr<TestClock> loopClock = std::make_shared<TestClock>();
    std::shared_ptr<TestClock> timeoutClock = std::make_shared<TestClock>();
    ScriptedRecognitionSessions sessions;
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    RecordingErrorHandler errors;
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC));
    /// How far `now` moves on after each reading, as a real clock does between two reads.
    qint64 dateTickMs = 0;

    MicrophoneAuthorizationStatus microphone = MicrophoneAuthorizationStatus::authorized;
    MusicKitAuthorizationStatus library = MusicKitAuthorizationStatus::authorized;
    /// Runs inside every microphone check, before it answers.
    std::function<void()> microphoneHook;
    bool recoverAnswer = true;
    /// Answers the recovery instead of `recoverAnswer` when set.
    std::function<bool()> recoverWith;
    /// Answers the microphone checks instead of `microphone` when set.
    std::function<MicrophoneAuthorizationStatus()> microphoneWith;
    int recoverCount = 0;
    int showSettingsCount = 0;
    /// What the pause is told when it asks whether an audio server answers again.
    bool audioServerAnswers = false;
    /// Answers that question instead of `audioServerAnswers` when set.
    std::function<bool()> audioServerWith;
    int audioServerAsks = 0;

    RecognitionPersistence persistence = RecognitionPersistence::testValue();
    QList<NowPlayingChannel> channels;
    QList<ListenEvent> published;
    std::function<void(const ListenEvent &)> publishHook;
    /// "enqueue <track> high", "ensureProcessing", in order.
    QStringList baselineCalls;
    QList<Notification> notifications;
    NotificationObservation observation;

    std::unique_ptr<MusicRecognitionService> service;
    /// The keychain the recognition credentials are read from, when set.
    std::shared_ptr<KeychainStore> recognitionKeychain;

    bool useScriptedSessions = true;
    /// The sessions instead of the scripted ones, when set.
    std::shared_ptr<MusicRecognitionSessionProvider> provider;

    MusicRecognitionService &make()
    {
        DependencyScope scope;
        if (provider)
            scope.set<MusicRecognitionSessionProviderKey>(provider);
        else if (useScriptedSessions)
            scope.set<MusicRecognitionSessionProviderKey>(sessions.provider());
        scope.set<RecognitionTimeoutClockKey>(timeoutClock);
        if (recognitionKeychain)
            scope.set<RecognitionKeychainStore>(recognitionKeychain);
        scope.set<ShazamdRecoveryKey>({ .recover = [this] {
            ++recoverCount;
            return recoverWith ? recoverWith() : recoverAnswer;
        } });
        scope.set<MicrophonePermissionCheckerKey>({ .authorizationStatus = [this] {
            // One-shot: a hook that starts the service again must not run inside that check.
            if (auto hook = std::exchange(microphoneHook, {}))
                hook();
            return microphoneWith ? microphoneWith() : microphone;
        } });
        scope.set<AudioServerPresenceKey>({ .isAnswering = [this]() -> QCoro::Task<bool> {
            ++audioServerAsks;
            co_return audioServerWith ? audioServerWith() : audioServerAnswers;
        } });
        scope.set<MusicKitAuthorizationCheckerKey>({ .currentStatus = [this] { return library; } });
        scope.set<RecognitionWindowOpener>({ .showSettings = [this] { ++showSettingsCount; } });
        scope.set<RecognitionPersistence>(persistence);
        scope.set<RecognitionChannelRegistry>({ .enabledInstances = [this] { return channels; } });
        scope.set<RecognitionPublishing>(
            { .enqueue = [this](ListenEvent listen) { return publish(std::move(listen)); } });
        scope.set<RecognitionBaselineQueue>({
            .enqueue =
                [this](QUuid trackID, BaselineEnrichmentPriority priority) {
                    baselineCalls << QStringLiteral("enqueue %1 %2")
                                         .arg(uuidString(trackID),
                                             priority == BaselineEnrichmentPriority::high ? QStringLiteral("high")
                                                                                          : QStringLiteral("normal"));
                },
            .ensureProcessing = [this] { baselineCalls << QStringLiteral("ensureProcessing"); },
        });
        observation = center->observe(NotificationName::trackRecognized(),
            [this](const Notification &notification) { notifications << notification; });
        service = std::make_unique<MusicRecognitionService>(MusicRecognitionService::Environment {
            .clock = loopClock,
            .date = date(),
            .uuid = UUIDGenerator::incrementing(),
            .settings = settings.get(),
            .sharedKeys = sharedKeys.get(),
            .errorHandler = std::make_shared<RecordingErrorHandler>(errors),
            .notificationCenter = center.get(),
        });
        return *service;
    }

    /// Reads `now`, which then moves on by `dateTickMs`.
    DateGenerator date() const
    {
        return DateGenerator { [now = now, tick = dateTickMs] { return std::exchange(*now, now->addMSecs(tick)); } };
    }

    QCoro::Task<void> publish(ListenEvent listen)
    {
        published << listen;
        if (publishHook)
            publishHook(listen);
        co_return;
    }

    ~Harness()
    {
        if (service) {
            service.reset();
            TestClock::drainPostedWork();
        }
        // Sessions still waiting end now, so nothing is left suspended past the clocks.
        sessions.releaseIgnoring();
        while (sessions.resolveOldest(SessionResult::noMatch())) { }
        TestClock::drainPostedWork();
    }

    /// Runs a task of the service to its end.
    template<typename T> static void await(QCoro::Task<T> task) { testing::waitForTask(std::move(task)); }
};

} // namespace tunestead::recognition_testing
