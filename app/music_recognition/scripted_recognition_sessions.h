#pragma once

#include "app/music_recognition/mock_music_recognition_session.h"

#include <QList>

#include <functional>
#include <memory>

namespace tunestead {

/// Test support: a provider whose sessions answer what the test scripts, and a record of every
/// call made on them. Each `result()` takes the next scripted step; with none left it waits
/// until its session is cancelled and then answers no match, like a session that hears nothing.
/// Meant for the thread the test runs on.
class ScriptedRecognitionSessions
{
public:
    enum class Call
    {
        prepare,
        result,
        cancel
    };

    ScriptedRecognitionSessions();
    ~ScriptedRecognitionSessions();
    ScriptedRecognitionSessions(const ScriptedRecognitionSessions &) = delete;
    ScriptedRecognitionSessions &operator=(const ScriptedRecognitionSessions &) = delete;

    /// The provider to install under `MusicRecognitionSessionProviderKey`.
    std::shared_ptr<MockMusicRecognitionSessionProvider> provider() const;

    /// The next `result()` answers `result` at once.
    void answer(SessionResult result);
    /// The next `result()` waits until its session is cancelled, then answers `result`.
    void answerWhenCancelled(SessionResult result = SessionResult::noMatch());
    /// The next `result()` has recorded its sample and waits for the service's answer until its
    /// session is cancelled, then answers no match.
    void awaitServiceUntilCancelled();
    /// The next `result()` ignores `cancel()` and waits until `releaseIgnoring()`.
    void ignoreCancel();
    /// Ends every waiting `result()` that ignores cancel, with `result`.
    void releaseIgnoring(SessionResult result = SessionResult::noMatch());
    /// Ends the oldest waiting `result()` with `result`, whatever it waits for.
    bool resolveOldest(SessionResult result);

    /// Runs during every `prepare()`, before it returns.
    void setPrepareHook(std::function<void()> hook);
    /// What `restartCapture()` answers (true until set).
    void setRestartCaptureAnswer(bool restarted);

    int sessionCount() const;
    /// Calls on the session made `index`-th (from 0), in order.
    QList<Call> calls(int index) const;
    /// Every call on every session, in order.
    QList<Call> allCalls() const;
    int count(Call call) const;
    int restartCaptureCount() const;
    /// `result()` calls still waiting.
    int waitingCount() const;

    /// Opaque; shared with the sessions so they outlive this object safely.
    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tunestead
