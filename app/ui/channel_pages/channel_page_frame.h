#pragma once

#include "app/ui/channel_pages/boolean_option.h"
#include "app/ui/main_window/channel_settings_page.h"

#include "kit/async/cancellation.h"

#include <QList>
#include <qcoro/qcorotask.h>

#include <memory>

#include <optional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QKeyEvent;
class QLineEdit;
class QVBoxLayout;

namespace tunestead {

class ChannelConfigHeader;
class KeychainStore;
class Hint;
class Settings;

/// What every settings page gets from the composition root besides the instance.
struct ChannelPageEnvironment
{
    /// "showHints"; the application's user defaults when null.
    Settings *settings = nullptr;
};

/// The frame every channel settings page shares: the title header, then a form whose first
/// section switches the instance on or off beside the page's hint, and the page's own sections
/// below it, shown only while the instance is on. A change the tab could not store is shown under
/// the first section. Option toggles read their value by their rule and send "true" or "false".
///
/// A page reads everything about the instance from what the tab hands it (`render`), and never
/// changes the instance itself: every change is an action through `send`.
class ChannelPageFrame : public ChannelSettingsPage
{
    Q_OBJECT

public:
    ChannelPageFrame(ChannelInstance instance, Send send, ChannelPageEnvironment environment, QString hintMarkdown,
        QWidget *parent = nullptr);
    ~ChannelPageFrame() override;

    ChannelConfigHeader *header() const { return m_header; }
    QCheckBox *enableToggle() const { return m_enable; }
    Hint *hint() const { return m_hint; }
    /// Holds the sections below the first; hidden while the instance is off.
    QWidget *sections() const { return m_sections; }
    QLabel *saveErrorLabel() const { return m_saveError; }

    static QString learnMore() { return QStringLiteral("Learn more\u2026"); }
    /// A Markdown link "Learn more…" to the documentation page of `slug` ("channel-listenbrainz").
    static QString learnMoreLink(const QString &slug, const QString &topic);
    /// What a screen reader says of where a "Learn more…" link about `topic` goes.
    static QString linkDescription(const QString &topic);
    /// The documentation site's page of `slug`.
    static QString documentationAddress(const QString &slug);

protected:
    /// Return in a field presses the default button of the field's section, unless the page
    /// handles Return in that field itself (`handlesReturnItself`).
    void keyPressEvent(QKeyEvent *event) override;
    /// Return in `field` does only what the page connects to its `returnPressed`.
    void handlesReturnItself(QLineEdit *field);

    /// The header's text for this instance.
    virtual QString pageTitle(const ChannelInstance &instance) const = 0;
    /// The enable toggle's label for this instance.
    virtual QString enableText(const ChannelInstance &instance) const = 0;
    /// The page's own part of showing new values; the frame has shown its own already.
    virtual void renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs);
    /// Runs the first time the page comes on screen (the pane makes a page per instance).
    virtual void pageAppeared();
    /// Runs whenever what the channels' keychain holds may have changed (an unlock, an Allow, a
    /// lock, a removal carried out) once the page has appeared: the page shows again what it
    /// holds for this instance, leaving what the user is typing alone.
    virtual void keychainChanged();

    /// A section below the first, in the order added; a header when `title` is not empty.
    QGroupBox *addSection(const QString &title);
    /// A section's content column.
    static QVBoxLayout *sectionLayout(QGroupBox *section);
    /// A toggle for an on/off option of the instance's configuration, added to `section`.
    QCheckBox *addOptionToggle(QGroupBox *section, const QString &label, const QString &key, BooleanOptionRule rule);

private:
    void render(const ChannelInstance &instance, const ChannelPageInputs &inputs) final;
    QCoro::Task<void> followKeychain(std::shared_ptr<KeychainStore> store, CancellationToken token);

    struct OptionToggle
    {
        QCheckBox *toggle = nullptr;
        QString key;
        BooleanOptionRule rule = BooleanOptionRule::offUnlessTrue;
    };

    ChannelConfigHeader *m_header = nullptr;
    QCheckBox *m_enable = nullptr;
    Hint *m_hint = nullptr;
    QLabel *m_saveError = nullptr;
    QWidget *m_sections = nullptr;
    QVBoxLayout *m_sectionsLayout = nullptr;
    QList<OptionToggle> m_options;
    QList<const QLineEdit *> m_ownReturn;
    CancellationSource m_lifetime;
};

} // namespace tunestead
