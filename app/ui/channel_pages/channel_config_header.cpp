#include "app/ui/channel_pages/channel_config_header.h"

namespace tunestead {

ChannelConfigHeader::ChannelConfigHeader(const QString &title, QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("pageTitle"));
    // A name typed by the user is shown as it is, never read as markup.
    setTextFormat(Qt::PlainText);
    setText(title);
    // A long name takes more lines, not a wider page.
    setWordWrap(true);
    QFont titleFont = font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    setFont(titleFont);
    setContentsMargins(leadingPadding, topPadding, 0, 0);
}

} // namespace tunestead

#include "moc_channel_config_header.cpp"
