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
    std::function<void(const QString &)> showUncopied, QString text, bool taken, std::shared_ptr<quint64> latest,
    quint64 copy)
{
    co_await clock->sleep(PasteboardClient::refusalWait);
    // A later copy replaced this text, whether or not the clipboard took it.
    if (*latest == copy && (!taken || clipboard.text() != text))
        showUncopied(text);
}

} // namespace

PasteboardClient PasteboardClient::live(
    Clipboard clipboard, std::shared_ptr<Clock> clock, std::function<void(const QString &)> showUncopied)
{
    auto latest = std::make_shared<quint64>(0);
    return { .setString = [clipboard = std::move(clipboard), clock = std::move(clock),
                              showUncopied = std::move(showUncopied), latest](QString text) {
        const bool taken = clipboard.takesText();
        clipboard.setText(text);
        spawn(checkCopied(clipboard, clock, showUncopied, std::move(text), taken, latest, ++*latest),
            QStringLiteral("PasteboardClient.setString"));
    } };
}

PasteboardClient PasteboardClient::liveValue()
{
    const Clipboard clipboard {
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
        // Sway refuses a selection set without input ("serial was never given to client") and
        // says nothing; the keyboard focus is the nearest sign of the input it asks for.
        .takesText =
            [] {
                return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
                    || QGuiApplication::focusWindow() != nullptr;
            },
    };
    return live(clipboard, std::make_shared<LiveClock>(), [](const QString &text) { showUncopiedAlert(text); });
}

PasteboardClient PasteboardClient::testValue()
{
    return { .setString = unimplemented<void(QString)>(QStringLiteral("PasteboardClient.setString"), returnNormally) };
}

} // namespace tunestead
