#pragma once

#include "app/music_recognition/music_recognition_session.h"

namespace tunestead {

/// The sessions of the application: each records from the default audio input and asks the
/// configured recognition service.
class LiveMusicRecognitionSessionProvider : public MusicRecognitionSessionProvider
{
public:
    std::shared_ptr<MusicRecognitionSession> createSession() override;
    bool restartCapture() override;
};

} // namespace tunestead
