#include "app/channels/web_service/pasteboard_client.h"

#include "basics/opening/unopened_alert.h"
#include "kit/async/clock.h"
#include "kit/async/spawn.h"
#include "kit/deps/unimplemented.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tunestead {

namespace {

QCoro::Task<void> checkCopied(PasteboardClient::Clipboard clipboard, std::shared_ptr<Clock> clock,
    std::function<void(const QString &)> showUncopied, QString text, std::shared_ptr<quint64> latest, quint64 copy)
{
    co_await clock->sleep(PasteboardClient::refusalWait);
    // A later copy replaced this text, whether or not the clipboard took it.
    if (*latest == copy && (!clipboard.holdsOwnText() || clipboard.text() != text))
        showUncopied(text);
}

} // namespace

PasteboardClient PasteboardClient::live(
    Clipboard clipboard, std::shared_ptr<Clock> clock, std::function<void(const QString &)> showUncopied)
{
    auto latest = std::make_shared<quint64>(0);
    return { .setString = [clipboard = std::move(clipboard), clock = std::move(clock),
                              showUncopied = std::move(showUncopied), latest](QString text) {
        clipboard.setText(text);
        spawn(checkCopied(clipboard, clock, showUncopied, std::move(text), latest, ++*latest),
            QStringLiteral("PasteboardClient.setString"));
    } };
}

PasteboardClient::Clipboard PasteboardClient::systemClipboard()
{
    return {
        .setText =
            [](const QString &text) {
                if (QClipboard *system = QGuiApplication::clipboard()) {
                    system->clear();
                    system->setText(text);
                }
            },
        .text =
            [] {
                QClipboard *system = QGuiApplication::clipboard();
                return system ? system->text() : QString();
            },
        // The desktop's answer, not the focus (a panel's open menu has it): a Wayland compositor
        // that refuses the text or takes the clipboard back cancels the selection's source, and
        // on X11 the program loses the clipboard's ownership; Qt then owns it no more.
        .holdsOwnText =
            [] {
                const QString platform = QGuiApplication::platformName();
                // Other platforms' plugins do not say who owns the clipboard.
                if (!platform.startsWith(QLatin1String("wayland")) && platform != u"xcb")
                    return true;
                QClipboard *system = QGuiApplication::clipboard();
                return system && system->ownsClipboard();
            },
    };
}

PasteboardClient PasteboardClient::liveValue()
{
    return live(systemClipboard(), std::make_shared<LiveClock>(), [](const QString &text) { showUncopiedAlert(text); });
}

PasteboardClient PasteboardClient::testValue()
{
    return { .setString = unimplemented<void(QString)>(QStringLiteral("PasteboardClient.setString"), returnNormally) };
}

} // namespace tunestead
