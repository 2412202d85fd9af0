#include "app/music_recognition/live_music_recognition_session_provider.h"

#include "app/music_recognition/mock_music_recognition_session.h"

namespace tunestead {

namespace {

// Until the audio capture lands, every attempt says so instead of pretending to hear nothing.
QCoro::Task<SessionResult> captureUnavailable()
{
    co_return SessionResult::error(
        QStringLiteral(TUNESTEAD_BUNDLE_ID ".recognition"), 1, QStringLiteral("Audio capture is not available"));
}

} // namespace

std::shared_ptr<MusicRecognitionSession> LiveMusicRecognitionSessionProvider::createSession()
{
    auto session = std::make_shared<MockMusicRecognitionSession>();
    session->resultHandler = captureUnavailable;
    return session;
}

bool LiveMusicRecognitionSessionProvider::restartCapture()
{
    return false;
}

MusicRecognitionSessionProviderKey::Value MusicRecognitionSessionProviderKey::liveValue()
{
    return std::make_shared<LiveMusicRecognitionSessionProvider>();
}

MusicRecognitionSessionProviderKey::Value MusicRecognitionSessionProviderKey::testValue()
{
    return std::make_shared<MockMusicRecognitionSessionProvider>([] {
        return std::static_pointer_cast<MusicRecognitionSession>(MockMusicRecognitionSession::hearingNothing());
    });
}

} // namespace tunestead
