#pragma once

#include "app/persistence/database/listen_event.h"
#include "app/persistence/database/track.h"

namespace tunestead {

/// What saving a recognition gives: the stored track (found or new) and the listen just added.
struct RecognitionResult
{
    Track track;
    ListenEvent listen;
};

} // namespace tunestead
