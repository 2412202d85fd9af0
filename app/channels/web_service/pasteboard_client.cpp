#include "app/channels/web_service/pasteboard_client.h"

#include "kit/deps/unimplemented.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tunestead {

PasteboardClient PasteboardClient::liveValue()
{
    return { .setString = [](QString text) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return;
        clipboard->clear();
        clipboard->setText(text);
    } };
}

PasteboardClient PasteboardClient::testValue()
{
    return { .setString = unimplemented<void(QString)>(QStringLiteral("PasteboardClient.setString"), returnNormally) };
}

} // namespace tunestead
