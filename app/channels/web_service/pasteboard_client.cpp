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

#include <memory>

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
    // Whether the compositor has announced a selection to the program since the text was put
    // there: it does so for a selection it took, to the client that has the keyboard (ours, or
    // it refuses and cancels the source), and says nothing of one it ignored.
    struct Echo
    {
        bool copying = false;
        bool answered = false;
        QMetaObject::Connection heard;
        ~Echo() { QObject::disconnect(heard); }
    };
    auto echo = std::make_shared<Echo>();
    if (QClipboard *system = QGuiApplication::clipboard()) {
        echo->heard = QObject::connect(system, &QClipboard::dataChanged, system, [watched = std::weak_ptr<Echo>(echo)] {
            // Qt tells of its own offer at once, inside the copy; the compositor's comes later.
            if (const std::shared_ptr<Echo> held = watched.lock(); held && !held->copying)
                held->answered = true;
        });
    }
    return {
        .setText =
            [marker, echo](const QString &text) {
                QClipboard *system = QGuiApplication::clipboard();
                if (!system)
                    return;
                *marker = copyMarkerType(QRandomGenerator::global()->generate64());
                auto *data = new QMimeData;
                data->setText(text);
                data->setData(QString::fromLatin1(*marker), QByteArray());
                echo->copying = true;
                system->clear();
                system->setMimeData(data);
                echo->copying = false;
                echo->answered = false;
            },
        .text =
            [] {
                QClipboard *system = QGuiApplication::clipboard();
                return system ? system->text() : QString();
            },
        // The desktop's answer, not the focus (a panel's open menu has it). Under Wayland Qt reads
        // back its own offer even when the compositor ignored it without a word (sway does so for
        // a copy the user's input did not go to, GNOME's for a request whose input came before
        // another program's copy): the compositor's selection, read through data-control as
        // wl-paste reads it, tells. Without data-control (GNOME's compositor) the selection it
        // announces back to the program tells, and a cancelled source; on X11 the program loses
        // the clipboard's ownership.
        .holdsOwnText =
            [marker, echo] {
                const QString platform = QGuiApplication::platformName();
                // Other platforms' plugins do not say who owns the clipboard.
                if (!platform.startsWith(QLatin1String("wayland")) && platform != u"xcb")
                    return true;
                QClipboard *system = QGuiApplication::clipboard();
                const bool owns = system && system->ownsClipboard();
                if (platform.startsWith(QLatin1String("wayland")) && !marker->isEmpty()) {
                    const wayland::SelectionAnswer held = wayland::selectionOffers(*marker);
                    if (held != wayland::SelectionAnswer::unknown)
                        return held == wayland::SelectionAnswer::offers;
                    return owns && echo->answered;
                }
                return owns;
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
