#pragma once

#include "app/music_recognition/music_recognition_session.h"
#include "platform/recognition/managed_recognition_session.h"

#include <memory>

namespace tunestead {

/// The sessions of the application: each records from the default audio input and asks the
/// configured recognition service.
class LiveMusicRecognitionSessionProvider : public MusicRecognitionSessionProvider
{
public:
    /// Over the live capture pipeline, settings and keychain.
    LiveMusicRecognitionSessionProvider();
    /// Over the capture, settings and keychain of `environment` (benchmarks).
    explicit LiveMusicRecognitionSessionProvider(ManagedRecognitionEnvironment environment);
    ~LiveMusicRecognitionSessionProvider() override;

    std::shared_ptr<MusicRecognitionSession> createSession() override;
    bool restartCapture() override;

private:
    std::shared_ptr<ManagedRecognitionSessionProvider> m_provider;
};

} // namespace tunestead
