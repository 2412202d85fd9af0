#pragma once

#include "app/ui/main_window/channels_tab_feature.h"

#include <QWidget>

class QLabel;

#include <functional>
#include <optional>

namespace tunestead {

/// What the detail pane hands a channel's settings page besides the instance.
struct ChannelPageInputs
{
    std::optional<QString> displayNameError;
    std::optional<QString> baseURLError;
    /// Why the last change could not be stored.
    std::optional<QString> saveError;

    bool operator==(const ChannelPageInputs &) const = default;
};

/// One instance's settings page in the detail pane. A page is made for one instance and lives
/// while that instance stays selected; it reports every change through `send`.
class ChannelSettingsPage : public QWidget
{
    Q_OBJECT

public:
    using Send = std::function<void(ChannelsTabFeature::Action)>;

    ChannelSettingsPage(ChannelInstance instance, Send send, QWidget *parent = nullptr);

    const ChannelInstance &instance() const { return m_instance; }

    /// The instance as the tab's state now holds it, and the messages for it.
    void update(const ChannelInstance &instance, const ChannelPageInputs &inputs);

    /// A wrapping message in red, hidden until a message is shown.
    static QLabel *makeErrorLabel(QWidget *parent, const QString &objectName);
    /// Shows the message, or hides the label when there is none.
    static void showMessage(QLabel *label, const std::optional<QString> &message);

protected:
    /// Shows the new values; called by `update` when something changed.
    virtual void render(const ChannelInstance &instance, const ChannelPageInputs &inputs) = 0;
    void send(ChannelsTabFeature::Action action) const;

private:
    ChannelInstance m_instance;
    std::optional<ChannelPageInputs> m_inputs;
    Send m_send;
};

/// Makes the settings page of an instance; the detail pane asks it each time the selection
/// moves to another instance.
using ChannelSettingsPageFactory
    = std::function<ChannelSettingsPage *(const ChannelInstance &instance, ChannelSettingsPage::Send send)>;

} // namespace tunestead
