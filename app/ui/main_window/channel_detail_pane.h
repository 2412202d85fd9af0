#pragma once

#include "app/ui/main_window/channel_settings_page.h"
#include "app/ui/main_window/channels_tab_feature.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace tunestead {

class FittedScrollArea;
class Hint;
class Settings;

/// The right-hand column of the Channels tab: the introductory hint and, below it, the settings
/// page of the selected instance, or the placeholder while no loaded instance is selected; the two
/// scroll together, vertically only. A page is made for one instance: selecting another instance
/// (of any type) discards it and makes the next one fresh, so nothing typed for one server shows up
/// for another.
class ChannelDetailPane : public QWidget
{
    Q_OBJECT

public:
    /// `settings` holds "showHints".
    ChannelDetailPane(ChannelSettingsPageFactory pageFactory, ChannelSettingsPage::Send send, Settings &settings,
        QWidget *parent = nullptr);

    /// Shows what the state holds now.
    void render(const ChannelsTabFeature::State &state);

    /// The page on screen, if any.
    ChannelSettingsPage *page() const { return m_page; }
    /// The placeholder shown while nothing is selected.
    QWidget *placeholder() const { return m_placeholder; }
    Hint *hint() const { return m_hint; }

    static QString introduction();
    static QString placeholderTitle() { return QStringLiteral("Configure Your Channels"); }
    static QString placeholderDescription();
    /// The documentation pages behind the two "Learn more…" links.
    static QString basicsDocumentationAddress() { return QStringLiteral("https://tunestead.org/docs/basics/"); }
    static QString mainWindowDocumentationAddress() { return QStringLiteral("https://tunestead.org/docs/main-window/"); }

    QSize sizeHint() const override;
    /// As wide as the page shown needs, and never narrower than the pane's own least width.
    QSize minimumSizeHint() const override;

protected:
    /// The Tab key goes on to the window's next control once the field it leaves has committed
    /// (which may show the control after it). A control that goes away or is disabled while it has
    /// focus hands it to the pane's next control (after the last, its first) instead of out to the
    /// sidebar, whose first control is the listening switch that the next Space would flip.
    bool focusNextPrevChild(bool next) override;

private:
    ChannelSettingsPageFactory m_pageFactory;
    ChannelSettingsPage::Send m_send;
    FittedScrollArea *m_scroll = nullptr;
    Hint *m_hint = nullptr;
    QVBoxLayout *m_content = nullptr;
    QWidget *m_placeholder = nullptr;
    QPointer<ChannelSettingsPage> m_page;
};

} // namespace tunestead
