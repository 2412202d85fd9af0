/*
 * Checks the tray menu from the words in a row to the copy a desktop panel holds: the texts
 * derived from a listen, the QMenu filled from a store, the tray icon, the recognition setup hint,
 * and the menu exported over D-Bus. MenuHarness stands behind the menu tests with an in-memory
 * store whose loads answer with its `tracks`, commands that append to one list of `calls`, and a
 * clock that moves when told. A typical test sets the harness up, calls make() and open(), then
 * compares the entries as lines of text. Loads and commands are coroutines, so posted work has to
 * be drained before a result is looked at.
 */
#include "app/channels/apple_music/apple_music_channel.h"
#include "app/channels/channel_configuration_state.h"
#include "app/channels/channel_factory.h"
#include "app/channels/channel_keychain.h"
#include "app/channels/channel_registry.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/channels/listenbrainz/listen_brainz_channel_kind.h"
#include "app/channels/track_actions/channel_track_action_provider.h"
#include "app/persistence/services/recognition_persistence.h"
#include "app/services/track_action_client.h"
#include "app/ui/local_time_test_support.h"
#include "app/ui/local_time_text.h"
#include "app/ui/menu_bar/action_failure_client.h"
#include "app/ui/menu_bar/menu_bar_icon.h"
#include "app/ui/menu_bar/menu_bar_menu.h"
#include "app/ui/menu_bar/menu_bar_test_support.h"
#include "app/ui/menu_bar/track_menu_content.h"
#include "app/ui/menu_bar/track_menu_item.h"
#include "kit/async/clock.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "kit/keychain/libsecret_keychain_store.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "platform/recognition/recognition_service_settings.h"
#include "platform/recognition/sample_identifier.h"
#include "platform/tray/dbus_menu_exporter.h"
#include "platform/tray/fake_status_notifier_watcher.h"
#include "platform/tray/status_notifier_item.h"
#include "testing/environment_override.h"
#include "testing/fake_secret_service.h"
#include "testing/private_session_bus.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>
#include <stdexcept>

using namespace tunestead;
using namespace tunestead::menu_bar_testing;
using namespace tunestead::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using ChannelActions = TrackMenuContent::ChannelActions;
using LiveMenuStore = Store<MenuBarFeature>;

/// The menu as lines: one per entry, nested entries indented by two spaces; "—" a separator,
/// "— Text" a section header, "[Text]" an entry that is disabled, "Text ›" a submenu, "Text ⌨Ctrl+L"
/// an entry that shows a shortcut. A tray host draws the shortcut, but the keys never reach the
/// program, neither while its menu is open nor from the program's windows: no entry shows one.
QStringList tree(const QMenu *menu, const QString &indent = {})
{
    // Walks the menu depth first, so the lines of a submenu follow directly after the entry that
    // opens it, two spaces further in. Expected lists in the tests depend on this order.
    QStringList lines;
    for (const QAction *action : menu->actions()) {
        // A section header is a separator that carries a text, so this check comes before the
        // ordinary entries; "Recent Tracks" becomes "— Recent Tracks". Without the early
        // `continue` a header would be listed a second time as an entry.
        if (action->isSeparator()) {
            lines << indent + (action->text().isEmpty() ? u"—"_s : u"— "_s + action->text());
            continue;
        }
        QString text = action->text();
        if (!action->shortcut().isEmpty())
            text += u" ⌨"_s + action->shortcut().toString();
        if (action->menu())
            text += u" ›"_s;
        // The brackets go round the finished text, with its shortcut and its "›", so a disabled
        // submenu would read "[Last.fm ›]".
        lines << indent + (action->isEnabled() ? text : u'[' + text + u']');
        if (action->menu())
            lines << tree(action->menu(), indent + u"  "_s);
    }
    return lines;
}

// Searches depth first and returns the first entry whose text matches exactly, ellipsis and signs
// included. With two listens in the menu both have "Like track", and the search from the top finds
// the upper one; pass a row's submenu to reach the other. Null when nothing matches, so a test
// that triggers the result directly relies on the entry being there.
QAction *find(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
        if (action->menu()) {
            if (QAction *inner = find(action->menu(), text))
                return inner;
        }
    }
    return nullptr;
}

// Takes the list by value: the coroutine keeps its own copy, so a load answers with the listens as
// they stood when it was asked for, whatever a test assigns to `tracks` afterwards.
QCoro::Task<QList<TrackWithContext>> answerNow(QList<TrackWithContext> tracks)
{
    co_return tracks;
}

// Writes the command's name and the track's title as one line, "like Teardrop" for instance, so a
// test sees both which command ran and for which row. The list is held by pointer and has to
// outlive the task.
QCoro::Task<TrackActionOutcome> recordCommand(QStringList *calls, QString name, TrackWithContext track)
{
    calls->append(name + u' ' + track.track.title);
    co_return TrackActionOutcome {};
}

// The name is recorded before the wait, so `calls` counts runs that started, not runs that ended.
// The shared clock is taken by value and stays alive in the coroutine while it sleeps.
QCoro::Task<void> runFor(std::shared_ptr<TestClock> clock, QStringList *calls, QString name, Duration time, bool fails)
{
    calls->append(name);
    // A run without a duration skips the clock altogether and ends without a test having to
    // advance time.
    if (time > Duration::zero())
        co_await clock->sleep(time);
    // Thrown after the wait, so a run with both a duration and a failure would fail late. The
    // exception stays in the task and reaches whoever awaits it; its text is what the failure
    // notification quotes.
    if (fails)
        throw std::runtime_error("no connection");
}

QCoro::Task<QImage> coverOrFailure(QImage cover, QUrl url)
{
    if (url.path().endsWith(u"missing.jpg"))
        throw std::runtime_error("404");
    co_return cover;
}

// A cover that arrives later: nothing happens to the row until the test advances the clock by
// `wait`, which gives it time to open a submenu first.
QCoro::Task<QImage> coverAfter(std::shared_ptr<TestClock> clock, Duration wait, QImage cover)
{
    co_await clock->sleep(wait);
    co_return cover;
}

// Action labels are computed asynchronously, so even a constant one has to come wrapped in a task.
QCoro::Task<QString> fixedText(QString text)
{
    co_return text;
}

// Joins title and body with ": ", so a notification stands in the same list as the commands and
// its place among them can be checked.
QCoro::Task<void> recordNotification(QStringList *calls, QString title, QString body)
{
    calls->append(title + u": " + body);
    co_return;
}

// One listen that touches the optional parts of a row: the release date gives "· 1999", the
// pending delivery gives "◷", the like turns "Like track" into "Unlike track" and adds "♥ Liked!",
// and the publications give the "Scrobbled to…" lines.
TrackWithContext richListen()
{
    TrackWithContext track = listen(1, u"Windowlicker"_s, u"Aphex Twin"_s);
    track.track.firstReleaseDate = u"1999-03-22"_s;
    track.sentiment = TrackSentiment { track.track.id, SentimentValue::liked, utc(2026, 12, 16, 7, 2) };
    ChannelOutbox pending;
    pending.listenID = track.listen.id;
    pending.status = OutboxStatus::pending;
    track.outboxEntries = { pending };
    const auto publication = [&](const QString &instance, int minute) {
        ChannelPublication made;
        made.listenID = track.listen.id;
        made.channelID = ChannelInstanceID(instance);
        made.publishedAt = utc(2026, 12, 16, 7, minute);
        return made;
    };
    // Given neither sorted by name nor free of Files, so the menu has work to do: it lists Bluesky
    // before Last.fm and leaves Files out. The minutes differ, 3, 4 and 5, so a time put on the
    // wrong channel's line would show.
    track.publications = { publication(u"lastfm"_s, 3), publication(u"files"_s, 4), publication(u"bluesky"_s, 5) };
    return track;
}

// The fakes behind the menu: the store's answers, the channel commands and what reached them.
struct MenuHarness
{
    // Registers the fakes in the scope first and makes the store last, so the store finds them
    // whether it looks them up when it is made or later. The lambdas capture `this`, which means a
    // harness has to stay where it was made and not be copied or moved.
    MenuHarness()
    {
        RecognitionPersistence persistence = RecognitionPersistence::testValue();
        // Ignores the limit it is asked for and hands over the whole of `tracks`. The counter goes
        // up with the request, so `loads` tells how often the store was asked, whether or not the
        // answer changed anything.
        persistence.fetchRecentListensWithContext = [this](int) {
            ++loads;
            return answerNow(tracks);
        };
        scope.set<RecognitionPersistence>(persistence);
        // A function that makes functions: the outer call fixes the name, the inner one is what
        // the client runs with a track. The three commands differ in nothing but the word they
        // record.
        const auto command = [this](QString name) {
            return [this, name](TrackWithContext track) { return recordCommand(&calls, name, track); };
        };
        scope.set<TrackActionClient>({ .likeTrack = command(u"like"_s),
            .unlikeTrack = command(u"unlike"_s),
            .forgetTrack = command(u"forget"_s) });
        // Both halves of a failure end in `calls`: the notification as "title: body", the report
        // as "report " and the name under the metadata's "action" key. The exception itself is not
        // recorded.
        scope.set<ActionFailureClient>({
            .postNotification = [this](QString title, QString body) { return recordNotification(&calls, title, body); },
            .handleError
            = [this](std::exception_ptr,
                  QVariantMap metadata) { calls << u"report "_s + metadata.value(u"action"_s).toString(); },
        });
        store = std::make_unique<LiveMenuStore>(MenuBarFeature::State {});
    }

    // The order matters: the menu holds a plain pointer to the store, which must outlive it, so
    // the menu goes first. What is left running afterwards is brought to its end while the clock
    // and the lists it writes to still exist.
    ~MenuHarness()
    {
        menu.reset();
        store.reset();
        // Commands a test left running end now, so that nothing outlives the fakes.
        TestClock::drainPostedWork();
        // A minute is longer than the longest wait a test here gives a command or a cover (5
        // seconds for "Scrobble", 2 for a late cover), so each of those sleeps has run out before
        // the wait for idleness begins.
        clock->run(std::chrono::minutes(1));
        waitForTask(waitUntilIdle());
    }

    // Makes a channel action whose id doubles as the word recorded when it runs. With the defaults
    // it ends at once and succeeds; `time` keeps it running on the test clock and `fails` makes it
    // throw.
    ChannelTrackAction action(
        const QString &id, const QString &label, Duration time = Duration::zero(), bool fails = false)
    {
        ChannelTrackAction made;
        made.id = id;
        made.label = [label](TrackWithContext) { return fixedText(label); };
        made.isAvailable = [](const TrackWithContext &) { return true; };
        // Reads the flag when asked rather than copying it, so one switch in the harness governs
        // the actions already handed out as well as later ones.
        made.isEnabled = [this](const TrackWithContext &) { return actionsEnabled; };
        made.perform = [this, id, time, fails](TrackWithContext) { return runFor(clock, &calls, id, time, fails); };
        return made;
    }

    // Last.fm ready with its links, ListenBrainz still looking, Deezer's look-up failed, a
    // ListenBrainz-compatible server that only scrobbles, Files (never shown) and Bluesky.
    QList<ChannelActions> everyKindOfChannel()
    {
        // An action with sub-actions. The menu offers these as two flat entries, "Copy link" and
        // "Copy Markdown link", and choosing them records `copyPlainURL` and `copyMarkdown`; the
        // parent's own id and its label "Copy" appear in no expectation.
        ChannelTrackAction copy = action(u"copyLink"_s, u"Copy"_s);
        copy.subActions = {
            { u"copyPlainURL"_s, u"Plain URL"_s, std::nullopt,
                [this](TrackWithContext) { return runFor(clock, &calls, u"copyPlainURL"_s, {}, false); } },
            { u"copyMarkdown"_s, u"Markdown"_s, std::nullopt,
                [this](TrackWithContext) { return runFor(clock, &calls, u"copyMarkdown"_s, {}, false); } },
        };
        return {
            { ChannelType::lastfm, u"Last.fm"_s,
                { action(u"open"_s, u"Open in Last.fm"_s), copy, action(u"scrobble"_s, u"Scrobble"_s, 5s),
                    action(u"love"_s, u"Love"_s) },
                ChannelEnrichmentState::completed, std::nullopt },
            { ChannelType::listenbrainz, u"ListenBrainz"_s, {}, ChannelEnrichmentState::pending, std::nullopt },
            { ChannelType::lbCompatible, u"ListenBrainz-compatible"_s, { action(u"scrobble"_s, u"Submit"_s) },
                ChannelEnrichmentState::completed, std::nullopt },
            { ChannelType::deezer, u"Deezer"_s, {}, ChannelEnrichmentState::failed, std::nullopt },
            { ChannelType::files, u"Local Files"_s, { action(u"reveal"_s, u"Reveal"_s) },
                ChannelEnrichmentState::completed, std::nullopt },
            { ChannelType::bluesky, u"Bluesky"_s, { action(u"post"_s, u"Post to Bluesky"_s) },
                ChannelEnrichmentState::completed, std::nullopt },
        };
    }

    // A listen with every kind of channel, publications, a like and a pending delivery, and a
    // listen without any channel.
    void listRichAndPlainListens()
    {
        // Only the rich listen gets channel groups. The second has no entry in `groups`, which
        // gives it an empty list and so a submenu without channels, next to the full one for
        // comparison.
        const TrackWithContext rich = richListen();
        tracks = { rich, listen(2, u"Teardrop"_s, u"Massive Attack"_s) };
        groups.insert(rich.listen.id, everyKindOfChannel());
    }

    // Copies some fields and looks others up later, which decides when a test may set them.
    // `channelsLoaded`, `channelKeychain`, `loadArtwork` and `timeZone` go into the environment as
    // they are now and have to be set before this call. The hint, the two keyring answers,
    // `groups` and `channelActions` are read through `this` whenever the menu asks, so a test may
    // change them afterwards.
    MenuBarMenu &make()
    {
        menu = std::make_unique<MenuBarMenu>(
            MenuBarMenu::Environment {
                .store = store.get(),
                .settings = settings.get(),
                .notifications = &notifications,
                .clock = clock,
                .channelActions =
                    [this](const TrackWithContext &track) {
                        // The function wins over the table when both are set. A listen the table
                        // does not know yields an empty list, not an error.
                        return channelActions ? channelActions(track) : groups.value(track.listen.id);
                    },
                .recognitionSetupHint = [this] { return hint; },
                .configuration = &configuration,
                .channelsLoaded = channelsLoaded,
                .channelKeychain = channelKeychain,
                .recognitionWaitsForKeyring = [this] { return recognitionWaitsForKeyring; },
                .channelsWaitingForKeyring = [this] { return channelsWaitingForKeyring; },
                .findTrack =
                    [this](QUuid trackID, ChannelType channel) {
                        // Recorded as "find", the track's id without braces and the channel's raw
                        // value, for example "find 00000000-0000-0000-0000-000000000101 deezer".
                        // The id is the track's, not the listen's.
                        calls << u"find "_s + trackID.toString(QUuid::WithoutBraces) + u' ' + rawValue(channel);
                    },
                .loadArtwork = loadArtwork,
                .timeZone = timeZone,
            },
            MenuBarMenu::Commands {
                .startListening = [this] { calls << u"start"_s; },
                .stopListening = [this] { calls << u"stop"_s; },
                .showSettings = [this] { calls << u"settings"_s; },
                .showWindow = [this] { calls << u"show window"_s; },
                .quit = [this] { calls << u"quit"_s; },
            });
        return *menu;
    }

    // What opening the menu does: a load, whose answer arrives at once.
    void open()
    {
        // Sends the signal a popup would send without showing a window, so most tests need no
        // window on a screen. Draining is part of opening: without it the load would still be on
        // its way when the test reads the rows.
        Q_EMIT menu->menu()->aboutToShow();
        TestClock::drainPostedWork();
    }
    // The panel closed it again.
    void close()
    {
        // Ends the time in which new, leaving or moved rows are held back. A test that wants a
        // later load to change the rows has to call this after open(), or wait out the hold's
        // limit.
        Q_EMIT menu->menu()->aboutToHide();
        TestClock::drainPostedWork();
    }

    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    DependencyScope scope;
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    NotificationCenter notifications;
    ChannelConfigurationState configuration;
    // The answer to the next load. Assigning to it changes nothing on screen until something makes
    // the menu ask again: an opening, a notification or the 20 second refresh.
    QList<TrackWithContext> tracks;
    // Keyed by the listen's id, not the track's: two listens of one track can have different
    // channels here.
    QHash<QUuid, QList<ChannelActions>> groups;
    /// In place of `groups` when set.
    std::function<QList<ChannelActions>(const TrackWithContext &)> channelActions;
    std::function<QCoro::Task<void>()> channelsLoaded;
    std::shared_ptr<KeychainStore> channelKeychain;
    std::optional<QString> hint;
    bool recognitionWaitsForKeyring = false;
    QStringList channelsWaitingForKeyring;
    std::function<QCoro::Task<QImage>(QUrl)> loadArtwork;
    TimeZoneWatcher *timeZone = nullptr;
    bool actionsEnabled = true;
    // Counts the store's reads, which tells a reload that changed nothing from no reload at all;
    // the rows look the same in both cases.
    int loads = 0;
    // What reached the outside, in order and from several sources: footer and switch commands,
    // track commands, channel actions, look-ups, notifications and reports. Tests with more than
    // one step clear it in between, so a comparison covers a single step.
    QStringList calls;
    // Declared before the menu, so the members' own destruction would also take the menu down
    // first, in line with the explicit order in the destructor.
    std::unique_ptr<LiveMenuStore> store;
    std::unique_ptr<MenuBarMenu> menu;
};

// The last four lines of the menu. The separator above them is not included; an expected tree
// names it itself, since it closes the rows rather than opening the footer.
const QStringList kFooter { u"Settings…"_s, u"Show window"_s, u"—"_s, u"Quit Tunestead"_s };

} // namespace

// Covers the pure functions that turn a listen into texts and groups. No menu is built here; a
// failure in this class explains many at once in the ones below, which compare the same texts
// inside a menu.
class TrackMenuContentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Local times and dates depend on the process's zone and the default locale. Qt Test runs
        // this before the first test function, so the texts are the same on a machine set to
        // another zone or language.
        qputenv("TZ", "UTC");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void theTitleRowIsOneLine_data()
    {
        QTest::addColumn<QString>("releaseDate");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("row");
        QTest::newRow("plain") << QString() << false << u"Teardrop — Massive Attack"_s;
        // The year is taken from the front of the date, so "1998-04-20" and "1998" both give "·
        // 1998", while a text that does not hold a year adds nothing, not even the dot.
        QTest::newRow("with its year") << u"1998-04-20"_s << false << u"Teardrop — Massive Attack · 1998"_s;
        QTest::newRow("a date that is no year") << u"unknown"_s << false << u"Teardrop — Massive Attack"_s;
        QTest::newRow("a delivery pending") << u"1998"_s << true << u"Teardrop ◷ — Massive Attack · 1998"_s;
    }

    void theTitleRowIsOneLine()
    {
        QFETCH(QString, releaseDate);
        QFETCH(bool, pending);
        QFETCH(QString, row);
        TrackWithContext track = listen(2, u"Teardrop"_s, u"Massive Attack"_s);
        if (!releaseDate.isEmpty())
            track.track.firstReleaseDate = releaseDate;
        ChannelOutbox entry;
        // The rows without a sign still carry an outbox entry, a completed one, so the test also
        // shows that a finished delivery leaves no "◷". The pending case uses `inFlight`: a
        // delivery on its way counts just as one that has not started.
        entry.status = pending ? OutboxStatus::inFlight : OutboxStatus::completed;
        track.outboxEntries = { entry };
        QCOMPARE(TrackMenuContent::rowText(track), row);
    }

    // Tray hosts draw the row with the desktop's fonts: the sign must be in Debian's default one.
    void thePendingSignIsInTheDefaultFont()
    {
        const QRawFont font = QRawFont::fromFont(QFont(u"DejaVu Sans"_s));
        // Asking for a font that is not installed yields a substitute, valid but of another
        // family. Comparing the family's name keeps the test from passing or failing on the
        // strength of the wrong font.
        if (!font.isValid() || !font.familyName().startsWith(u"DejaVu"_s))
            QSKIP("DejaVu Sans is not installed");
        QVERIFY(font.supportsCharacter(TrackMenuContent::pendingSign()));
    }

    void anAmpersandIsNoAccelerator()
    {
        // In a menu's text a single "&" marks the next character as the accelerator and is not
        // drawn; doubled, it is drawn once. Without the escaping "Rock & Roll" would lose its sign
        // in the row.
        const TrackWithContext track = listen(3, u"Rock & Roll"_s, u"Simon & Garfunkel"_s);
        QCOMPARE(TrackMenuContent::rowText(track), u"Rock && Roll — Simon && Garfunkel"_s);
    }

    void publicationsAreListedByChannelName_data()
    {
        QTest::addColumn<QStringList>("instances");
        QTest::addColumn<QString>("lbCompatibleName");
        QTest::addColumn<QStringList>("names");
        // Five publications, two names: "files" is a known channel that is left out on purpose,
        // "myspace" is no known type, and "shortcuts" does not appear either. The two left come
        // out in the order of their names, not in that of the list.
        QTest::newRow("Files and unknown types are left out") << QStringList { u"lastfm"_s, u"files"_s, u"bluesky"_s,
            u"myspace"_s, u"shortcuts"_s } << QString() << QStringList { u"Bluesky"_s, u"Last.fm"_s };
        QTest::newRow("only Files") << QStringList { u"files"_s } << QString() << QStringList {};
        // Two spaces count as no name, so the channel's own "ListenBrainz-compatible" stands in.
        // The instance id carries a suffix after the colon, and the type is still recognized from
        // the part before it.
        QTest::newRow("a blank name for the compatible server") << QStringList { u"lbCompatible:1A2B"_s,
            u"maloja"_s } << u"  "_s << QStringList { u"ListenBrainz-compatible"_s, u"Maloja"_s };
        // Sorting by character codes would put the lower-case "koito" last, since capitals come
        // first there. The expected order, koito, Mastodon, Rocksky, holds only if case is
        // ignored.
        QTest::newRow("the user's name for it, sorted as file names")
            << QStringList { u"lbCompatible:1A2B"_s, u"rocksky"_s, u"activitypub"_s } << u"koito"_s
            << QStringList { u"koito"_s, u"Mastodon / ActivityPub"_s, u"Rocksky"_s };
    }

    void publicationsAreListedByChannelName()
    {
        QFETCH(QStringList, instances);
        QFETCH(QString, lbCompatibleName);
        QFETCH(QStringList, names);
        TrackWithContext track = listen(4, u"Archangel"_s, u"Burial"_s);
        for (const QString &instance : instances) {
            ChannelPublication publication;
            publication.channelID = ChannelInstanceID(instance);
            // One moment for all of them, so the order of the result cannot come from the times.
            publication.publishedAt = utc(2026, 12, 16, 8, 0);
            track.publications << publication;
        }
        QStringList listed;
        for (const auto &entry : TrackMenuContent::publicationEntries(track, lbCompatibleName))
            listed << entry.channelName;
        QCOMPARE(listed, names);
    }

    // The menu says which channels a listen did not reach and why; an entry that is only not
    // due yet, or that reached its channel, is none.
    void channelsTheListenDidNotReachAreListed()
    {
        // Five entries, three lines. The pending one without a message is merely not due yet, and
        // the completed one reached its channel although an old message still hangs on it; both
        // are left out. The rest come sorted by the name shown, so "koito" stands before
        // "ListenBrainz" although it was added after it.
        TrackWithContext track = listen(4, u"Archangel"_s, u"Burial"_s);
        const auto entry = [&track](const QString &instance, OutboxStatus status, std::optional<QString> message) {
            ChannelOutbox outbox;
            outbox.channelID = ChannelInstanceID(instance);
            outbox.status = status;
            outbox.errorMessage = std::move(message);
            track.outboxEntries << outbox;
        };
        entry(u"listenbrainz"_s, OutboxStatus::pending, u"Not authenticated with ListenBrainz"_s);
        entry(u"lbCompatible:1A2B"_s, OutboxStatus::pending,
            u"No server address: enter the server's address in the channel's settings"_s);
        // A failed delivery is final, so its line lacks the "(waiting)" that the two pending ones
        // carry.
        entry(u"maloja"_s, OutboxStatus::failed, u"Maloja API key is invalid"_s);
        entry(u"rocksky"_s, OutboxStatus::pending, std::nullopt);
        entry(u"lastfm"_s, OutboxStatus::completed, u"Last.fm service is temporarily offline"_s);
        QStringList texts;
        for (const TrackMenuContent::UnreachedEntry &unreached : TrackMenuContent::unreachedEntries(track, u"koito"_s))
            texts << TrackMenuContent::unreachedText(unreached);
        QCOMPARE(texts,
            (QStringList {
                u"• koito (waiting): No server address: enter the server's address in the channel's settings"_s,
                u"• ListenBrainz (waiting): Not authenticated with ListenBrainz"_s,
                u"• Maloja: Maloja API key is invalid"_s }));
    }

    void channelsAreSplitByKindAndState()
    {
        MenuHarness h;
        QList<ChannelActions> groups = h.everyKindOfChannel();
        // Two more completed channels without actions, one that would be a link channel and one
        // that would be a section. Completed alone is not enough to be listed: there has to be
        // something to choose.
        groups.append({ ChannelType::spotify, u"Spotify"_s, {}, ChannelEnrichmentState::completed, std::nullopt });
        groups.append({ ChannelType::shortcuts, u"Workflows"_s, {}, ChannelEnrichmentState::completed, std::nullopt });
        const TrackMenuContent::Channels split = TrackMenuContent::channels(groups);
        // Reduces the groups to their names, which is all the comparison needs; the functions
        // inside a group could not be compared anyway.
        const auto names = [](const QList<ChannelActions> &list) {
            QStringList made;
            for (const ChannelActions &group : list)
                made << group.channelName;
            return made;
        };
        // A ready link channel without actions and a section channel without actions show nothing.
        QCOMPARE(names(split.readyLinkChannels), (QStringList { u"Last.fm"_s, u"ListenBrainz-compatible"_s }));
        QCOMPARE(names(split.checkingLinkChannels), QStringList { u"ListenBrainz"_s });
        QCOMPARE(names(split.failedLinkChannels), QStringList { u"Deezer"_s });
        QCOMPARE(names(split.sectionChannels), QStringList { u"Bluesky"_s });
    }
};

// Looks at the program's own QMenu, mostly without showing it. Several tests take rows by
// position: with neither a hint nor a status line, index 0 is the switch, 1 a separator, 2 the
// "Recent Tracks" heading and 3 the newest listen, so another line at the top would shift them.
class MenuBarMenuTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void withoutListens()
    {
        MenuHarness h;
        MenuBarMenu &menu = h.make();
        h.open();
        // One load after making and opening the menu: the opening asks for it, and making the menu
        // does not ask on its own.
        QCOMPARE(h.loads, 1);
        QCOMPARE(tree(menu.menu()),
            QStringList({ u"Start listening"_s, u"—"_s, u"[No recent tracks]"_s, u"—"_s }) + kFooter);
    }

    void theListeningSwitch_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("degraded");
        QTest::addColumn<bool>("noAudioServer");
        QTest::addColumn<QString>("serviceProblem");
        // The first lines of the menu, not the whole of it. The restarting rows therefore stop
        // short of the separator that the others name.
        QTest::addColumn<QStringList>("top");
        QTest::addColumn<QString>("command");
        const QString noServer = u"[No audio server is running — listening resumes when it is back]"_s;
        QTest::newRow("off") << false << false << false << QString() << QStringList { u"Start listening"_s, u"—"_s }
                             << u"start"_s;
        QTest::newRow("on") << true << false << false << QString() << QStringList { u"Stop listening"_s, u"—"_s }
                            << u"stop"_s;
        // While recognition restarts itself the user can still switch it off.
        QTest::newRow("restarting") << true << true << false << QString()
                                    << QStringList { u"[Restarting listening…]"_s, u"Stop listening"_s } << u"stop"_s;
        QTest::newRow("restarting while off")
            << false << true << false << QString() << QStringList { u"[Restarting listening…]"_s, u"Start listening"_s }
            << u"start"_s;
        QTest::newRow("no audio server") << true << false << true << QString()
                                         << QStringList { u"Stop listening"_s, noServer, u"—"_s } << u"stop"_s;
        QTest::newRow("no audio server, restarting")
            << true << true << true << QString()
            << QStringList { u"[Restarting listening…]"_s, u"Stop listening"_s, noServer } << u"stop"_s;
        const QString refused = u"The recognition service could not be reached: the proxy proxy.lan:3128 refused the "
                                "connection (api.audd.io)"_s;
        QTest::newRow("recognition service out of reach")
            << true << false << false << refused << QStringList { u"Stop listening"_s, u'[' + refused + u']', u"—"_s }
            << u"stop"_s;
        // The problem is set just as in the row above, but recognition is off, so no line tells of
        // it: it matters only while listening is wanted.
        QTest::newRow("recognition service out of reach, switched off")
            << false << false << false << refused << QStringList { u"Start listening"_s, u"—"_s } << u"start"_s;
    }

    void theListeningSwitch()
    {
        QFETCH(bool, listening);
        QFETCH(bool, degraded);
        QFETCH(bool, noAudioServer);
        QFETCH(QString, serviceProblem);
        QFETCH(QStringList, top);
        QFETCH(QString, command);
        MenuHarness h;
        MenuBarMenu &menu = h.make();
        menu.setRecognitionStatus(listening, degraded, noAudioServer);
        // An empty string in the table means that no problem is reported. The status is set first
        // and the problem second, so the line has to appear through the second call alone.
        if (!serviceProblem.isEmpty())
            menu.setRecognitionServiceProblem(serviceProblem);
        // Compared without opening the menu: the status lines and the switch follow the setters
        // directly and need no load.
        QCOMPARE(tree(menu.menu()).mid(0, top.size()), top);
        menu.listeningSwitch()->trigger();
        QCOMPARE(h.calls, QStringList { command });
    }

    void theFooterEntries()
    {
        MenuHarness h;
        MenuBarMenu &menu = h.make();
        for (const QString &text : { u"Settings…"_s, u"Show window"_s, u"Quit Tunestead"_s })
            find(menu.menu(), text)->trigger();
        QCOMPARE(h.calls, (QStringList { u"settings"_s, u"show window"_s, u"quit"_s }));
    }

    void aMissingRecognitionCredentialIsAHint()
    {
        MenuHarness h;
        h.hint = u"Add your AudD API token in Settings…"_s;
        MenuBarMenu &menu = h.make();
        QCOMPARE(tree(menu.menu()).mid(0, 3),
            (QStringList { u"Start listening"_s, u"Add your AudD API token in Settings…"_s, u"—"_s }));
        // Choosing the hint records "settings": it opens the window where the missing credential
        // can be entered.
        find(menu.menu(), u"Add your AudD API token in Settings…"_s)->trigger();
        QCOMPARE(h.calls, QStringList { u"settings"_s });

        // Another service chosen meanwhile: the menu says so before it opens, as a panel that
        // draws it from its copy needs it to.
        h.hint = u"Add your ACRCloud host, access key and secret in Settings…"_s;
        // No opening and no notification here. The refresh on the clock reads the hint again too,
        // at the 20 second mark.
        h.clock->advance(MenuBarMenu::fallbackRefreshInterval);
        QCOMPARE(tree(menu.menu()).at(1), *h.hint);

        // Entered meanwhile: the next opening of the menu no longer shows it.
        h.hint.reset();
        h.open();
        QCOMPARE(tree(menu.menu()).mid(0, 2), (QStringList { u"Start listening"_s, u"—"_s }));
    }

    // While the keyring is locked, the entry names what waits for it (the recognition
    // credentials, the channels whose listens wait) and asks the keyring itself to unlock, as the
    // main window's button does: its own prompt, no Settings. Once open, the entry goes.
    void aLockedKeyringIsUnlockedFromTheMenu_data()
    {
        QTest::addColumn<bool>("recognitionWaits");
        QTest::addColumn<QStringList>("channelsWaiting");
        QTest::addColumn<QString>("entry");
        QTest::newRow("the recognition credentials")
            << true << QStringList() << u"Unlock the keyring to use your recognition credentials…"_s;
        QTest::newRow("a channel's listens") << false << QStringList { u"ListenBrainz"_s }
                                             << u"Unlock the keyring to send the listens waiting for ListenBrainz…"_s;
        // With both kinds waiting there is one entry, not two: the purposes are joined by "and",
        // and so are the two channel names inside the second.
        QTest::newRow("both, and two channels")
            << true << QStringList { u"Last.fm"_s, u"ListenBrainz"_s }
            << u"Unlock the keyring to use your recognition credentials and send the listens waiting for Last.fm "
               "and ListenBrainz…"_s;
    }
    void aLockedKeyringIsUnlockedFromTheMenu()
    {
        QFETCH(bool, recognitionWaits);
        QFETCH(QStringList, channelsWaiting);
        QFETCH(QString, entry);
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a D-Bus session: run under dbus-run-session -- scripts/lib/test-session");
        FakeSecretService secrets;
        secrets.addCollection(u"login"_s, u"Login"_s, true, true);
        secrets.addItem(u"login"_s, FakeSecretService::programItem(u"recognition"_s, u"auddToken"_s), "token");
        QCOMPARE(secrets.come(), QString());
        // Set after the fake has come up, which gives it its bus name, and before the keychain is
        // made, so that the keychain finds the fake and not the keyring of the session the test
        // runs in.
        const EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        MenuHarness h;
        const auto keychain = std::make_shared<LibsecretKeychainStore>();
        // Waits for the keychain's first load to end. Until then its status is not yet that of a
        // locked keyring, and the entry under test depends on that.
        QVERIFY(waitForTask(keychain->ready()));
        h.channelKeychain = keychain;
        h.recognitionWaitsForKeyring = recognitionWaits;
        h.channelsWaitingForKeyring = channelsWaiting;
        // What the recognition service says while its credentials are locked away.
        if (recognitionWaits)
            h.hint = u"Unlock the keyring to use your recognition credentials…"_s;
        MenuBarMenu &menu = h.make();
        h.open();
        // Whatever waits, one line stands between the switch and the separator. In the rows where
        // recognition waits the hint is set as well, and in the last row its text even differs
        // from the entry's; the unlock entry takes its place instead of standing beside it.
        QCOMPARE(tree(menu.menu()).mid(0, 3), (QStringList { u"Start listening"_s, entry, u"—"_s }));

        find(menu.menu(), entry)->trigger();
        // The request goes over D-Bus, so the prompt shows up some turns of the event loop later;
        // hence the retrying comparison. The empty `calls` afterwards means that the settings
        // window was not opened instead.
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        QVERIFY(h.calls.isEmpty());
        // Chosen again while its prompt is open: no second prompt.
        find(menu.menu(), entry)->trigger();
        QVERIFY(secrets.completePrompt());
        QTRY_COMPARE(keychain->status(), KeychainStatus::Available);
        // The two answers about what waits are left as they were, and still the entry has to go:
        // it must depend on the keyring being locked, not on those answers alone. The hint is
        // cleared by hand, since here it is a fixed text that would otherwise stay.
        h.hint.reset();
        h.open();
        QCOMPARE(tree(menu.menu()).mid(0, 2), (QStringList { u"Start listening"_s, u"—"_s }));
        // Had the second choice asked for a prompt of its own, it would be open now that the first
        // one is completed.
        QCOMPARE(secrets.shownPrompts(), 0);
        QVERIFY(h.calls.isEmpty());
    }

    void timesAreLocalInTheUsersForm_data() { local_time_testing::addMomentRows(); }

    void timesAreLocalInTheUsersForm()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, moment);
        QFETCH(QDateTime, wall);
        QFETCH(QString, marker);
        // Made before the harness and the menu, so the zone and the locale are in force when the
        // rows are written, and still in force when the expected text is made from them.
        const local_time_testing::ZoneAndLocale in(zone, locale);
        MenuHarness h;
        TrackWithContext heard = listen(1, u"Windowlicker"_s, u"Aphex Twin"_s);
        heard.listen.recognizedAt = moment;
        ChannelPublication scrobbled;
        scrobbled.listenID = heard.listen.id;
        scrobbled.channelID = ChannelInstanceID(u"lastfm"_s);
        // The same moment as the recognition, so both lines must show the same text and one
        // expected value serves for the two.
        scrobbled.publishedAt = moment;
        heard.publications = { scrobbled };
        h.tracks = { heard };
        MenuBarMenu &menu = h.make();
        h.open();
        const QString expected = local_time_testing::expectedText(locale, wall, marker);
        const QStringList lines = tree(menu.menu());
        QVERIFY2(lines.contains(u"  [Recognized: "_s + expected + u']'), qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.contains(u"  [• Last.fm: "_s + expected + u']'), qPrintable(lines.join(u'\n')));
    }

    // The rows show their times anew when the zone changes, with no new listen to rebuild them.
    void aZoneChangeShowsTheTimesAnew()
    {
        local_time_testing::WatchedZone zone;
        QVERIFY(zone.linked);
        MenuHarness h;
        // Has to be set before make(), which passes the pointer on as it is at that time.
        h.timeZone = &zone.watcher;
        h.tracks = { listen(1, u"Teardrop"_s, u"Massive Attack"_s) };
        MenuBarMenu &menu = h.make();
        h.open();
        QVERIFY(tree(menu.menu()).contains(u"  [Recognized: 12/16/26 7:01 AM]"_s));

        // The listen was heard at 7:01 UTC; Tokyo is nine hours ahead, which makes 16:01, shown as
        // 4:01 PM. Nothing reloads the list in between, so the new text can only come from the
        // change of zone.
        QVERIFY(zone.changeTo("Asia/Tokyo"));
        QVERIFY2(
            QTest::qWaitFor([&] { return tree(menu.menu()).contains(u"  [Recognized: 12/16/26 4:01 PM]"_s); }, 10000),
            "waited 10 s for the row to show Tokyo's time");
    }

    void eachListenHasItsSubmenu()
    {
        MenuHarness h;
        h.listRichAndPlainListens();
        // This name appears nowhere in the expected lines: the submenu is titled by the group's
        // own channel name, and none of the listen's publications went to that server. The setting
        // is for the lists of publications and of channels not reached.
        h.settings->setValue(LegacyChannelSettings::lbCompatible1DisplayName(), u"koito"_s);
        MenuBarMenu &menu = h.make();
        // Worth tracing in the expected lines: "Love" is given as an action of Last.fm but has no
        // entry, Files is absent altogether, the pending ListenBrainz is a disabled line, the
        // failed Deezer an entry that looks again, and Bluesky a section in the row's own submenu
        // rather than a submenu of its own.
        h.open();
        // The computed labels arrive after the first build.
        QCOMPARE(tree(menu.menu()),
            QStringList({
                u"Start listening"_s,
                u"—"_s,
                u"— Recent Tracks"_s,
                u"Windowlicker ◷ — Aphex Twin · 1999 ›"_s,
                u"  Unlike track"_s,
                u"  Forget track ›"_s,
                u"    Yes, forget it"_s,
                u"  —"_s,
                u"  Last.fm ›"_s,
                u"    Open track"_s,
                u"    Copy link"_s,
                u"    Copy Markdown link"_s,
                u"    —"_s,
                u"    Scrobble"_s,
                u"  ListenBrainz-compatible ›"_s,
                u"    Submit"_s,
                u"  [Checking ListenBrainz…]"_s,
                u"  Find track on Deezer"_s,
                u"  — Bluesky"_s,
                u"  Post to Bluesky"_s,
                u"  —"_s,
                u"  [Recognized: 12/16/26 7:01 AM]"_s,
                u"  [Scrobbled to…]"_s,
                u"  [• Bluesky: 12/16/26 7:05 AM]"_s,
                u"  [• Last.fm: 12/16/26 7:03 AM]"_s,
                u"  [♥ Liked!]"_s,
                u"Teardrop — Massive Attack ›"_s,
                u"  Like track"_s,
                u"  Forget track ›"_s,
                u"    Yes, forget it"_s,
                u"  —"_s,
                u"  [Recognized: 12/16/26 7:02 AM]"_s,
                u"—"_s,
            }) + kFooter);
    }

    void theSubmenuEntriesAct()
    {
        MenuHarness h;
        h.listRichAndPlainListens();
        MenuBarMenu &menu = h.make();
        h.open();
        // Positions 3 and 4 are the two listens. Their submenus are kept as separate starting
        // points, since the same texts stand in both.
        QMenu *richMenu = menu.menu()->actions().at(3)->menu();
        QMenu *plainMenu = menu.menu()->actions().at(4)->menu();
        for (const QString &text :
            { u"Open track"_s, u"Copy link"_s, u"Copy Markdown link"_s, u"Post to Bluesky"_s, u"Submit"_s }) {
            // The recorded ids differ from the texts: "Submit" belongs to the compatible server's
            // `scrobble` action. It is the one without a duration; Last.fm's "Scrobble" would run
            // for 5 seconds.
            find(richMenu, text)->trigger();
        }
        find(richMenu, u"Find track on Deezer"_s)->trigger();
        TestClock::drainPostedWork();
        QCOMPARE(h.calls,
            (QStringList { u"open"_s, u"copyPlainURL"_s, u"copyMarkdown"_s, u"post"_s, u"scrobble"_s,
                u"find 00000000-0000-0000-0000-000000000101 deezer"_s }));

        h.calls.clear();
        // These commands lead to reloads while the two submenu pointers are still in use. The
        // fake's answer stays the same, so the rows stand and the pointers remain good.
        find(richMenu, u"Unlike track"_s)->trigger();
        find(plainMenu, u"Like track"_s)->trigger();
        find(plainMenu, u"Yes, forget it"_s)->trigger();
        TestClock::drainPostedWork();
        QCOMPARE(h.calls, (QStringList { u"unlike Windowlicker"_s, u"like Teardrop"_s, u"forget Teardrop"_s }));
        // Each of them read the list again: one load for the opening, three after the commands.
        QCOMPARE(h.loads, 4);
    }

    void linksAreDisabledWhenTheChannelSaysSo()
    {
        MenuHarness h;
        // The flag makes the fake's `isEnabled` answer no for the scrobble action as well, yet
        // "Scrobble" is expected without brackets: the answer governs the link entries, not the
        // delivery.
        h.actionsEnabled = false;
        const TrackWithContext rich = richListen();
        h.tracks = { rich };
        h.groups.insert(rich.listen.id, h.everyKindOfChannel());
        MenuBarMenu &menu = h.make();
        h.open();
        QMenu *lastFM = find(menu.menu(), u"Last.fm"_s)->menu();
        QCOMPARE(tree(lastFM),
            (QStringList { u"[Open track]"_s, u"[Copy link]"_s, u"[Copy Markdown link]"_s, u"—"_s, u"Scrobble"_s }));
    }

    void aRunGoesOnAcrossAReloadAndTakesNoSecondPress()
    {
        MenuHarness h;
        const TrackWithContext rich = richListen();
        h.tracks = { rich };
        h.groups.insert(rich.listen.id, h.everyKindOfChannel());
        MenuBarMenu &menu = h.make();
        h.open();
        // Starts a run that lasts 5 seconds on the test clock, so it is still going through the
        // reload and the second press below.
        find(menu.menu(), u"Scrobble"_s)->trigger();

        // The delivery ends meanwhile: the list is reloaded and the menu rebuilt.
        h.tracks.first().outboxEntries.clear();
        // The menu still counts as open, but this listen neither comes, goes nor moves: its row is
        // changed in place, and that is not held back. The sign's disappearance from the title
        // proves that the reload reached the row.
        h.notifications.post(NotificationName::trackPublished());
        TestClock::drainPostedWork();
        QVERIFY(find(menu.menu(), u"Windowlicker — Aphex Twin · 1999"_s));
        // Finds the entry in the refilled submenu. If the running state were kept with the row's
        // contents, the refill would lose it and this press would start a second delivery; the
        // count at the end stays at one.
        find(menu.menu(), u"Scrobble"_s)->trigger();
        h.clock->advance(5s);
        QCOMPARE(h.calls.count(u"scrobble"_s), 1);
    }

    void aFailedOpenTellsTheUser()
    {
        MenuHarness h;
        const TrackWithContext track = listen(5, u"Roygbiv"_s, u"Boards of Canada"_s);
        h.tracks = { track };
        h.groups.insert(track.listen.id,
            { { ChannelType::appleMusic, u"Apple Music"_s,
                { h.action(u"open"_s, u"Open in Apple Music"_s, Duration::zero(), true) },
                ChannelEnrichmentState::completed, std::nullopt } });
        MenuBarMenu &menu = h.make();
        h.open();
        find(menu.menu(), u"Open track"_s)->trigger();
        TestClock::drainPostedWork();
        // The order is part of the check: the action starts, the user is told, the failure is
        // reported. The sentence is built from the action's label in lower case, "open in apple
        // music", then the channel's name, then the exception's text.
        QCOMPARE(h.calls,
            (QStringList { u"open"_s, u"Action Failed: Couldn't open in apple music on Apple Music: no connection"_s,
                u"report open"_s }));
    }

    void theListIsKeptCurrent_data()
    {
        QTest::addColumn<QString>("trigger");
        // The first four rows name the notification to post; the empty name in the last one stands
        // for no notification, just time going by.
        QTest::newRow("a listen was saved") << NotificationName::trackRecognized();
        QTest::newRow("a listen was published") << NotificationName::trackPublished();
        QTest::newRow("a publication was stored") << NotificationName::channelPublicationStored();
        QTest::newRow("a track was enriched") << NotificationName::trackEnriched();
        QTest::newRow("20 seconds passed") << QString();
    }

    void theListIsKeptCurrent()
    {
        QFETCH(QString, trigger);
        MenuHarness h;
        MenuBarMenu &menu = h.make();
        h.open();
        QCOMPARE(tree(menu.menu()).at(2), u"[No recent tracks]"_s);
        // Needed before the new listen arrives: while the menu counts as open a row that comes is
        // held back, and the comparison at the end would still see the empty list.
        h.close();

        h.tracks = { listen(6, u"Avril 14th"_s, u"Aphex Twin"_s) };
        if (trigger.isEmpty()) {
            // Pins the interval from both sides: after 19 seconds there is still just the load of
            // the opening, and one second more brings the second.
            h.clock->advance(19s);
            QCOMPARE(h.loads, 1);
            h.clock->advance(1s);
        } else {
            // Posts a null id along with the name. The list is read again as a whole, so the
            // reload must not hinge on which listen or track the notification is about.
            h.notifications.post(trigger, QVariant::fromValue(QUuid()));
            TestClock::drainPostedWork();
        }
        QCOMPARE(h.loads, 2);
        QCOMPARE(tree(menu.menu()).mid(2, 2), (QStringList { u"— Recent Tracks"_s, u"Avril 14th — Aphex Twin ›"_s }));
    }

    void theSameListensLeaveTheMenuAlone()
    {
        MenuHarness h;
        h.tracks = { listen(7, u"Xtal"_s, u"Aphex Twin"_s) };
        MenuBarMenu &menu = h.make();
        h.open();
        // Keeps addresses, not texts: an entry that was removed and made again with the same words
        // would look alike in tree(), but a panel would treat it as a new one.
        const QAction *row = menu.menu()->actions().at(3);
        const QAction *like = row->menu()->actions().first();
        // The load counter shows that the list really was read again; the unchanged pointers then
        // mean that equal listens were recognized as such, not that nothing happened.
        h.clock->advance(20s);
        QCOMPARE(h.loads, 2);
        QCOMPARE(menu.menu()->actions().at(3), row);
        QCOMPARE(row->menu()->actions().first(), like);

        // A change of the channels' configuration fills the rows anew; the rows and the entries
        // that stand stay.
        h.configuration.raise();
        QCOMPARE(menu.menu()->actions().at(3), row);
        QCOMPARE(row->menu()->actions().first(), like);
    }

    // A listen's channels come from the registry, whose old `enabledChannels` setting stands in
    // for its instances until its first load, and from the keychain, which loads, locks and opens
    // by itself: the rows follow both as they load after the menu is made, and as they change.
    void theChannelsFollowTheRegistryAndTheKeychain_data()
    {
        QTest::addColumn<bool>("lockedAtStart");
        QTest::newRow("the keyring open at the start") << false;
        QTest::newRow("the keyring locked at the start, unlocked later") << true;
    }

    void theChannelsFollowTheRegistryAndTheKeychain()
    {
        QFETCH(bool, lockedAtStart);
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a D-Bus session: run under dbus-run-session -- scripts/lib/test-session");
        const ChannelInstanceID listenBrainz(u"listenbrainz"_s);
        FakeSecretService secrets;
        // Locked or not at the start, depending on the row of data. The token stored next is the
        // one ListenBrainz needs, so the channel can be offered only once the collection is open.
        secrets.addCollection(u"login"_s, u"Login"_s, lockedAtStart, true);
        secrets.addItem(u"login"_s,
            FakeSecretService::programItem(ChannelKeychain::serviceName(listenBrainz), u"userToken"_s), "token");
        QCOMPARE(secrets.come(), QString());
        const EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());

        MenuHarness h;
        // Made as the program starts, it loads from then on.
        const auto keychain = std::make_shared<LibsecretKeychainStore>();
        h.scope.set<ChannelKeychainStore>(keychain);
        // Apple Music was switched off in the sidebar; the old setting still names it, and not
        // ListenBrainz, which is on.
        h.settings->setValue(ChannelRegistry::enabledChannelsSetting(), QStringList { u"appleMusic"_s });
        // Real channel kinds over the fake keyring, one that needs a token and one given without
        // stored credentials, so that the groups come from the registry and the keychain and not
        // from the harness's table.
        const auto factory = std::make_shared<ChannelFactory>(
            QList<ChannelKindPointer> { std::make_shared<ListenBrainzChannelKind>(h.settings.get()),
                AppleMusicChannel::makeKind() },
            ChannelFactory::Sources { keychain, h.settings.get(), ChannelPublicationPersistence::testValue() });
        ChannelInstancePersistence instances = ChannelInstancePersistence::testValue();
        // What the registry will find once it loads, the opposite of the old setting: ListenBrainz
        // switched on, Apple Music off. The order of the two sources can thus be told from the
        // submenus.
        instances.fetchAll = [listenBrainz]() -> QCoro::Task<QList<ChannelInstance>> {
            co_return QList<ChannelInstance> {
                { listenBrainz, ChannelType::listenbrainz, u"ListenBrainz"_s, true, {}, 0, {} },
                { ChannelInstanceID(u"appleMusic"_s), ChannelType::appleMusic, u"Apple Music"_s, false, {}, 1, {} },
            };
        };
        const ChannelRegistry registry = ChannelRegistry::makeLive({
            .persistence = instances,
            .deleteInstanceRows = {},
            .factory = factory,
            .settings = h.settings.get(),
            .date = DateGenerator::live(),
            .generateInstanceID = {},
        });
        // Replaces `groups`. The registry is copied into this function and the next, while
        // loadInstances() is called on the original further down, so the copies have to share
        // their state with it.
        h.channelActions = [registry](const TrackWithContext &track) {
            return ChannelTrackActionProvider::channelActions(
                track, registry, ServiceEnrichmentPersistence::testValue());
        };
        h.channelsLoaded = [registry] { return registry.waitUntilReady(); };
        h.channelKeychain = keychain;
        TrackWithContext track = listen(3, u"Hoppípolla"_s, u"Sigur Rós"_s);
        track.track.appleMusicURL = QUrl(u"https://music.apple.com/us/album/hopp%C3%ADpolla/1?i=2"_s);
        h.tracks = { track };
        // Guards the test itself: the menu has to be made while the keychain is still loading.
        // Were it ready by now, the rows could be right from the first fill without following
        // anything.
        QCOMPARE(keychain->status(), KeychainStatus::Loading);
        MenuBarMenu &menu = h.make();
        h.open();
        const QMenu *row = menu.menu()->actions().at(3)->menu();
        QVERIFY(row);
        // Lists the row's channel submenus by name, leaving out "Forget track", the one submenu
        // that belongs to no channel. It holds on to the row's first QMenu, so it also relies on
        // that menu being refilled and not replaced.
        const auto channels = [row] {
            QStringList submenus;
            for (const QAction *entry : row->actions()) {
                if (entry->menu() && entry->text() != u"Forget track")
                    submenus << entry->text();
            }
            return submenus;
        };

        // The program's start: the keychain's first load ends, then the registry's.
        QVERIFY(waitForTask(keychain->ready()));
        // Runs after the keychain is ready. From here on the instances count and the old setting
        // does not, so Apple Music has to disappear although the track has a link to it.
        waitForTask(registry.loadInstances());
        if (lockedAtStart) {
            QTRY_COMPARE(channels(), QStringList {});
            // The user opens the keyring.
            secrets.setLocked(u"login"_s, false);
        }
        // In the locked case the keyring was opened from outside, not through the menu's entry. No
        // reload and no opening follows, so the channel can come into the row only because the
        // menu follows the keychain.
        QTRY_COMPARE(channels(), QStringList { u"ListenBrainz"_s });
    }

    void theTitleRowShowsTheCoverOnceLoaded()
    {
        MenuHarness h;
        QImage cover(16, 16, QImage::Format_RGB32);
        cover.fill(Qt::red);
        QList<QUrl> asked;
        // Notes each address before answering, so that a repeated request would show, for a failed
        // cover as well as for a loaded one.
        h.loadArtwork = [&](QUrl url) {
            asked << url;
            return coverOrFailure(cover, url);
        };
        TrackWithContext withCover = listen(8, u"Flim"_s, u"Aphex Twin"_s);
        withCover.track.artworkURL = QUrl(u"https://covers.example/flim.jpg"_s);
        TrackWithContext missing = listen(9, u"Alberto Balsalm"_s, u"Aphex Twin"_s);
        missing.track.artworkURL = QUrl(u"https://covers.example/missing.jpg"_s);
        h.tracks = { withCover, missing, listen(10, u"Girl/Boy Song"_s, u"Aphex Twin"_s) };
        MenuBarMenu &menu = h.make();
        h.open();
        // Icons are compared as drawn at 16 pixels. The centre pixel, 8 by 8, is enough to tell
        // the red cover from the note symbol.
        const auto image = [](const QIcon &icon) { return icon.pixmap(16).toImage(); };
        const QImage note = image(TrackMenuItem::symbol(u"music.note"_s));
        // Three rows, three cases: the cover that came, the load that failed and the track without
        // an address. The last two must both show the note, and a failure must not cost the row
        // its place.
        QCOMPARE(image(menu.menu()->actions().at(3)->icon()).pixelColor(8, 8), QColor(Qt::red));
        QCOMPARE(image(menu.menu()->actions().at(4)->icon()), note);
        QCOMPARE(image(menu.menu()->actions().at(5)->icon()), note);
        QCOMPARE(std::count_if(menu.menu()->actions().cbegin(), menu.menu()->actions().cend(),
                     [](const QAction *action) { return action->menu() != nullptr; }),
            3);

        // Rebuilt rows take the cover from memory: each address is asked for once.
        h.configuration.raise();
        QCOMPARE(image(menu.menu()->actions().at(3)->icon()).pixelColor(8, 8), QColor(Qt::red));
        // Two requests in total, also after the refill: the address that failed is not asked for
        // again either.
        QCOMPARE(asked, (QList<QUrl> { withCover.track.artworkURL.value(), missing.track.artworkURL.value() }));
    }

    void onlyTheListedRowsKeepTheirCoversAtTheDrawnSize()
    {
        MenuHarness h;
        // What a recognition service links to: 640 by 640.
        QImage cover(640, 640, QImage::Format_RGB32);
        cover.fill(Qt::red);
        h.loadArtwork = [&](QUrl url) { return coverOrFailure(cover, url); };
        MenuBarMenu &menu = h.make();
        h.open();
        // Closed before the listens pour in, so that rows come and go at once and a row that
        // leaves can give up its cover.
        h.close();

        QList<TrackWithContext> recognized;
        // A hundred listens arrive one at a time, the newest on top, and the list is cut to the
        // limit after each. Every one has its own cover address, so covers that were kept too long
        // would add up to a hundred.
        for (int n = 1; n <= 100; ++n) {
            TrackWithContext track = listen(n, u"Track %1"_s.arg(n), u"Artist"_s);
            track.track.artworkURL = QUrl(u"https://covers.example/%1.jpg"_s.arg(n));
            recognized.prepend(track);
            h.tracks = recognized.mid(0, MenuBarFeature::recentTrackLimit);
            h.notifications.post(NotificationName::trackRecognized(), QVariant::fromValue(track.listen.id));
            TestClock::drainPostedWork();
        }

        QCOMPARE(menu.covers().size(), qsizetype(10));
        for (const TrackWithContext &track : std::as_const(h.tracks))
            QVERIFY(!menu.covers().value(track.track.artworkURL.value()).isNull());
        // A menu draws its icons at its style's small icon size.
        const int side = menu.menu()->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu.menu());
        // In device pixels, as the covers are kept: a 16 pixel icon on a screen with a ratio of 2
        // needs 32 by 32.
        const QSize drawn = QSize(side, side) * menu.menu()->devicePixelRatio();
        // Makes sure that the drawn size differs from the original's 640, so that the next
        // comparison really tells a scaled cover from an unscaled one.
        QVERIFY(drawn.width() < 640);
        // One size in the icon and no other, which means that the full image is not kept beside
        // the small one.
        for (const QIcon &kept : menu.covers())
            QCOMPARE(kept.availableSizes(), QList<QSize> { drawn });
    }

    void aCoverGoesOnItsRowWithoutClosingAnOpenSubmenu()
    {
        MenuHarness h;
        QImage cover(640, 640, QImage::Format_RGB32);
        cover.fill(Qt::red);
        // The cover takes 2 seconds of the test clock, which leaves the row with the note symbol
        // until the submenu is open on the screen.
        h.loadArtwork = [&](QUrl) { return coverAfter(h.clock, 2s, cover); };
        TrackWithContext track = listen(11, u"Vordhosbn"_s, u"Aphex Twin"_s);
        track.track.artworkURL = QUrl(u"https://covers.example/vordhosbn.jpg"_s);
        h.tracks = { track };
        MenuBarMenu &menu = h.make();
        QMenu *top = menu.menu();
        top->popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(top));
        // The popup itself sent the signal that asks for a load, so open() is not used here. The
        // rows still appear although the menu is open, because this is the load that the opening
        // asked for.
        TestClock::drainPostedWork();
        QAction *row = top->actions().at(3);
        // A guarded pointer turns null when the menu is deleted, so the later check can tell a
        // submenu that survived from one that was replaced, without touching freed memory.
        const QPointer<QMenu> submenu = row->menu();
        QVERIFY(submenu);
        const QAction *like = submenu->actions().first();
        // Placed where a style would open it, beside its row and overlapping the menu's right edge
        // by 4 pixels.
        submenu->popup(top->mapToGlobal(QPoint(top->width() - 4, top->actionGeometry(row).top())));
        QVERIFY(QTest::qWaitForWindowExposed(submenu));

        h.clock->advance(2s);
        TestClock::drainPostedWork();

        QVERIFY(submenu);
        QVERIFY(submenu->isVisible());
        // The same action and the same first entry as before, now with a red icon: the cover was
        // set on the standing row instead of filling the row anew, which would have closed the
        // submenu under the pointer.
        QCOMPARE(top->actions().at(3), row);
        QCOMPARE(submenu->actions().first(), like);
        QCOMPARE(row->icon().pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::red));
        // Saving a picture does not create the folder it goes to, so that is done first.
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(top->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/tray_menu_cover.png")));
        submenu->hide();
        top->hide();
    }

    void atMostTenRows()
    {
        MenuHarness h;
        for (int n = 1; n <= 12; ++n)
            h.tracks << listen(n, u"Track %1"_s.arg(n), u"Artist"_s);
        // Nothing is opened or loaded here: the twelve listens are sent to the store directly,
        // past the persistence, so the cut to ten has to be made by the menu or the feature's own
        // state.
        MenuBarMenu &menu = h.make();
        // The store may hand over more than the feature asks for; ten rows are shown all the same.
        h.store->send(MenuBarFeature::RecentTracksLoaded { h.tracks, 1 });
        // Counts entries that have a submenu. On the top level those are the listens' rows; the
        // switch, the heading and the footer have none.
        int rows = 0;
        for (const QAction *action : menu.menu()->actions())
            rows += action->menu() ? 1 : 0;
        QCOMPARE(rows, 10);
    }

    void theNoAudioServerLinePicture()
    {
        MenuHarness h;
        h.listRichAndPlainListens();
        MenuBarMenu &menu = h.make();
        menu.setRecognitionStatus(true, false, true);
        QMenu *top = menu.menu();
        top->popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(top));
        TestClock::drainPostedWork();
        QAction *line = find(top, u"No audio server is running — listening resumes when it is back"_s);
        QVERIFY(line && !line->isEnabled());
        // The line is longer than the usual entries. Its rectangle has to be wider than the text
        // alone, or the menu would cut the message off.
        QVERIFY(top->actionGeometry(line).width() > top->fontMetrics().horizontalAdvance(line->text()));
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(top->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/tray_menu_no_audio_server.png")));
        top->hide();
    }

    void theOpenMenuPicture()
    {
        MenuHarness h;
        h.listRichAndPlainListens();
        h.tracks << listen(3, u"Hyperballad"_s, u"Björk"_s);
        MenuBarMenu &menu = h.make();
        menu.setRecognitionStatus(true, false);
        QMenu *top = menu.menu();
        top->popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(top));
        TestClock::drainPostedWork();
        QAction *row = top->actions().at(3);
        QVERIFY(row->menu());
        // Highlights the row as the pointer would, so that the picture shows which entry the open
        // submenu belongs to.
        top->setActiveAction(row);
        QMenu *submenu = row->menu();
        const QRect rowRect = top->actionGeometry(row);
        submenu->popup(top->mapToGlobal(QPoint(top->width() - 4, rowRect.top())));
        QVERIFY(QTest::qWaitForWindowExposed(submenu));

        // The smallest rectangle that holds both windows. Subtracting its top left corner from
        // each window's position turns screen positions into positions in the picture.
        const QRect both = top->geometry().united(submenu->geometry());
        QPixmap picture(both.size());
        picture.fill(Qt::white);
        {
            // The inner block ends the painter before the picture is saved; a pixmap should not be
            // read while a painter is still active on it.
            QPainter painter(&picture);
            painter.drawPixmap(top->geometry().topLeft() - both.topLeft(), top->grab());
            painter.drawPixmap(submenu->geometry().topLeft() - both.topLeft(), submenu->grab());
        }
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(picture.save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/tray_menu.png")));
        submenu->hide();
        top->hide();
    }
};

class MenuBarIconTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theIconFollowsRecognitionAndTheKeyOpensTheMenu()
    {
        QMenu menu;
        menu.addAction(u"Start listening"_s);
        auto sharedKeys = Settings::createInMemory();
        MenuBarIcon icon(&menu, *sharedKeys);
        // The cache key stands for an icon's contents, so a different key after setListening()
        // means that another icon was set, without comparing pixels.
        const qint64 off = icon.icon().cacheKey();
        QVERIFY(!icon.icon().isNull());
        icon.setListening(true);
        QVERIFY(icon.icon().cacheKey() != off);

        // The setting works both ways: turning it on opens the menu, and hiding the menu turns it
        // off again. Without the second half the value would stay true, and setting it to true
        // once more would be no change.
        sharedKeys->setValue(MenuBarIcon::isMenuBarMenuPresented(), true);
        QVERIFY(menu.isVisible());
        menu.hide();
        QCOMPARE(sharedKeys->value(MenuBarIcon::isMenuBarMenuPresented()), false);
    }

    // Qt places a popup by its size when it opens: one that grows while open (a listen or a
    // cover that arrives) must still end wholly on the screen.
    void theProgramsOwnMenuStaysOnTheScreenAsItGrows()
    {
        QMenu menu;
        menu.addAction(u"Start listening"_s);
        auto sharedKeys = Settings::createInMemory();
        MenuBarIcon icon(&menu, *sharedKeys);
        const QRect room = menu.screen()->availableGeometry();
        // Only 120 by 100 pixels are left towards the corner. The menu with its single entry is
        // placed within the screen; what is added next needs more room than that.
        menu.popup(QPoint(room.right() - 120, room.bottom() - 100));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QVERIFY(room.contains(menu.geometry()));

        QMenu *row = menu.addMenu(u"Windowlicker ◷ — Aphex Twin · 1999, a title as long as some are"_s);
        row->addAction(u"Like track"_s);
        for (int n = 0; n < 6; ++n)
            menu.addAction(u"Entry %1"_s.arg(n));
        // The menu takes its new size in a later turn of the event loop, so the position is tried
        // repeatedly. On failure the message gives position and size.
        QTRY_VERIFY2(room.contains(menu.geometry()),
            qPrintable(u"%1,%2 %3×%4"_s.arg(menu.x()).arg(menu.y()).arg(menu.width()).arg(menu.height())));
        // Confirms that the menu did outgrow the room it had: wider than 200 pixels, it would have
        // run over the edge from its first position.
        QVERIFY(menu.width() > 200);
        menu.hide();
    }

    void comingOnScreenHandsTheOpenerItsActions()
    {
        QMenu menu;
        auto sharedKeys = Settings::createInMemory();
        MainWindowOpener opener(*sharedKeys, std::make_shared<TestClock>());
        opener.activateApplication = [](QWidget *) {};
        QStringList opened;
        MenuBarIcon icon(&menu, *sharedKeys, &opener,
            { .openWindow = [&](const QString &identifier) { opened << identifier; },
                .openSettings = [&] { opened << u"settings"_s; } });
        // Making the icon hands nothing over yet; the opener gets its two functions when the icon
        // comes on the screen. Before show() a request to the opener would have nowhere to go.
        QVERIFY(!opener.openWindow);
        icon.show();
        opener.show();
        opener.showSettings();
        QCOMPARE(opened, (QStringList { u"main"_s, u"settings"_s }));
    }

    // The welcome window's "Open Menu" where the panel draws the menu, or under Wayland: the
    // program's menu as a popup of the welcome window, under the button, each time.
    void openMenuPopsUpUnderTheButton()
    {
        QMenu menu;
        menu.addAction(u"Start listening"_s);
        auto sharedKeys = Settings::createInMemory();
        // A connection under a name that was never opened is not connected, and no X11 display is
        // given either, so the icon has no tray to rely on and the menu has to be shown by the
        // program itself.
        MenuBarIcon icon(&menu, *sharedKeys, nullptr, {},
            SystemTray::Options { .bus = QDBusConnection(u"no bus"_s), .x11Display = {}, .id = u"tunestead"_s });
        QWidget window;
        window.setGeometry(60, 40, 500, 300);
        auto *button = new QPushButton(u"Open Menu"_s, &window);
        button->setGeometry(150, 200, 120, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A panel opened its copy and never said it closed it (waybar): the click closed it.
        Q_EMIT menu.aboutToShow();
        // The setting already says that the menu is open, though nothing is on the screen. A check
        // for "already presented" would therefore keep the button from doing anything the first
        // time.
        QVERIFY(sharedKeys->value(MenuBarIcon::isMenuBarMenuPresented()));
        for (int opening = 1; opening <= 2; ++opening) {
            icon.openMenuUnder(button);
            QVERIFY(menu.isVisible());
            // The lower left corner of the button in screen coordinates: 30 pixels below its top,
            // the button's height.
            QCOMPARE(menu.pos(), button->mapToGlobal(QPoint(0, button->height())));
            // Under Wayland a popup is placed relative to the window it belongs to, so the
            // position alone is not enough: the welcome window has to be the menu's parent on the
            // screen.
            QCOMPARE(menu.windowHandle()->transientParent(), window.windowHandle());
            QVERIFY(sharedKeys->value(MenuBarIcon::isMenuBarMenuPresented()));
            menu.hide();
        }
    }
};

class RecognitionSetupHintTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void whatTheServiceStillNeeds_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("hint");
        using Keys = RecognitionServiceSettings;
        QTest::newRow("AudD without token")
            << Keys::auddServiceName() << QString() << QStringList {} << u"Add your AudD API token in Settings…"_s;
        // A token of two spaces is stored but counts as missing, so the hint is the same as with
        // no token at all.
        QTest::newRow("AudD with a blank token")
            << Keys::auddServiceName() << QString() << QStringList { Keys::auddTokenAccount() + u"=  "_s }
            << u"Add your AudD API token in Settings…"_s;
        QTest::newRow("AudD ready") << Keys::auddServiceName() << QString()
                                    << QStringList { Keys::auddTokenAccount() + u"=token"_s } << QString();
        // Key and secret are there and only the host is missing, yet the text names all three:
        // there is one hint for the service, not one for each field.
        QTest::newRow("ACRCloud without host")
            << Keys::acrcloudServiceName() << QString()
            << QStringList { Keys::acrAccessKeyAccount() + u"=key"_s, Keys::acrSecretAccount() + u"=secret"_s }
            << u"Add your ACRCloud host, access key and secret in Settings…"_s;
        QTest::newRow("ACRCloud without secret") << Keys::acrcloudServiceName() << u"identify-eu-west-1.acrcloud.com"_s
                                                 << QStringList { Keys::acrAccessKeyAccount() + u"=key"_s }
                                                 << u"Add your ACRCloud host, access key and secret in Settings…"_s;
        QTest::newRow("ACRCloud ready") << Keys::acrcloudServiceName() << u"identify-eu-west-1.acrcloud.com"_s
                                        << QStringList { Keys::acrAccessKeyAccount() + u"=key"_s,
                                               Keys::acrSecretAccount() + u"=secret"_s }
                                        << QString();
        // A stored name that no service answers to gives a hint of its own, since asking for
        // credentials would not help.
        QTest::newRow("an unknown service")
            << u"shazam"_s << QString() << QStringList {} << u"Choose a recognition service in Settings…"_s;
    }

    void whatTheServiceStillNeeds()
    {
        QFETCH(QString, service);
        QFETCH(QString, host);
        QFETCH(QStringList, stored);
        QFETCH(QString, hint);
        auto settings = Settings::createInMemory();
        settings->setValue(RecognitionServiceSettings::recognitionService(), service);
        settings->setValue(RecognitionServiceSettings::acrcloudHost(), host);
        MemoryKeychainStore keychain;
        for (const QString &item : stored) {
            // An item is written "account=value". The split needs exactly one "=": without it
            // there is no second part to read, and with another one the value would be cut short.
            const QStringList parts = item.split(u'=');
            waitForTask(keychain.set(RecognitionServiceSettings::keychainService(), parts.at(0), parts.at(1)));
        }
        // A table of QString columns cannot hold "no hint", so an empty text stands for it and is
        // turned into an empty optional here.
        const std::optional<QString> expected = hint.isEmpty() ? std::nullopt : std::optional<QString>(hint);
        QCOMPARE(SampleIdentifier::missingSetup(*settings, keychain), expected);
    }
};


// The tray on a panel that draws the exported menu itself: the test is the panel, on a bus of
// its own, and clicks by the ids the menu gave it.
class TrayOnAPanelTest : public QObject
{
    Q_OBJECT

    struct Panel
    {
        Panel()
        {
            // Failures in this constructor and in make() end the run. A QVERIFY would merely leave
            // the function, and the test would go on with half a panel.
            const QString failure = bus.start();
            if (!failure.isEmpty())
                qFatal("%s", qPrintable(failure));
            // The program gets a connection of its own to the private bus, apart from the
            // watcher's, so that calls between the two really travel over the bus as they do
            // between a program and a panel.
            program = QDBusConnection::connectToBus(bus.address(), u"menu-bar-test-program"_s);
            watcher = std::make_unique<FakeStatusNotifierWatcher>(bus.address());
        }
        ~Panel()
        {
            // The icon goes first, as it uses the program's connection, then the watcher, and the
            // connection is closed last, by the name it was opened under.
            icon.reset();
            watcher.reset();
            QDBusConnection::disconnectFromBus(program.name());
        }

        // The menu of the harness with its icon, registered with the panel's watcher.
        MenuBarIcon &make(MenuHarness &h)
        {
            // The watcher takes its name before the icon is shown, so the item finds a panel to
            // register with.
            if (!watcher->start())
                qFatal("the watcher could not take its name");
            h.make();
            icon = std::make_unique<MenuBarIcon>(h.menu->menu(), *sharedKeys, nullptr, MenuBarIcon::OpenActions {},
                SystemTray::Options { .bus = program, .x11Display = {}, .id = u"tunestead"_s });
            connect(icon.get(), &MenuBarIcon::windowRequested, icon.get(), [&h] { h.calls << u"show window"_s; });
            icon->show();
            // Registering takes several messages over the bus, in real time and not on the test
            // clock. The tests that follow call the item straight away and need it to be there.
            if (!QTest::qWaitFor([this] { return icon->hasTray(); }, 10000))
                qFatal("the item did not come");
            return *icon;
        }

        // Whether the program shows anything of its own: a popup or a window.
        static QStringList ownWindows()
        {
            // Collects class names instead of a mere yes or no, so that a failing comparison with
            // the empty list says what was shown.
            QStringList shown;
            for (const QWidget *window : QApplication::topLevelWidgets()) {
                if (window->isVisible())
                    shown << QString::fromLatin1(window->metaObject()->className());
            }
            return shown;
        }

        void event(int id, const QString &name)
        {
            // The arguments of the menu protocol's `Event` call: the entry's id, the event's name,
            // data wrapped as a D-Bus variant, and an unsigned timestamp. The wrapping and the
            // `0u` matter, because D-Bus checks the types of a call's arguments. Id 0 is the menu
            // itself.
            watcher->callMenu(u"Event"_s, { id, name, QVariant::fromValue(QDBusVariant(QVariant(0))), 0u });
        }

        PrivateSessionBus bus;
        // A connection object cannot be made without a name, so this one starts out unconnected
        // and is replaced in the constructor once the bus is running.
        QDBusConnection program { QString() };
        std::unique_ptr<FakeStatusNotifierWatcher> watcher;
        std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
        std::unique_ptr<MenuBarIcon> icon;
    };

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void aRightClickOpensOnlyThePanelsMenu()
    {
        Panel panel;
        MenuHarness h;
        h.tracks = { listen(2, u"Teardrop"_s, u"Massive Attack"_s) };
        MenuBarIcon &icon = panel.make(h);
        QCOMPARE(icon.tray()->kind(), SystemTray::Kind::statusNotifierItem);
        QCOMPARE(panel.watcher->itemProperty(u"ItemIsMenu"_s).toBool(), true);

        // What a panel does on a right click: open, read, show.
        panel.watcher->aboutToShow();
        panel.event(0, u"opened"_s);
        TestClock::drainPostedWork();
        // The panel's "opened" has the same effect as the program's own menu coming on the screen:
        // the setting follows although the program shows no window.
        QVERIFY(panel.sharedKeys->value(MenuBarIcon::isMenuBarMenuPresented()));
        QCOMPARE(Panel::ownWindows(), QStringList {});
        // A heading with its text, and the rest as the menu has it.
        QCOMPARE(layoutLines(panel.watcher->layout()),
            QStringList({ u"Start listening"_s, u"—"_s, u"[Recent Tracks]"_s, u"Teardrop — Massive Attack ›"_s,
                u"  Like track"_s, u"  Forget track ›"_s, u"    Yes, forget it"_s, u"  —"_s,
                u"  [Recognized: 12/16/26 7:02 AM]"_s, u"—"_s, u"Settings…"_s, u"Show window"_s, u"—"_s,
                u"Quit Tunestead"_s }));
        // A panel that asks the program to draw the menu gets nothing floating either.
        panel.watcher->callItem(u"ContextMenu"_s, { 10, 10 });
        TestClock::drainPostedWork();
        QCOMPARE(Panel::ownWindows(), QStringList {});
        // The event for the root, id 0, counts as the menu's closing and takes the setting back.
        panel.event(0, u"closed"_s);
        QVERIFY(!panel.sharedKeys->value(MenuBarIcon::isMenuBarMenuPresented()));
    }

    void aLeftClickThatOpensNoMenuBringsTheMainWindow()
    {
        Panel panel;
        MenuHarness h;
        panel.make(h);
        panel.watcher->callItem(u"Activate"_s, { 10, 10 });
        // The icon asks for the window through a signal, which Panel::make() records as "show
        // window"; the footer's entry records the same words but is not involved here.
        QTRY_COMPARE(h.calls, QStringList { u"show window"_s });
        TestClock::drainPostedWork();
        QCOMPARE(Panel::ownWindows(), QStringList {});
    }

    // GNOME's AppIndicator and Plasma hand over a token before each click: under Wayland the
    // window that click brings up takes the focus with it, once.
    void thePanelsTokenGoesWithTheWindowItsClickBringsUp()
    {
        Panel panel;
        MenuHarness h;
        QVERIFY(panel.watcher->start());
        // Does not use Panel::make(), because the icon needs an opener and recording open actions
        // here, which that function leaves empty.
        h.make();
        MainWindowOpener opener(*panel.sharedKeys, h.clock);
        opener.desktop.platformName = [] { return u"wayland"_s; };
        opener.desktop.isActive = [](const QWidget *) { return true; };
        opener.activateApplication = [](QWidget *) {};
        QStringList opened;
        // Reads the token from the environment at the very moment a window is opened, since that
        // is when the window would use it. An unset variable gives an empty text, hence the
        // trailing space in the last expectation.
        const auto record = [&opened](const QString &window) {
            opened << window + u' ' + QString::fromLatin1(qgetenv("XDG_ACTIVATION_TOKEN"));
        };
        panel.icon = std::make_unique<MenuBarIcon>(h.menu->menu(), *panel.sharedKeys, &opener,
            MenuBarIcon::OpenActions { .openWindow = record, .openSettings = [&record] { record(u"settings"_s); } },
            SystemTray::Options { .bus = panel.program, .x11Display = {}, .id = u"tunestead"_s });
        // What the program does with a left click and with the menu's two window entries.
        connect(panel.icon.get(), &MenuBarIcon::windowRequested, &opener, [&opener] { opener.show(); });
        // The harness's own commands only record. These connections add what the program does with
        // the two entries, so a click from the panel goes on to the opener.
        for (QAction *entry : h.menu->menu()->actions()) {
            if (entry->text() == u"Show window"_s)
                connect(entry, &QAction::triggered, &opener, [&opener] { opener.show(); });
            else if (entry->text() == u"Settings…"_s)
                connect(entry, &QAction::triggered, &opener, [&opener] { opener.showSettings(); });
        }
        panel.icon->show();
        QTRY_VERIFY_WITH_TIMEOUT(panel.icon->hasTray(), 10000);
        const DBusMenuLayout layout = panel.watcher->layout();

        const auto provide = [&panel](const QString &token) {
            const QDBusMessage answer = panel.watcher->callItem(u"ProvideXdgActivationToken"_s, { token });
            QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
        };
        // The token comes before the click it belongs to, as a separate call. The number in it
        // lets the test see that a window got the token of its own click and not an earlier one.
        provide(u"panel-token-1"_s);
        panel.watcher->callItem(u"Activate"_s, { 10, 10 });
        QTRY_COMPARE(opened, QStringList { u"main panel-token-1"_s });
        provide(u"panel-token-2"_s);
        QVERIFY(panel.watcher->click(entryID(layout, u"Show window"_s)));
        QTRY_COMPARE(opened.size(), 2);
        QCOMPARE(opened.last(), u"main panel-token-2"_s);
        provide(u"panel-token-3"_s);
        QVERIFY(panel.watcher->click(entryID(layout, u"Settings…"_s)));
        QTRY_COMPARE(opened.size(), 3);
        QCOMPARE(opened.last(), u"settings panel-token-3"_s);
        // A click the panel gave no token of its own: the spent one is not used again.
        QVERIFY(panel.watcher->click(entryID(layout, u"Show window"_s)));
        QTRY_COMPARE(opened.size(), 4);
        QCOMPARE(opened.last(), u"main "_s);
        // The variable has to be gone and not just unused: a process the program starts would
        // inherit it.
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
        // Moves the clock past the opener's delay, so that what it still waits for comes due while
        // the opener exists.
        h.clock->advance(MainWindowOpener::attentionDelay);
    }

    void everyEntryRunsByTheIdsThePanelWasGiven()
    {
        Panel panel;
        MenuHarness h;
        h.tracks = { listen(2, u"Teardrop"_s, u"Massive Attack"_s) };
        MenuBarIcon &icon = panel.make(h);
        MenuBarMenu &menu = *h.menu;
        // The switch follows the service, as the tray's owner passes it on.
        h.calls.clear();
        // Clicks by the id from the given layout and waits until something was recorded. `calls`
        // has to be empty beforehand, or the wait would end at once on an older entry.
        const auto clickAndRecord = [&](const DBusMenuLayout &layout, const QString &label) {
            const int id = entryID(layout, label);
            QVERIFY2(id > 0, qPrintable(label));
            QVERIFY(panel.watcher->click(id));
            QTRY_VERIFY(!h.calls.isEmpty());
            TestClock::drainPostedWork();
        };

        panel.watcher->aboutToShow();
        TestClock::drainPostedWork();
        // Created after the first opening, so it counts later announcements only and the first
        // filling of the menu does not disturb the zero expected below.
        QSignalSpy layouts(icon.tray()->statusNotifierItem()->menuExporter(), &DBusMenuExporter::layoutUpdated);
        const DBusMenuLayout layout = panel.watcher->layout();
        // Opened again with the same listens: nothing changed, and the ids the panel holds stand.
        QVERIFY(!panel.watcher->aboutToShow());
        TestClock::drainPostedWork();
        QVERIFY(!panel.watcher->aboutToShow(entryID(layout, u"Teardrop — Massive Attack"_s)));
        TestClock::drainPostedWork();
        // Each opening of the menu read the list; a submenu's reads nothing.
        QCOMPARE(h.loads, 2);
        QCOMPARE(layouts.size(), 0);

        clickAndRecord(layout, u"Start listening"_s);
        QCOMPARE(h.calls, QStringList { u"start"_s });
        // The fake command records the click but changes nothing, so the new status has to be
        // passed in by hand, as the tray's owner would do it.
        menu.setRecognitionStatus(true, false);
        h.calls.clear();
        // The switch's text changed in place: same entry, same id.
        QTRY_COMPARE(layoutLines(panel.watcher->layout()).first(), u"Stop listening"_s);
        QCOMPARE(entryID(panel.watcher->layout(), u"Stop listening"_s), entryID(layout, u"Start listening"_s));
        // Uses the id that the first layout gave for "Start listening". It now belongs to the same
        // entry under its new text, so the click stops: what happens follows the present state and
        // not the words the panel first read.
        QVERIFY(panel.watcher->click(entryID(layout, u"Start listening"_s)));
        QTRY_COMPARE(h.calls, QStringList { u"stop"_s });
        h.calls.clear();
        for (const auto &[label, call] : { std::pair { u"Settings…"_s, u"settings"_s },
                 std::pair { u"Show window"_s, u"show window"_s }, std::pair { u"Like track"_s, u"like Teardrop"_s },
                 std::pair { u"Yes, forget it"_s, u"forget Teardrop"_s } }) {
            // Looks the ids up in the layout read at the start, although commands and reloads have
            // happened since. The ids have to stay good as long as the entries stand.
            clickAndRecord(layout, label);
            QCOMPARE(h.calls, QStringList { call });
            h.calls.clear();
        }
        QCOMPARE(Panel::ownWindows(), QStringList {});
    }

    // A song that arrives while the panel's menu is open, a track's submenu open under the
    // pointer, leaves the rows where they are (a panel rebuilds a menu whose rows change, and the
    // open submenu with it); they change once the panel says the menu closed, or, from a panel
    // that never says so, after the hold's limit.
    void aNewSongWaitsWhileThePanelsMenuIsOpen_data()
    {
        QTest::addColumn<bool>("saysClosed");
        QTest::newRow("the panel says the menu closed") << true;
        QTest::newRow("a panel that never says so") << false;
    }
    void aNewSongWaitsWhileThePanelsMenuIsOpen()
    {
        QFETCH(bool, saysClosed);
        Panel panel;
        MenuHarness h;
        const TrackWithContext teardrop = listen(2, u"Teardrop"_s, u"Massive Attack"_s);
        h.tracks = { teardrop };
        MenuBarIcon &icon = panel.make(h);
        panel.watcher->aboutToShow();
        panel.event(0, u"opened"_s);
        TestClock::drainPostedWork();
        const int row = entryID(panel.watcher->layout(), u"Teardrop — Massive Attack"_s);
        QVERIFY(row > 0);
        panel.watcher->aboutToShow(row);
        panel.event(row, u"opened"_s);
        TestClock::drainPostedWork();
        QSignalSpy layouts(icon.tray()->statusNotifierItem()->menuExporter(), &DBusMenuExporter::layoutUpdated);
        const QStringList shown = layoutLines(panel.watcher->layout());

        // The new song goes on top, so the row the panel has open would move down by one if it
        // were not held.
        h.tracks = { listen(3, u"Hallelujah"_s, u"Jeff Buckley"_s), teardrop };
        h.notifications.post(NotificationName::trackRecognized(), QVariant::fromValue(QUuid()));
        TestClock::drainPostedWork();
        // The notification and then the regular refresh both bring the new list. Neither may
        // change the rows while the menu is open, nor give the open row another id.
        h.clock->advance(MenuBarMenu::fallbackRefreshInterval);
        TestClock::drainPostedWork();
        QCOMPARE(layoutLines(panel.watcher->layout()), shown);
        QCOMPARE(entryID(panel.watcher->layout(), u"Teardrop — Massive Attack"_s), row);
        // The signal's second argument is the id of the entry whose children changed. 0 is the
        // root, which would make the panel rebuild the whole menu and close the submenu; changes
        // announced for other entries are allowed.
        for (const QList<QVariant> &signal : std::as_const(layouts))
            QVERIFY2(signal.at(1).toInt() != 0, "the panel was told the whole menu changed");

        if (saysClosed) {
            panel.event(row, u"closed"_s);
            panel.event(0, u"closed"_s);
        } else {
            // The refresh that comes once the limit has passed since the song came.
            for (auto waited = MenuBarMenu::fallbackRefreshInterval; waited < MenuBarMenu::rowHoldLimit;
                 waited += MenuBarMenu::fallbackRefreshInterval) {
                QCOMPARE(layoutLines(panel.watcher->layout()), shown);
                h.clock->advance(MenuBarMenu::fallbackRefreshInterval);
                TestClock::drainPostedWork();
            }
        }
        TestClock::drainPostedWork();
        QTRY_COMPARE(layoutLines(panel.watcher->layout()).mid(2, 2),
            (QStringList { u"[Recent Tracks]"_s, u"Hallelujah — Jeff Buckley ›"_s }));
        // The row has moved from first to second place and keeps its id, so a panel can still
        // address it.
        QCOMPARE(entryID(panel.watcher->layout(), u"Teardrop — Massive Attack"_s), row);
    }

    // GNOME reads the description again at every new icon; screen readers say it.
    void theIconSaysWhetherItListens_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("text");
        QTest::newRow("listening") << true << u"Tunestead — listening"_s;
        QTest::newRow("not listening") << false << u"Tunestead — not listening"_s;
    }

    void theIconSaysWhetherItListens()
    {
        QFETCH(bool, listening);
        QFETCH(QString, text);
        Panel panel;
        MenuHarness h;
        MenuBarIcon &icon = panel.make(h);
        // Sets the opposite first, so that the second call is a real change whatever state the
        // icon started in, and the description has to follow it.
        icon.setListening(!listening);
        icon.setListening(listening);
        QCOMPARE(panel.watcher->itemProperty(u"IconAccessibleDesc"_s).toString(), text);
        // The tooltip is a structure on the bus and arrives as a raw argument, which has to be
        // read into its type before the title can be compared.
        DBusToolTip toolTip;
        panel.watcher->itemProperty(u"ToolTip"_s).value<QDBusArgument>() >> toolTip;
        QCOMPARE(toolTip.title, text);
        QCOMPARE(panel.watcher->itemProperty(u"Title"_s).toString(), u"Tunestead"_s);
    }

    // Plasma keeps a copy of each submenu and reads one again only when told it changed: after a
    // like, a publication and a forget its copy is true, and each entry works by the id it holds.
    void aPanelsCopyOfTheSubmenusStaysTrue()
    {
        Panel panel;
        MenuHarness h;
        TrackWithContext teardrop = listen(2, u"Teardrop"_s, u"Massive Attack"_s);
        const TrackWithContext xtal = listen(1, u"Xtal"_s, u"Aphex Twin"_s);
        h.tracks = { teardrop, xtal };
        h.groups.insert(teardrop.listen.id, h.everyKindOfChannel());
        panel.make(h);
        CachingPanel copy(*panel.watcher);
        copy.open();
        const int rowID = copy.idOf(u"Teardrop — Massive Attack"_s);
        const int xtalID = copy.idOf(u"Xtal — Aphex Twin"_s);
        copy.open(rowID);
        const int likeID = copy.idOf(u"Like track"_s, rowID);
        const int forgetID = copy.idOf(u"Forget track"_s, rowID);
        const int lastFMID = copy.idOf(u"Last.fm"_s, rowID);
        copy.open(forgetID);
        copy.open(lastFMID);
        const int confirmID = copy.idOf(u"Yes, forget it"_s, forgetID);
        const int openID = copy.idOf(u"Open track"_s, lastFMID);
        QVERIFY(rowID > 0 && xtalID > 0 && likeID > 0 && confirmID > 0 && openID > 0);
        h.calls.clear();

        // Liked: the store now has the like.
        teardrop.sentiment = TrackSentiment { teardrop.track.id, SentimentValue::liked, utc(2026, 12, 16, 7, 30) };
        // The store's answer is changed before the click, because the command leads to a reload,
        // and that reload has to find the like already there.
        h.tracks = { teardrop, xtal };
        QVERIFY(copy.click(likeID));
        QTRY_COMPARE(h.calls, QStringList { u"like Teardrop"_s });
        copy.settle();
        copy.open();
        copy.open(rowID);
        const QStringList liked = copy.lines(rowID);
        QCOMPARE(liked.first(), u"Unlike track"_s);
        QCOMPARE(liked.last(), u"[♥ Liked!]"_s);
        // The entry changed its words from "Like track" to "Unlike track" and kept its id, so a
        // click on the panel's older copy still hits the right entry.
        QCOMPARE(copy.idOf(u"Unlike track"_s, rowID), likeID);
        QCOMPARE(copy.idOf(u"Forget track"_s, rowID), forgetID);

        // Published while the submenu is open: the open copy shows it without being opened again.
        ChannelPublication published;
        published.listenID = teardrop.listen.id;
        published.channelID = ChannelInstanceID(u"lastfm"_s);
        published.publishedAt = utc(2026, 12, 16, 7, 31);
        teardrop.publications = { published };
        h.tracks = { teardrop, xtal };
        h.notifications.post(NotificationName::channelPublicationStored(), QVariant::fromValue(QUuid()));
        TestClock::drainPostedWork();
        copy.settle();
        // The last four lines of the submenu. "Scrobbled to…" and the channel's line came in
        // between the time and the like, so the like moved down without the panel opening the
        // submenu again.
        QCOMPARE(copy.lines(rowID).mid(copy.lines(rowID).size() - 4),
            (QStringList { u"[Recognized: 12/16/26 7:02 AM]"_s, u"[Scrobbled to…]"_s,
                u"[• Last.fm: 12/16/26 7:31 AM]"_s, u"[♥ Liked!]"_s }));

        // Every entry the copy holds still works by its id.
        h.calls.clear();
        // The id once read as "Like track" now takes the like back, while the link's id in the
        // nested submenu does what it did before.
        for (const auto &[id, call] : { std::pair { likeID, u"unlike Teardrop"_s }, std::pair { openID, u"open"_s } }) {
            QVERIFY(copy.click(id));
            QTRY_COMPARE(h.calls, QStringList { call });
            TestClock::drainPostedWork();
            h.calls.clear();
        }

        // Forgotten: the row goes, the one that stays keeps its id and its entries.
        h.tracks = { xtal };
        QVERIFY(copy.click(confirmID));
        QTRY_COMPARE(h.calls, QStringList { u"forget Teardrop"_s });
        TestClock::drainPostedWork();
        copy.settle();
        // A new opening asks for a load of its own, and rows held back while the menu was open
        // show with it, so by now the forgotten row must be gone from the panel's copy.
        copy.open();
        QCOMPARE(copy.idOf(u"Teardrop — Massive Attack"_s), -1);
        QCOMPARE(copy.idOf(u"Xtal — Aphex Twin"_s), xtalID);
        copy.open(xtalID);
        h.calls.clear();
        QVERIFY(copy.click(copy.idOf(u"Like track"_s, xtalID)));
        QTRY_COMPARE(h.calls, QStringList { u"like Xtal"_s });
    }

    // Plasma reads one level at a time and fills a submenu it never read only once it has opened,
    // placed at the size of an empty one, so near the screen's edge it grows off it: every submenu
    // is in its copy before it opens, and opening one reads nothing more.
    void aPanelHoldsEverySubmenuBeforeItOpens()
    {
        Panel panel;
        MenuHarness h;
        const TrackWithContext teardrop = listen(2, u"Teardrop"_s, u"Massive Attack"_s);
        h.tracks = { teardrop };
        h.groups.insert(teardrop.listen.id, h.everyKindOfChannel());
        panel.make(h);
        CachingPanel copy(*panel.watcher);
        copy.open();
        // Each read names the submenus it left out, one level further down each time.
        for (int level = 0; level < 3; ++level)
            copy.settle();
        const int rowID = copy.idOf(u"Teardrop — Massive Attack"_s);
        const int forgetID = copy.idOf(u"Forget track"_s, rowID);
        QVERIFY2(forgetID > 0, qPrintable(copy.lines().join(u'\n')));
        QVERIFY(copy.idOf(u"Yes, forget it"_s, forgetID) > 0);
        // Three levels down: the row, its "Last.fm" submenu and the entry in it. None of them has
        // been opened yet, so they are in the copy through the reads above alone.
        QVERIFY(copy.idOf(u"Open track"_s, copy.idOf(u"Last.fm"_s, rowID)) > 0);

        const qsizetype named = copy.announced.size();
        copy.open(rowID);
        copy.open(forgetID);
        // The number of announcements stays the same while two submenus open, which shows that the
        // opening itself brings no further change to read.
        QCOMPARE(copy.announced.size(), named);
        QVERIFY(copy.click(copy.idOf(u"Like track"_s, rowID)));
        QTRY_COMPARE(h.calls, QStringList { u"like Teardrop"_s });
    }

    // A panel names each entry of its menu by its `accessible-desc` (libdbusmenu-gtk, which XFCE's
    // and waybar's trays draw with) and keeps the last one it was given: every entry carries one,
    // what the user reads, without the signs the program draws beside the words; the pending
    // sign, which means something, is said in words.
    void aScreenReaderReadsTheEntriesWithoutTheSignsBesideTheirWords()
    {
        Panel panel;
        MenuHarness h;
        h.listRichAndPlainListens();
        panel.make(h);
        CachingPanel copy(*panel.watcher);
        copy.open();
        for (int level = 0; level < 3; ++level)
            copy.settle();

        QStringList marked;
        QStringList undescribed;
        // A std::function, because the reader calls itself for the entries below and a plain
        // lambda has no name to do so.
        std::function<void(const DBusMenuLayout &)> read = [&](const DBusMenuLayout &menu) {
            for (const DBusMenuLayout &entry : menu.children) {
                const QString name = entry.properties.value(u"accessible-desc"_s).toString();
                // Separators have nothing to say and are left out; an entry of another kind
                // without a description is collected by its label.
                if (name.isEmpty() && entry.properties.value(u"type"_s).toString() != u"separator"_s)
                    undescribed << entry.properties.value(u"label"_s).toString();
                // The heart and the pending sign both fall under Unicode's "other symbols", but
                // the bullet is classed as punctuation and has to be named by its code.
                if (std::any_of(name.cbegin(), name.cend(),
                        [](QChar c) { return c.category() == QChar::Symbol_Other || c == u'\u2022'; }))
                    marked << name;
                read(entry);
            }
        };
        read(panel.watcher->layout());
        QVERIFY2(marked.isEmpty(), qPrintable(marked.join(u'\n')));
        QVERIFY2(undescribed.isEmpty(), qPrintable(undescribed.join(u'\n')));

        const int pendingID = copy.idOf(u"Windowlicker ◷ — Aphex Twin · 1999"_s);
        QVERIFY2(pendingID > 0, qPrintable(copy.lines().join(u'\n')));
        // The sign "◷" becomes ", delivery pending" at the same place in the text; the rest of the
        // title is unchanged, year included.
        QCOMPARE(copy.entryProperty(pendingID, u"accessible-desc"_s).toString(),
            u"Windowlicker, delivery pending — Aphex Twin · 1999"_s);
        QCOMPARE(copy.entryProperty(copy.idOf(u"♥ Liked!"_s, pendingID), u"accessible-desc"_s).toString(), u"Liked!"_s);
        const int plainID = copy.idOf(u"Teardrop — Massive Attack"_s);
        QCOMPARE(copy.entryProperty(plainID, u"accessible-desc"_s).toString(), u"Teardrop — Massive Attack"_s);

        // Delivered: the sign goes from the row, and the copy the panel holds is told the words.
        TrackWithContext delivered = h.tracks.first();
        delivered.outboxEntries.first().status = OutboxStatus::completed;
        h.tracks = { delivered, h.tracks.at(1) };
        h.notifications.post(NotificationName::trackPublished(), QVariant::fromValue(QUuid()));
        TestClock::drainPostedWork();
        copy.settle();
        // The row is found under its new text with its old id, so the panel updates an entry it
        // knows. The description has to be sent along with the label, as a panel keeps the last
        // one it was given.
        QCOMPARE(copy.idOf(u"Windowlicker — Aphex Twin · 1999"_s), pendingID);
        QCOMPARE(copy.entryProperty(pendingID, u"accessible-desc"_s).toString(), u"Windowlicker — Aphex Twin · 1999"_s);
    }
};

// Makes each class known to the test runner; a class without its line here would compile and not
// run. The include that follows is needed because the Q_OBJECT classes are defined in a source
// file, so their generated code has to be compiled together with it.
TUNESTEAD_TEST(TrackMenuContentTest)
TUNESTEAD_TEST(MenuBarMenuTest)
TUNESTEAD_TEST(MenuBarIconTest)
TUNESTEAD_TEST(RecognitionSetupHintTest)
TUNESTEAD_TEST(TrayOnAPanelTest)
#include "menu_bar_menu_test.moc"
#include "platform/tray/moc_fake_status_notifier_watcher.cpp"
