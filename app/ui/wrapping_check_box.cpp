/*
 * Measures and paints a check box whose label may take several lines. Sizes go through sizeFor,
 * which asks the style for the room around a given text. textRoom takes that frame off a width,
 * textRect wraps the text into the rest, and heightForWidth turns the wrapped size back into a
 * widget height. Painting uses the same textRect, so the lines drawn match the height that was
 * asked for.
 */
#include "app/ui/wrapping_check_box.h"

#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>
#include <climits>

namespace tunestead {

namespace {

// Shared by measuring and drawing. With different flags the text could break at other places than
// those its height was computed for.
constexpr int kTextFlags = Qt::TextWordWrap | Qt::TextShowMnemonic;

} // namespace

WrappingCheckBox::WrappingCheckBox(QWidget *parent)
    : WrappingCheckBox(QString(), parent)
{
}

WrappingCheckBox::WrappingCheckBox(const QString &text, QWidget *parent)
    : QCheckBox(text, parent)
{
    // Narrower than its one line when it must be (a button's policy never is), as tall as its lines.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed, QSizePolicy::CheckBox);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize WrappingCheckBox::sizeFor(const QSize &text) const
{
    // The style's box, spacing and margins around a text of that size, as a one-line box has them.
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style receives the option as well as the size; the space makes it measure a box with a
    // label even when there is no text.
    if (option.text.isEmpty())
        option.text = QStringLiteral(" ");
    return style()->sizeFromContents(QStyle::CT_CheckBox, &option, text, this);
}

int WrappingCheckBox::textRoom(int width) const
{
    // If the style needs 24 pixels around the text, a width of 200 leaves 176. A width of 10 would
    // leave -14 and is raised to 1, so the wrapping rectangle is never empty.
    return std::max(1, width - sizeFor(QSize(0, fontMetrics().height())).width());
}

QRect WrappingCheckBox::textRect(int width) const
{
    return fontMetrics().boundingRect(QRect(0, 0, textRoom(width), INT_MAX), kTextFlags, text());
}

QSize WrappingCheckBox::minimumSizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    int widest = 0;
    // Lines wrap between words, so the widest word sets the minimum. Without text this stays 0 and
    // only the box and its margins count.
    for (const QString &word : text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    const int width = sizeFor(QSize(widest, metrics.height())).width();
    return { width, heightForWidth(width) };
}

int WrappingCheckBox::heightForWidth(int width) const
{
    if (text().isEmpty())
        return sizeHint().height();
    return sizeFor(textRect(width).size()).height();
}

bool WrappingCheckBox::hitButton(const QPoint &position) const
{
    // The whole widget takes clicks, so pressing a lower line of the text toggles the box too.
    return rect().contains(position);
}

void WrappingCheckBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The box beside the first line, where a one-line check box has it.
    QStyleOptionButton box = option;
    box.rect = QRect(0, 0, width(), sizeFor(QSize(0, fontMetrics().height())).height());
    box.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &box, this);
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);

    QStyleOptionButton contents = option;
    contents.rect = rect();
    const QRect column = style()->subElementRect(QStyle::SE_CheckBoxContents, &contents, this);
    QRect text = textRect(width());
    // Centred vertically: 34 pixels of text in a widget 40 high start at 3.
    text.moveTopLeft(QPoint(column.left(), (height() - text.height()) / 2));
    // Drawn into the full text room and not the narrower measured width, so the lines break where
    // textRect broke them.
    style()->drawItemText(&painter, QRect(text.left(), text.top(), textRoom(width()), text.height()),
        Qt::AlignLeft | Qt::AlignTop | kTextFlags, option.palette, isEnabled(), this->text(), foregroundRole());
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies only the common base part, such as state and palette. The rectangle copied with
        // it is replaced on the next line.
        focus.QStyleOption::operator=(option);
        focus.rect = text.adjusted(-2, -1, 2, 1).intersected(rect());
        focus.backgroundColor = option.palette.color(QPalette::Window);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

} // namespace tunestead

#include "moc_wrapping_check_box.cpp"
