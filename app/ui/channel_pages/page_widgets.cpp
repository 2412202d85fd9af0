#include "app/ui/channel_pages/page_widgets.h"

#include "app/ui/channel_pages/async_button.h"
#include "basics/custom_views/symbol.h"
#include "basics/markdown_extras/markdown_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace tunestead::PageWidgets {

QIcon symbolIcon(const QString &systemName, const QWidget *widget)
{
    const QFontMetrics metrics(widget->font());
    const int side = metrics.height();
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(widget->font());
    painter.setPen(QColor(0x26, 0xa2, 0x69));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, Symbol::glyph(systemName));
    painter.end();
    return QIcon(pixmap);
}

QWidget *connectedRow(QLabel *value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("connectedRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *symbol = new Symbol(checkmarkSymbol(), row);
    QPalette palette = symbol->palette();
    palette.setColor(QPalette::WindowText, QColor(0x26, 0xa2, 0x69));
    symbol->setPalette(palette);
    layout->addWidget(symbol);
    auto *label = new QLabel(connectedAs(), row);
    label->setObjectName(QStringLiteral("connectedAsLabel"));
    layout->addWidget(label);
    layout->addStretch(1);
    value->setParent(row);
    value->setObjectName(QStringLiteral("accountName"));
    layout->addWidget(value);
    return row;
}

MarkdownView *markdownText(const QString &markdown, QWidget *parent, const QString &objectName)
{
    auto *view = new MarkdownView(parent);
    view->setObjectName(objectName);
    view->setFitsContent(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setMarkdown(markdown);
    return view;
}

void showTestOutcome(AsyncButton *button, bool succeeded)
{
    button->setText(succeeded ? connectionOK() : testConnection());
    button->setIcon(succeeded ? symbolIcon(checkmarkSymbol(), button) : QIcon());
}

} // namespace tunestead::PageWidgets
