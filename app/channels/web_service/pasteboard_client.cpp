#include "app/channels/web_service/pasteboard_client.h"

#include "app/channels/web_service/wayland_selection.h"
#include "basics/opening/unopened_alert.h"
#include "kit/async/clock.h"
#include "kit/async/spawn.h"
#include "kit/deps/unimplemented.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>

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

QByteArray PasteboardClient::copyMarkerType(quint64 copy)
{
    return QByteArrayLiteral("application/x-org.tunestead.copy-") + QByteArray::number(copy);
}

PasteboardClient::Clipboard PasteboardClient::systemClipboard()
{
    // The marker type of the text put there last: the compositor's selection offers it only
    // while that text is the clipboard's.
    auto marker = std::make_shared<QByteArray>();
    return {
        .setText =
            [marker](const QString &text) {
                QClipboard *system = QGuiApplication::clipboard();
                if (!system)
                    return;
                *marker = copyMarkerType(QRandomGenerator::global()->generate64());
                auto *data = new QMimeData;
                data->setText(text);
                data->setData(QString::fromLatin1(*marker), QByteArray());
                system->clear();
                system->setMimeData(data);
            },
        .text =
            [] {
                QClipboard *system = QGuiApplication::clipboard();
                return system ? system->text() : QString();
            },
        // The desktop's answer, not the focus (a panel's open menu has it). Under Wayland Qt reads
        // back its own offer even when the compositor ignored it without a word (sway does so for
        // a copy the user's input did not go to): the compositor's selection, read through
        // data-control as wl-paste reads it, tells. Without data-control (GNOME's compositor)
        // only the source cancelled tells; on X11 the program loses the clipboard's ownership.
        .holdsOwnText =
            [marker] {
                const QString platform = QGuiApplication::platformName();
                // Other platforms' plugins do not say who owns the clipboard.
                if (!platform.startsWith(QLatin1String("wayland")) && platform != u"xcb")
                    return true;
                if (platform.startsWith(QLatin1String("wayland")) && !marker->isEmpty()) {
                    const wayland::SelectionAnswer held = wayland::selectionOffers(*marker);
                    if (held != wayland::SelectionAnswer::unknown)
                        return held == wayland::SelectionAnswer::offers;
                }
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
