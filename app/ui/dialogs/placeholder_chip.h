#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextObjectInterface>

class QPalette;
class QWidget;

namespace tunestead {

/// How the template editor holds a placeholder token in its document: one object replacement
/// character (U+FFFC) whose format names the placeholder. The document never holds the token's
/// braces; the template text is rebuilt from these characters.
namespace placeholder_chip {

constexpr int objectType = QTextFormat::UserObject + 1;
constexpr int placeholderIDProperty = QTextFormat::UserProperty + 1;
constexpr int displayNameProperty = QTextFormat::UserProperty + 2;
constexpr int isErrorProperty = QTextFormat::UserProperty + 3;

constexpr qreal horizontalPadding = 6;
constexpr qreal verticalPadding = 2;
constexpr qreal cornerRadius = 4;

/// The format of one chip character.
QTextCharFormat format(const QString &placeholderID, const QString &displayName, bool isError);
bool isChip(const QTextFormat &format);
QString placeholderID(const QTextFormat &format);
QString displayName(const QTextFormat &format);
bool isError(const QTextFormat &format);

/// The label font: two points under `base`, medium weight.
QFont font(const QFont &base);
/// Red for a token that cannot be filled, the accent colour otherwise.
QColor baseColour(bool isError, const QPalette &palette);
/// The label's size plus the padding on each side.
QSizeF size(const QString &displayName, const QFont &base);

} // namespace placeholder_chip

/// Measures and draws the chips of one text view: a rounded rectangle lightly filled and
/// outlined in the chip's colour, its label centred in it. A chip has no highlighted look.
class PlaceholderChipHandler : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    /// `view` gives the font and palette; the handler is its child.
    explicit PlaceholderChipHandler(QWidget *view);

    QSizeF intrinsicSize(QTextDocument *document, int positionInDocument, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int positionInDocument,
        const QTextFormat &format) override;

private:
    QPointer<QWidget> m_view;
};

} // namespace tunestead
