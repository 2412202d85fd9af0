// The live and test values of the narrow clients through which recognition reaches the
// registry, publishing, the baseline enrichment and the window opener.
#include "app/music_recognition/recognition_baseline_queue.h"
#include "app/music_recognition/recognition_channel_registry.h"
#include "app/music_recognition/recognition_publishing.h"
#include "app/music_recognition/recognition_window_opener.h"

#include "kit/deps/unimplemented.h"

namespace tunestead {

namespace {
// The listen is taken by value and dropped. Nothing in the body suspends, so a caller that awaits
// the task goes straight on.
QCoro::Task<void> accept(ListenEvent)
{
    co_return;
}
} // namespace

RecognitionChannelRegistry RecognitionChannelRegistry::liveValue()
{
    return { .enabledInstances = [] { return QList<NowPlayingChannel> {}; } };
}

RecognitionChannelRegistry RecognitionChannelRegistry::testValue()
{
    // Sharing the live value means a test that sets up no channels gets an empty list, not a
    // reported issue.
    return liveValue();
}

RecognitionPublishing RecognitionPublishing::liveValue()
{
    return { .enqueue = accept };
}

RecognitionPublishing RecognitionPublishing::testValue()
{
    // `returnNormally` is left out here because this operation may fail by contract: the stub
    // reports the call and then fails. The stubs for the void operations below pass it, since
    // their callers are promised that nothing fails.
    return { .enqueue = unimplemented<QCoro::Task<void>(ListenEvent)>(QStringLiteral("PublishingService.enqueue")) };
}

RecognitionBaselineQueue RecognitionBaselineQueue::liveValue()
{
    // Both functions are set although they do nothing, because calling an empty `std::function`
    // throws.
    return { .enqueue = [](QUuid, BaselineEnrichmentPriority) {}, .ensureProcessing = [] {} };
}

RecognitionBaselineQueue RecognitionBaselineQueue::testValue()
{
    return {
        .enqueue = unimplemented<void(QUuid, BaselineEnrichmentPriority)>(
            QStringLiteral("MusicKitBaselineEnrichmentService.enqueue"), returnNormally),
        .ensureProcessing
        = unimplemented<void()>(QStringLiteral("MusicKitBaselineEnrichmentService.ensureProcessing"), returnNormally),
    };
}

RecognitionWindowOpener RecognitionWindowOpener::liveValue()
{
    return { .showSettings = [] {} };
}

RecognitionWindowOpener RecognitionWindowOpener::testValue()
{
    return { .showSettings = unimplemented<void()>(QStringLiteral("MainWindowOpener.showSettings"), returnNormally) };
}

} // namespace tunestead
