#pragma once

#include "kit/settings/setting_key.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace tunestead {

class Settings;

/// Two-way bindings of controls to user defaults: a control writes its key at once when the
/// user changes it, and follows every change of the key from elsewhere. A control never
/// rewrites a value it does not offer.
namespace setting_bindings {

void bindSetting(QCheckBox *box, Settings &settings, const SettingKey<bool> &key);

/// `entries` (label, value) fill the picker; the stored value selects its entry, and a value
/// that is not among them selects nothing. Call again to rebuild the entries.
template<typename T> struct Entry
{
    QString label;
    T value;
};

void bindSetting(QComboBox *picker, Settings &settings, const SettingKey<double> &key, const QList<Entry<double>> &entries);
void bindSetting(QComboBox *picker, Settings &settings, const SettingKey<QString> &key, const QList<Entry<QString>> &entries);
/// An optional text key; `normalize` maps the stored value to the entry it shows (the click
/// actions read a text that names no type as none).
void bindSetting(QComboBox *picker, Settings &settings, const SettingKey<std::optional<QString>> &key,
    const QList<Entry<std::optional<QString>>> &entries,
    std::function<std::optional<QString>(const std::optional<QString> &)> normalize = {});

void bindSetting(QSpinBox *box, Settings &settings, const SettingKey<int> &key);
/// Writes the trimmed text when editing ends.
void bindSetting(QLineEdit *edit, Settings &settings, const SettingKey<QString> &key);

} // namespace setting_bindings

} // namespace tunestead
