#pragma once

#include <QGroupBox>

class QLabel;

namespace tunestead {

class Settings;

/// The "Timing" section: how long a recognized listen waits before it goes to the channels.
class TimingSettingsSection : public QGroupBox
{
    Q_OBJECT

public:
    explicit TimingSettingsSection(Settings &userDefaults, QWidget *parent = nullptr);

    /// ("1 minute", 60) ... ("15 minutes", 900).
    static QList<std::pair<QString, double>> publishDelayOptions();
    /// A stored delay's entry when it is none of the options: "No delay", "90 seconds",
    /// "30 minutes".
    static QString publishDelayLabel(double seconds);
    static QString vetoText();

private:
    QLabel *m_vetoText = nullptr;
};

} // namespace tunestead
