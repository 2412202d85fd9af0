#pragma once

#include "platform/recognition/session_result.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tunestead {

/// The narrow contract the recognition loop drives: ready the session, await the next result,
/// cancel it. Keeping it this small is what lets the loop run against a scripted session.
class MusicRecognitionSession
{
public:
    virtual ~MusicRecognitionSession() = default;

    /// Readies the session to record; called before every attempt, also on a reused session.
    virtual QCoro::Task<void> prepare() = 0;
    /// The next result. A failure of recognition is the error case, never a thrown error.
    virtual QCoro::Task<SessionResult> result() = 0;
    /// Stops the session; a pending `result()` is expected to return soon after. May be called
    /// while another task awaits `result()` of the same session.
    virtual void cancel() = 0;
    /// Whether the pending `result()` has its sample and now waits for the recognition
    /// service's answer: a time-out then is the network's or the service's, not the capture's.
    virtual bool awaitsService() const { return false; }
};

/// Creates recognition sessions. Every call gives a new, independent session.
class MusicRecognitionSessionProvider
{
public:
    virtual ~MusicRecognitionSessionProvider() = default;

    virtual std::shared_ptr<MusicRecognitionSession> createSession() = 0;

    /// Drops and recreates the audio capture the sessions record from, so a stalled capture
    /// starts afresh; true when it was restarted. The daemon recovery asks for this.
    virtual bool restartCapture() = 0;
};

/// The dependency through which the recognition service gets its sessions.
struct MusicRecognitionSessionProviderKey
{
    using Value = std::shared_ptr<MusicRecognitionSessionProvider>;
    static constexpr const char *dependencyName = "musicRecognitionSessionProvider";
    /// A `LiveMusicRecognitionSessionProvider`.
    static Value liveValue();
    /// A `MockMusicRecognitionSessionProvider` whose sessions do nothing in `prepare()` and
    /// `cancel()` and answer every `result()` with no match.
    static Value testValue();
};

} // namespace tunestead
