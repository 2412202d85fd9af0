#pragma once

#include "app/persistence/database/listen_event.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace tunestead {

/// What the recognition loop asks of the publishing service: take a just-saved listen and
/// create its outbox entries. The composition root supplies it from the publishing service.
struct RecognitionPublishing
{
    /// Fails when the outbox entries could not be stored.
    std::function<QCoro::Task<void>(ListenEvent)> enqueue;

    static constexpr const char *dependencyName = "recognitionPublishing";
    /// Takes the listen and does nothing with it until publishing supplies the operation.
    static RecognitionPublishing liveValue();
    /// Reports the unimplemented call "PublishingService.enqueue" and fails.
    static RecognitionPublishing testValue();
};

} // namespace tunestead
