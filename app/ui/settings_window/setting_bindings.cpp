/*
 * Ties a control to a settings key in both directions: the control first takes the stored value,
 * then a user's change goes to setValue, and observe carries later writes back to the control.
 * Those write-backs run under a QSignalBlocker, so following a write does not cause another. The
 * picker overloads share bindPicker, which hangs its handlers on a context object kept in a
 * property of the picker, so that binding again replaces them. The handlers hold the Settings by
 * reference, so it has to outlive the controls.
 */
#include "app/ui/settings_window/setting_bindings.h"

#include "kit/settings/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>

namespace tunestead::setting_bindings {

namespace {

// One connection set per picker: a rebuilt picker drops the old ones.
void resetConnections(QComboBox *picker)
{
    // The null receiver drops every connection to activated, whoever made it, so a caller's own
    // handler has to be connected again after a rebuild.
    QObject::disconnect(picker, &QComboBox::activated, nullptr, nullptr);
    const QVariant old = picker->property("tunestead.bindingContext");
    // On the first binding the property is unset and the pointer null, which delete accepts.
    delete old.value<QObject *>();
    auto *context = new QObject(picker);
    picker->setProperty("tunestead.bindingContext", QVariant::fromValue(context));
}

QObject *bindingContext(QComboBox *picker)
{
    return picker->property("tunestead.bindingContext").value<QObject *>();
}

template<typename T, typename Stored>
void bindPicker(QComboBox *picker, Settings &settings, const SettingKey<Stored> &key, const QList<Entry<T>> &entries,
    std::function<T(const Stored &)> shown, std::function<Stored(const T &)> stored)
{
    resetConnections(picker);
    // With duplicate values the last entry wins; without a match the index stays -1 and the picker
    // shows nothing, while the stored value is left alone.
    const auto select = [picker, entries, shown](const Stored &value) {
        const QSignalBlocker blocker(picker);
        const T wanted = shown(value);
        int index = -1;
        for (int i = 0; i < entries.size(); ++i) {
            if (entries[i].value == wanted)
                index = i;
        }
        picker->setCurrentIndex(index);
    };
    {
        const QSignalBlocker blocker(picker);
        picker->clear();
        for (const Entry<T> &entry : entries)
            picker->addItem(entry.label);
    }
    select(settings.value(key));
    // activated comes from the user's choice and not from setCurrentIndex, so selecting an entry
    // in code writes nothing.
    QObject::connect(picker, &QComboBox::activated, bindingContext(picker), [&settings, key, entries, stored](int index) {
        if (index >= 0 && index < entries.size())
            settings.setValue(key, stored(entries[index].value));
    });
    settings.observe(key, bindingContext(picker), select);
}

} // namespace

void bindSetting(QCheckBox *box, Settings &settings, const SettingKey<bool> &key)
{
    // Set before the connection is made, so that showing the stored value does not write it.
    box->setChecked(settings.value(key));
    QObject::connect(box, &QCheckBox::toggled, box, [&settings, key](bool on) { settings.setValue(key, on); });
    settings.observe(key, box, [box](bool on) {
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    });
}

void bindSetting(QComboBox *picker, Settings &settings, const SettingKey<double> &key, const QList<Entry<double>> &entries)
{
    bindPicker<double, double>(
        picker, settings, key, entries, [](const double &v) { return v; }, [](const double &v) { return v; });
}

void bindSetting(QComboBox *picker, Settings &settings, const SettingKey<QString> &key, const QList<Entry<QString>> &entries)
{
    bindPicker<QString, QString>(
        picker, settings, key, entries, [](const QString &v) { return v; }, [](const QString &v) { return v; });
}

void bindSetting(QComboBox *picker, Settings &settings, const SettingKey<std::optional<QString>> &key,
    const QList<Entry<std::optional<QString>>> &entries,
    std::function<std::optional<QString>(const std::optional<QString> &)> normalize)
{
    using Value = std::optional<QString>;
    // An empty std::function throws when called, hence the identity. The mapping affects the entry
    // shown; a chosen entry is stored as it is.
    const std::function<Value(const Value &)> shown = normalize ? normalize : [](const Value &v) { return v; };
    bindPicker<Value, Value>(picker, settings, key, entries, shown, [](const Value &v) { return v; });
}

void bindSetting(QSpinBox *box, Settings &settings, const SettingKey<int> &key)
{
    // The box clamps to its range, so the range belongs before this call: narrowing it later could
    // emit valueChanged and write the clamped number.
    box->setValue(settings.value(key));
    QObject::connect(box, &QSpinBox::valueChanged, box, [&settings, key](int value) { settings.setValue(key, value); });
    settings.observe(key, box, [box](int value) {
        const QSignalBlocker blocker(box);
        box->setValue(value);
    });
}

void bindSetting(QLineEdit *edit, Settings &settings, const SettingKey<QString> &key)
{
    edit->setText(settings.value(key));
    QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, &settings, key] {
        const QString text = edit->text().trimmed();
        // Editing also finishes when the focus leaves, so an untouched field must not write its
        // key.
        if (text != settings.value(key))
            settings.setValue(key, text);
    });
    settings.observe(key, edit, [edit](const QString &value) {
        const QSignalBlocker blocker(edit);
        edit->setText(value);
    });
}

} // namespace tunestead::setting_bindings
