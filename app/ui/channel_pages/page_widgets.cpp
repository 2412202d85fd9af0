#include "app/ui/channel_pages/page_widgets.h"

#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/token_authorization_view.h"
#include "basics/markdown_extras/markdown_view.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tunestead::PageWidgets {

QWidget *connectedRow(QLabel *value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("connectedRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(TokenAuthorizationView::checkmarked(connectedAs()), row);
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
    // The same check mark as the token pages' labels.
    button->setText(succeeded ? TokenAuthorizationView::checkmarked(connectionOK()) : testConnection());
}

} // namespace tunestead::PageWidgets
