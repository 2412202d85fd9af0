/*
 * Adapts the platform's managed recognition sessions to the application's session interface. The
 * provider holds one shared platform provider, built from an environment, and wraps each session
 * it creates in an object that forwards every call. The dependency key hands out this provider as
 * its live value and a mock one for tests.
 */
#include "app/music_recognition/live_music_recognition_session_provider.h"

#include "app/music_recognition/mock_music_recognition_session.h"
#include "platform/recognition/managed_recognition_session.h"

namespace tunestead {

namespace {

/// Forwards to the live session it owns for its whole life.
class LiveMusicRecognitionSession : public MusicRecognitionSession
{
public:
    explicit LiveMusicRecognitionSession(std::shared_ptr<ManagedRecognitionSession> session)
        : m_session(std::move(session))
    {
    }

    // Hands back the inner session's own task; this wrapper adds no coroutine frame.
    QCoro::Task<void> prepare() override { return m_session->prepare(); }
    QCoro::Task<SessionResult> result() override { return m_session->result(); }
    void cancel() override { m_session->cancel(); }
    bool awaitsService() const override { return m_session->awaitsService(); }

private:
    std::shared_ptr<ManagedRecognitionSession> m_session;
};

} // namespace

// Delegates, so that the platform provider is built in one place whichever environment is chosen.
LiveMusicRecognitionSessionProvider::LiveMusicRecognitionSessionProvider()
    : LiveMusicRecognitionSessionProvider(ManagedRecognitionEnvironment::live())
{
}

LiveMusicRecognitionSessionProvider::LiveMusicRecognitionSessionProvider(ManagedRecognitionEnvironment environment)
    : m_provider(std::make_shared<ManagedRecognitionSessionProvider>(std::move(environment)))
{
}

LiveMusicRecognitionSessionProvider::~LiveMusicRecognitionSessionProvider() = default;

std::shared_ptr<MusicRecognitionSession> LiveMusicRecognitionSessionProvider::createSession()
{
    return std::make_shared<LiveMusicRecognitionSession>(m_provider->createSession());
}

bool LiveMusicRecognitionSessionProvider::restartCapture()
{
    return m_provider->restartCapture();
}

MusicRecognitionSessionProviderKey::Value MusicRecognitionSessionProviderKey::liveValue()
{
    return std::make_shared<LiveMusicRecognitionSessionProvider>();
}

MusicRecognitionSessionProviderKey::Value MusicRecognitionSessionProviderKey::testValue()
{
    // The cast makes the lambda return a pointer to the session interface instead of one to the
    // mock class.
    return std::make_shared<MockMusicRecognitionSessionProvider>([] {
        return std::static_pointer_cast<MusicRecognitionSession>(MockMusicRecognitionSession::hearingNothing());
    });
}

} // namespace tunestead
