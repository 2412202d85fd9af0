#pragma once

#include "app/ui/settings_window/click_action_options.h"
#include "kit/settings/setting_key.h"

#include <QScrollArea>
#include <QString>
#include <QStringList>

#include <functional>

class QHBoxLayout;
class QLabel;
class QWidget;

namespace tunestead {

class Settings;

/// A vertically scrolling page whose content is as wide as the view and exactly as high as its
/// wrapped texts need, so that paragraphs are neither cut nor pulled apart. It fits again whenever
/// the content's rows change (rows shown or hidden while the page is open). It never scrolls
/// sideways: it asks for the width its content needs at the font in force.
class FittedScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit FittedScrollArea(QWidget *parent = nullptr);
    /// Takes `content` and fits it.
    void setContent(QWidget *content);
    void fit();
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
};

/// Small pieces the settings sections share.
namespace settings_form {

/// A row of a label and its control, the control taking the rest of the width.
QHBoxLayout *labelled(const QString &label, QWidget *control);
/// A bold heading, `scale` times the default font size.
QLabel *heading(const QString &text, double scale, QWidget *parent);
/// A wrapping paragraph in the secondary style.
QLabel *note(const QString &text, QWidget *parent);
/// The application's hint view with `text`, shown while "showHints" in `settings` is on.
QWidget *hint(const QString &text, Settings &settings, QWidget *parent);

/// "enabledChannels": held so that the click choices follow the enabled channels.
SettingKey<QStringList> enabledChannels();
/// Calls `rebuild` while `section` lives whenever the enabled channels may have changed: the
/// list "enabledChannels" in `settings` is written, the configuration counter rises, or the
/// channel instances first load.
void followEnabledChannels(QObject *section, Settings &settings,
    const click_action_options::WaitUntilReady &waitUntilReady, std::function<void()> rebuild);

} // namespace settings_form

} // namespace tunestead
