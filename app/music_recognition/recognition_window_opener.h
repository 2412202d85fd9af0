#pragma once

#include <functional>

namespace tunestead {

/// What the recognition service asks of the window opener: bring up the settings window
/// (on whatever tab "selectedSettingsTab" names). The composition root supplies it.
struct RecognitionWindowOpener
{
    std::function<void()> showSettings;

    static constexpr const char *dependencyName = "recognitionWindowOpener";
    /// Does nothing until the window opener supplies the operation.
    static RecognitionWindowOpener liveValue();
    /// Reports the unimplemented call "MainWindowOpener.showSettings" and returns.
    static RecognitionWindowOpener testValue();
};

} // namespace tunestead
