#pragma once

#include "kit/settings/setting_key.h"

#include <QWidget>

class QHBoxLayout;

namespace tunestead {

class MarkdownView;
class Settings;

/// The small explanatory block beside settings and above a channel's settings: a tilted
/// information icon to the left of a short Markdown text. Every hint of the application shows
/// itself only while the user default "showHints" is on; while it is off a hint is hidden and
/// takes no space in its parent's layout. The caller places it.
class Hint : public QWidget
{
    Q_OBJECT

public:
    /// `settings` holds "showHints" and must outlive the hint (the application's user defaults
    /// by default).
    explicit Hint(QString mdString, QWidget *parent = nullptr);
    Hint(QString mdString, Settings &settings, QWidget *parent = nullptr);

    QString mdString() const { return m_mdString; }
    /// The text view, for tests and for callers that need its size.
    MarkdownView *textView() const { return m_text; }

    /// "showHints", shown unless switched off.
    static SettingKey<bool> showHintsKey();

    /// The tilt of the icon, in degrees (a slight counter-clockwise turn).
    static constexpr double iconRotation = -7.5;

private:
    void apply(bool shown);
    void applySizes();
    void applyColours();

    QString m_mdString;
    QHBoxLayout *m_layout = nullptr;
    MarkdownView *m_text = nullptr;
    bool m_hiddenBySetting = false;

protected:
    void changeEvent(QEvent *event) override;
};

} // namespace tunestead
