#pragma once

// What the window tests share to tell whether a window shows every text whole at the font in
// force, and to look at it as a user does.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStringList>
#include <QStyleOptionComboBox>
#include <QTextEdit>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

namespace tunestead::testing {

/// The texts of `root`, as far as they are on screen now, that are cut or squeezed: a label,
/// button or picker narrower than its text needs, a wrapping label or button shorter than its lines
/// need, or one of them, a field or a text view that reaches past the edge of what holds it. Each
/// is named by its text and sizes.
inline QStringList cutTexts(QWidget &root)
{
    QStringList cut;
    const auto report = [&cut](const QString &text, int has, int needs) {
        cut << QStringLiteral("\"%1\": %2 of %3 px").arg(text).arg(has).arg(needs);
    };
    for (QWidget *child : root.findChildren<QWidget *>()) {
        if (!child->isVisibleTo(&root))
            continue;
        if (auto *label = qobject_cast<QLabel *>(child)) {
            // An announcement is drawn nowhere: its words are for a screen reader.
            if (label->text().isEmpty() || label->objectName() == QLatin1StringView("announcement"))
                continue;
            if (label->wordWrap()) {
                if (label->height() < label->heightForWidth(label->width()))
                    report(label->text(), label->height(), label->heightForWidth(label->width()));
            } else if (label->width() < label->sizeHint().width()) {
                report(label->text(), label->width(), label->sizeHint().width());
            }
        } else if (auto *glyph = qobject_cast<QToolButton *>(child)) {
            // A tool button shows a symbol in a square of its own: the symbol itself must fit.
            const int needs = glyph->fontMetrics().horizontalAdvance(glyph->text());
            if (glyph->contentsRect().width() < needs)
                report(glyph->text(), glyph->contentsRect().width(), needs);
        } else if (auto *button = qobject_cast<QAbstractButton *>(child)) {
            const bool wraps = button->hasHeightForWidth();
            if (!button->text().isEmpty() && wraps) {
                // A button whose text wraps: its longest word across, and all its lines down.
                if (button->width() < button->minimumSizeHint().width())
                    report(button->text(), button->width(), button->minimumSizeHint().width());
                else if (button->height() < button->heightForWidth(button->width()))
                    report(button->text(), button->height(), button->heightForWidth(button->width()));
            } else if (!button->text().isEmpty() && button->width() < button->sizeHint().width()) {
                report(button->text(), button->width(), button->sizeHint().width());
            }
        } else if (auto *picker = qobject_cast<QComboBox *>(child)) {
            // The choice shown, with the picker's frame and arrow.
            QStyleOptionComboBox option;
            option.initFrom(picker);
            option.editable = picker->isEditable();
            const QSize text(picker->fontMetrics().horizontalAdvance(picker->currentText()), picker->height());
            const int needs = picker->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, picker).width();
            if (picker->width() < needs)
                report(picker->currentText(), picker->width(), needs);
        } else if (!qobject_cast<QLineEdit *>(child) && !qobject_cast<QTextEdit *>(child)) {
            // A field or a text view scrolls its own text: only where it sits counts.
            continue;
        }
        // Within each of its holders, so that no part of it is clipped away sideways.
        for (QWidget *holder = child->parentWidget(); holder && holder != root.parentWidget();
             holder = holder->parentWidget()) {
            const QRect place(child->mapTo(holder, QPoint(0, 0)), child->size());
            if (place.left() < 0 || place.right() > holder->width() - 1) {
                cut << QStringLiteral("%1 reaches past the side of %2")
                           .arg(child->objectName().isEmpty() ? QString::fromLatin1(child->metaObject()->className())
                                                              : child->objectName(),
                               holder->objectName().isEmpty() ? QString::fromLatin1(holder->metaObject()->className())
                                                              : holder->objectName());
                break;
            }
        }
    }
    return cut;
}

/// `window` with its window manager's frame, as the screen shows it; saved at `path`.
inline bool saveWindowShot(const QWidget &window, const QString &path)
{
    const QRect frame = window.frameGeometry();
    return window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(path);
}

/// The desktop's font at `pointSize` (0 keeps it) until the object goes, for the rows of a
/// window test that runs at several sizes.
class DesktopFontSize
{
public:
    explicit DesktopFontSize(qreal pointSize)
        : m_desktop(QApplication::font())
    {
        if (pointSize <= 0)
            return;
        QFont font = m_desktop;
        font.setPointSizeF(pointSize);
        QApplication::setFont(font);
    }
    DesktopFontSize(const DesktopFontSize &) = delete;
    DesktopFontSize &operator=(const DesktopFontSize &) = delete;
    ~DesktopFontSize() { QApplication::setFont(m_desktop); }

private:
    QFont m_desktop;
};

/// The rows of a test that runs at the desktop's font and at 10 and 13 pt: its "pointSize" for
/// `DesktopFontSize`, and a "name" to tell its screenshots apart.
inline void addDesktopFontRows()
{
    QTest::addColumn<qreal>("pointSize");
    QTest::addColumn<QString>("name");
    QTest::newRow("the desktop's font") << qreal(0) << QStringLiteral("desktop-font");
    QTest::newRow("10 pt") << qreal(10) << QStringLiteral("10pt");
    QTest::newRow("13 pt") << qreal(13) << QStringLiteral("13pt");
}

} // namespace tunestead::testing
