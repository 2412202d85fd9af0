/*
 * Stands in for a real recognition session and its provider by passing calls on to closures that
 * the owner sets. A provider's closure creates the session; prepare(), result(), cancel() and
 * awaitsService() then run that session's own closures, or fall back to a quiet default when one
 * is empty.
 */
#include "app/music_recognition/mock_music_recognition_session.h"

namespace tunestead {

MockMusicRecognitionSession::MockMusicRecognitionSession(std::function<QCoro::Task<void>()> prepare,
    std::function<QCoro::Task<SessionResult>()> result, std::function<void()> cancel)
    : prepareHandler(std::move(prepare))
    , resultHandler(std::move(result))
    , cancelHandler(std::move(cancel))
{
}

QCoro::Task<void> MockMusicRecognitionSession::prepare()
{
    // Copied so the closure outlives a handler replaced while it runs.
    const auto handler = prepareHandler;
    if (handler)
        co_await handler();
}

QCoro::Task<SessionResult> MockMusicRecognitionSession::result()
{
    // The copy lives in the coroutine frame, so assigning a new resultHandler during the wait
    // affects the next call, not this one.
    const auto handler = resultHandler;
    if (!handler)
        co_return SessionResult::noMatch();
    SessionResult answer = co_await handler();
    co_return answer;
}

void MockMusicRecognitionSession::cancel()
{
    if (cancelHandler)
        cancelHandler();
}

bool MockMusicRecognitionSession::awaitsService() const
{
    return awaitsServiceHandler && awaitsServiceHandler();
}

std::shared_ptr<MockMusicRecognitionSession> MockMusicRecognitionSession::hearingNothing()
{
    return std::make_shared<MockMusicRecognitionSession>();
}

MockMusicRecognitionSessionProvider::MockMusicRecognitionSessionProvider(
    std::function<std::shared_ptr<MusicRecognitionSession>()> handler, std::function<bool()> restartCapture)
    : createSessionHandler(std::move(handler))
    , restartCaptureHandler(std::move(restartCapture))
{
}

std::shared_ptr<MusicRecognitionSession> MockMusicRecognitionSessionProvider::createSession()
{
    // There is no fallback here: calling an empty std::function throws std::bad_function_call, so
    // a handler must be set first.
    return createSessionHandler();
}

bool MockMusicRecognitionSessionProvider::restartCapture()
{
    return restartCaptureHandler ? restartCaptureHandler() : true;
}

} // namespace tunestead
