#pragma once

#include "kit/settings/setting_key.h"

#include <QString>
#include <QStringList>

class QHBoxLayout;
class QLabel;
class QWidget;

namespace tunestead {

/// Small pieces the settings sections share.
namespace settings_form {

/// A row of a label and its control, the control taking the rest of the width.
QHBoxLayout *labelled(const QString &label, QWidget *control);
/// A wrapping paragraph in the secondary style.
QLabel *note(const QString &text, QWidget *parent);
/// The application's hint view with `text`.
QWidget *hint(const QString &text, QWidget *parent);

/// "showHints", on.
SettingKey<bool> showHints();
/// "enabledChannels": held so that the click choices follow the enabled channels.
SettingKey<QStringList> enabledChannels();

} // namespace settings_form

} // namespace tunestead
