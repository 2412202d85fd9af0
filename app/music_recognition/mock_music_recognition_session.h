#pragma once

#include "app/music_recognition/music_recognition_session.h"

#include <functional>

namespace tunestead {

/// A session made of three closures, for tests and previews. The closures may be called from
/// any thread; an empty one does nothing (and `result()` then answers no match).
class MockMusicRecognitionSession : public MusicRecognitionSession
{
public:
    std::function<QCoro::Task<void>()> prepareHandler;
    std::function<QCoro::Task<SessionResult>()> resultHandler;
    std::function<void()> cancelHandler;
    /// Answers `awaitsService()`; empty: false.
    std::function<bool()> awaitsServiceHandler;

    MockMusicRecognitionSession() = default;
    MockMusicRecognitionSession(std::function<QCoro::Task<void>()> prepare,
        std::function<QCoro::Task<SessionResult>()> result, std::function<void()> cancel);

    QCoro::Task<void> prepare() override;
    QCoro::Task<SessionResult> result() override;
    void cancel() override;
    bool awaitsService() const override;

    /// Does nothing in `prepare()` and `cancel()`; answers every `result()` with no match.
    static std::shared_ptr<MockMusicRecognitionSession> hearingNothing();
};

/// A provider that hands out whatever its handler creates.
class MockMusicRecognitionSessionProvider : public MusicRecognitionSessionProvider
{
public:
    std::function<std::shared_ptr<MusicRecognitionSession>()> createSessionHandler;
    /// Empty: the capture counts as restarted.
    std::function<bool()> restartCaptureHandler;

    explicit MockMusicRecognitionSessionProvider(
        std::function<std::shared_ptr<MusicRecognitionSession>()> handler, std::function<bool()> restartCapture = {});

    std::shared_ptr<MusicRecognitionSession> createSession() override;
    bool restartCapture() override;
};

} // namespace tunestead
