/*
 * Wraps a provider's capture restart in a plain callable that logs the outcome and answers whether
 * it worked. The live value takes its provider from the dependency under
 * MusicRecognitionSessionProviderKey, while the test value is an unimplemented stub.
 */
#include "app/music_recognition/shazamd_recovery.h"

#include "basics/diagnosing/log_line.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/unimplemented.h"

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcShazamdRecovery, TUNESTEAD_BUNDLE_ID ".ShazamdRecoveryKey")

const QString kSourceFile = QStringLiteral("App/Dependencies/ShazamdRecoveryKey");

} // namespace

ShazamdRecovery ShazamdRecovery::restarting(std::shared_ptr<MusicRecognitionSessionProvider> provider)
{
    // The closure shares ownership of the provider, which therefore lives as long as a copy of
    // recover does. The provider must not be null, as it is used unchecked.
    return { .recover = [provider = std::move(provider)] {
        bool restarted = false;
        // A std::exception becomes false, the same answer as a refused restart; only the log tells
        // the two apart.
        try {
            restarted = provider->restartCapture();
        } catch (const std::exception &error) {
            writeLogLine(lcShazamdRecovery, LogLevel::error, LogMark::failure,
                QStringLiteral("Failed to restart the audio capture: ") + QString::fromUtf8(error.what()), kSourceFile,
                "liveValue", __LINE__);
            return false;
        }
        if (restarted)
            writeLogLine(lcShazamdRecovery, LogLevel::info, LogMark::none,
                QStringLiteral("Successfully restarted the audio capture"), kSourceFile, "liveValue", __LINE__);
        else
            writeLogLine(lcShazamdRecovery, LogLevel::error, LogMark::warning,
                QStringLiteral("The audio capture could not be restarted"), kSourceFile, "liveValue", __LINE__);
        return restarted;
    } };
}

ShazamdRecovery ShazamdRecoveryKey::liveValue()
{
    return ShazamdRecovery::restarting(dependency<MusicRecognitionSessionProviderKey>());
}

ShazamdRecovery ShazamdRecoveryKey::testValue()
{
    return { .recover = unimplemented<bool()>(QStringLiteral("ShazamdRecovery.recover")) };
}

} // namespace tunestead
