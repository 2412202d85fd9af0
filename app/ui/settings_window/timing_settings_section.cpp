/*
 * Offers the publish delay in a picker and shows a note about deleting tracks while that delay is
 * above zero. Both follow the stored setting through observers, so a change made elsewhere
 * rebuilds the picker's entries and updates the note. A delay outside the fixed options gets an
 * extra entry, labelled in minutes when it is a whole number of them, else in seconds.
 */
#include "app/ui/settings_window/timing_settings_section.h"

#include "app/channels/publishing_service.h"
#include "app/ui/settings_window/setting_bindings.h"
#include "app/ui/settings_window/settings_form.h"
#include "kit/settings/settings.h"

#include <QComboBox>
#include <QLabel>
#include <QLocale>

#include <cmath>
#include <QVBoxLayout>

namespace tunestead {

TimingSettingsSection::TimingSettingsSection(Settings &userDefaults, QWidget *parent)
    : QGroupBox(QStringLiteral("Timing"), parent)
{
    setObjectName(QStringLiteral("timingSection"));
    auto *layout = new QVBoxLayout(this);
    auto *picker = new QComboBox(this);
    picker->setObjectName(QStringLiteral("publishDelay"));
    picker->setToolTip(QStringLiteral("Wait this long before sending to channels (veto window)"));
    // A stored delay that is none of the choices (set elsewhere, or by an earlier version) is
    // shown as an entry of its own, so the box never reads blank while that delay applies.
    const auto bind = [picker, &userDefaults] {
        const double stored = userDefaults.value(PublishingService::publishDelay());
        QList<setting_bindings::Entry<double>> entries;
        bool offered = false;
        for (const auto &[label, seconds] : publishDelayOptions()) {
            entries.append({ label, seconds });
            // An exact comparison of doubles: 300 matches "5 minutes", while 300.5 matches none
            // and gets its own entry.
            offered = offered || seconds == stored;
        }
        // With 90 stored, "90 seconds" follows the five fixed choices; once a fixed choice is
        // stored, the next rebuild leaves it out.
        if (!offered)
            entries.append({ publishDelayLabel(stored), stored });
        setting_bindings::bindSetting(picker, userDefaults, PublishingService::publishDelay(), entries);
    };
    bind();
    userDefaults.observe(PublishingService::publishDelay(), this, [bind](double) { bind(); });
    layout->addLayout(settings_form::labelled(QStringLiteral("Publish delay:"), picker));

    m_vetoText = settings_form::note(vetoText(), this);
    m_vetoText->setObjectName(QStringLiteral("vetoText"));
    layout->addWidget(m_vetoText);
    const auto show = [this](double seconds) { m_vetoText->setVisible(seconds > 0); };
    // Sets the visibility for the value stored now; the observer handles later changes.
    show(userDefaults.value(PublishingService::publishDelay()));
    userDefaults.observe(PublishingService::publishDelay(), this, show);
}

QList<std::pair<QString, double>> TimingSettingsSection::publishDelayOptions()
{
    return {
        { QStringLiteral("1 minute"), 60 },
        { QStringLiteral("2 minutes"), 120 },
        { QStringLiteral("5 minutes"), 300 },
        { QStringLiteral("10 minutes"), 600 },
        { QStringLiteral("15 minutes"), 900 },
    };
}

QString TimingSettingsSection::publishDelayLabel(double seconds)
{
    // Zero and negative delays share one label, in line with the note, which shows above zero.
    if (seconds <= 0)
        return QStringLiteral("No delay");
    const auto plural = [](double count, const char *unit) -> QString {
        const QString number = QLocale().toString(count, 'g', 6);
        return number + u' ' + QString::fromLatin1(unit) + (count == 1 ? QString() : QStringLiteral("s"));
    };
    // 1800 leaves no remainder and reads "30 minutes", 60 reads "1 minute" without the "s", and 90
    // leaves 30, so it stays "90 seconds".
    if (std::fmod(seconds, 60) == 0)
        return plural(seconds / 60, "minute");
    return plural(seconds, "second");
}

QString TimingSettingsSection::vetoText()
{
    return QStringLiteral("You can delete recognized tracks within this window to prevent them from being posted to "
                          "the channels (Last.fm etc.).");
}

} // namespace tunestead

#include "moc_timing_settings_section.cpp"
