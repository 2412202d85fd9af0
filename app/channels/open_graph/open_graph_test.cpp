/*
 * Checks page reading, the cutting of a page's head and the public-address guard. Some tests call
 * `parse`, `PageHead::of` or `isPublicAddress` directly; others run a fetch against a fake HTTP
 * server under a clock the test moves. A fetch meant to finish goes through `waitForTask`, while
 * one that must time out runs beside the test, which waits for a known state and then advances the
 * clock. The fake server is on loopback, so `init` and `cleanup` flip a global switch that lets
 * the guard reach it. The helpers for hostile pages share ownership of their state, so work a test
 * gives up on still has valid memory.
 */
#include "app/channels/open_graph/loopback_only_network.h"
#include "app/channels/open_graph/open_graph_reader.h"
#include "app/channels/open_graph/page_head.h"
#include "app/channels/open_graph/public_address_guard.h"
#include "kit/deps/dependencies.h"
#include "kit/http/http_error.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QHostAddress>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <thread>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

// The document title "B" differs from og:title "A", so a test can tell which one an answer came
// from. The two og:image values differ for the same reason: they show both order and which one
// counts as first.
const QByteArray kPage = QByteArrayLiteral(
    "<html><head><title>B</title><meta property=\"og:title\" content=\"A\">"
    "<meta property=\"og:image\" content=\"https://img.example/1.jpg\">"
    "<meta property=\"og:image\" content=\"https://img.example/2.jpg\"></head><body></body></html>");

/// Runs a task while the test moves the clock; `step` runs once the task waits.
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> task, const std::function<bool()> &waiting, const std::function<void()> &step)
{
    // The wrapper coroutine writes these two through references, and the waits below read them.
    bool done = false;
    std::exception_ptr error;
    // The inner task is a by-value parameter, so the coroutine's frame owns it while it is
    // suspended. The captures live in the `runner` object and not in that frame, so the lambda has
    // to stay a named local; called as a temporary, it would leave them dangling after the first
    // suspension.
    auto runner = [&](QCoro::Task<T> inner) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
        } catch (...) {
            // Stored, not rethrown, so the caller can ask for its type later with `throws`. The
            // value of a task that succeeds is dropped.
            error = std::current_exception();
        }
        // Reached after success and after failure alike, so the second wait ends in both cases.
        done = true;
    };
    // A QCoro task starts at once and runs to its first suspension; the event loop that `qWaitFor`
    // spins carries it on from there.
    QCoro::Task<void> running = runner(std::move(task));
    if (!QTest::qWaitFor(waiting, 5000))
        qWarning("the fetch never reached the point the test waits for");
    // Runs even when the wait above timed out, since that only logs a warning. The caller's check
    // of the returned error is what fails the test.
    step();
    if (!QTest::qWaitFor([&] { return done; }, 5000))
        qWarning("the fetch never ended");
    // Null means that the task succeeded or that it never ended; callers expecting a failure have
    // to reject null.
    return error;
}

// Tells whether `error` holds an `E` or a class derived from it. An exception_ptr doesn't expose
// its type, so the check rethrows it and lets the catch clauses sort it out.
template<typename E> bool throws(const std::exception_ptr &error)
{
    try {
        // Rethrowing a null pointer is undefined, so a null `error` skips the throw and falls
        // through to false.
        if (error)
            std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
    }
    return false;
}

// Reserves the full size first, so the appends need no regrowth: "<div>" 200,000 times is 5 *
// 200,000 = 1,000,000 bytes.
QByteArray repeated(const QByteArray &piece, int times)
{
    QByteArray result;
    result.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        result += piece;
    return result;
}

// In the hostile rows that expect a title, this stands before the flood of markup, so finding "A"
// shows that what precedes the cut is still read.
const QByteArray kTitleMeta = QByteArrayLiteral("<meta property=\"og:title\" content=\"A\">");

/// The longest a hostile page may take to read, under the sanitizer too. Without the limits the
/// parser took minutes for the nested page and then overflowed the stack.
constexpr int kHostilePageBoundMs = 20000;

/// Parses on a thread of its own, so a parse that runs away fails the test at the bound instead
/// of holding it; such a thread ends with the executable.
struct BoundedParse
{
    // Set last by the parsing thread. The atomic store and load make the plain fields below
    // visible, so they may be read only after this has been seen true.
    std::atomic_bool done { false };
    std::optional<OpenGraphResponse> page;
    // At most one of `page` and `refusal` is set, depending on whether `parse` returned or threw.
    std::optional<OpenGraphError::Kind> refusal;
};

// Returns after the parse ends or the time is up, whichever comes first. The result may therefore
// be unfinished, and `done` tells which.
std::shared_ptr<BoundedParse> parseWithin(const QByteArray &html, int milliseconds)
{
    auto run = std::make_shared<BoundedParse>();
    // Captures by value: the thread holds its own share of `run` and its own text, so it can go on
    // writing after this function and the test have returned. References would dangle there.
    std::thread([run, text = QString::fromUtf8(html)] {
        try {
            run->page = OpenGraphReader::parse(text);
        } catch (const OpenGraphError &error) {
            run->refusal = error.kind();
        }
        // Has to follow both assignments above; set earlier, it would let the waiting test read a
        // field still being written.
        run->done = true;
    }).detach();
    // The caller looks at `done`.
    const bool ended = QTest::qWaitFor([&] { return run->done.load(); }, milliseconds);
    Q_UNUSED(ended);
    return run;
}

/// A fetch that owns what it uses, so one the test gives up on cannot outlive its server or clock.
struct HostileFetch
{
    // Members are built in this order and destroyed in reverse. `reader` takes `clock` and
    // `network`, so both have to be declared before it.
    FakeHttpServer server;
    TestClock clock;
    LoopbackOnlyNetwork network;
    OpenGraphReader reader { clock, 60s, 60s, network.over() };
    std::optional<OpenGraphResponse> answer;
    // The text of the exception that ended the fetch, used for the failure message and to tell one
    // failure from another.
    QString failure;
    bool done = false;
};

// Takes the pointer by value so that the coroutine's frame keeps a share until the fetch ends,
// even when the test has already returned. A reference parameter would not extend that life.
QCoro::Task<void> fetchInto(std::shared_ptr<HostileFetch> f, QUrl url)
{
    try {
        f->answer = co_await f->reader.fetch(url);
    } catch (const std::exception &error) {
        f->failure = QString::fromUtf8(error.what());
    }
    // Set after the answer or the failure is in place, so a test that sees it can read either.
    f->done = true;
}

} // namespace

// Qt Test runs the private slots as tests, apart from `init`, `cleanup` and those ending in
// `_data`. A `_data` slot fills the table for the slot it is named after, which then runs once per
// row.
class OpenGraphTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test and each data row, so a test that turns the switch off doesn't affect
    // the next one.
    void init() { setLoopbackAllowedForTests(true); }
    // Runs after a failed test too, so the switch doesn't stay on for other tests in the same
    // executable.
    void cleanup() { setLoopbackAllowedForTests(false); }

    // Both titles are stored under their own keys; the preference for "og:title" is made only when
    // `title()` is asked.
    void titleComesFromOgTitleThenTheDocument()
    {
        const OpenGraphResponse both = OpenGraphReader::parse(QString::fromUtf8(kPage));
        QCOMPARE(both.source.value(u"og:title"_qs), QStringList { u"A"_qs });
        QCOMPARE(both.source.value(u"title"_qs), QStringList { u"B"_qs });
        QCOMPARE(both.title(), std::optional<QString>(u"A"_qs));

        const OpenGraphResponse titleOnly = OpenGraphReader::parse(u"<title>B</title>"_qs);
        QCOMPARE(titleOnly.title(), std::optional<QString>(u"B"_qs));
        // A page with no title gives no value at all, as opposed to an empty text.
        QCOMPARE(OpenGraphReader::parse(u"<p>nothing</p>"_qs).title(), std::optional<QString>());
    }

    // A meta element named "title" and the document title share one key. The document title
    // replaces the list, so "meta" is gone and not merely second.
    void metaNamedTitleIsReplacedByTheDocumentTitle()
    {
        const OpenGraphResponse page
            = OpenGraphReader::parse(u"<meta name=\"title\" content=\"meta\"><title>doc</title>"_qs);
        QCOMPARE(page.source.value(u"title"_qs), QStringList { u"doc"_qs });
    }

    void repeatedKeysKeepDocumentOrder()
    {
        const OpenGraphResponse page = OpenGraphReader::parse(QString::fromUtf8(kPage));
        QCOMPARE(page.values(u"og:image"_qs),
            std::optional<QStringList>({ u"https://img.example/1.jpg"_qs, u"https://img.example/2.jpg"_qs }));
        // The single-value accessor takes the first of the repeated values.
        QCOMPARE(page.image(), std::optional<QUrl>(QUrl(u"https://img.example/1.jpg"_qs)));
    }

    // The element is still recorded although it has neither a key nor a `content`: one entry, with
    // an empty text.
    void metaWithoutPropertyOrNameGoesUnderTheEmptyKey()
    {
        const OpenGraphResponse page = OpenGraphReader::parse(u"<meta charset=\"utf-8\">"_qs);
        QCOMPARE(page.source.value(QString()), QStringList { QString() });
    }

    // The whole text has to be a number. " 1200" and "1200px" give no value, where a lenient
    // conversion would read 1200 from both.
    void numbers_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<std::optional<double>>("expected");
        QTest::newRow("digits") << u"1200"_qs << std::optional<double>(1200);
        QTest::newRow("decimal") << u"1.5"_qs << std::optional<double>(1.5);
        QTest::newRow("leading space") << u" 1200"_qs << std::optional<double>();
        QTest::newRow("unit") << u"1200px"_qs << std::optional<double>();
        QTest::newRow("empty") << QString() << std::optional<double>();
    }

    void numbers()
    {
        QFETCH(QString, content);
        QFETCH(std::optional<double>, expected);
        const OpenGraphResponse page
            = OpenGraphReader::parse(u"<meta property=\"og:image:width\" content=\""_qs + content + u"\">"_qs);
        QCOMPARE(page.imageWidth(), expected);
    }

    void fetchReadsThePage()
    {
        FakeHttpServer server;
        server.route("GET", "/song").answer(FakeAnswer::withStatus(200, kPage, "text/html"));
        TestClock clock;
        const LoopbackOnlyNetwork reach;
        const OpenGraphReader reader(clock, 60s, 60s, reach.over());
        const OpenGraphResponse page = waitForTask(reader.fetch(server.url("/song")));
        QCOMPARE(page.title(), std::optional<QString>(u"A"_qs));
        // Exactly one connection, to the page itself, went through the test's network.
        QCOMPARE(reach.reached(), QList<QUrl>({ server.url("/song") }));
    }

    void fetchFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        // The body holds good metadata, so this row shows that the status alone makes the fetch
        // fail.
        QTest::newRow("404 with metadata") << 404 << kPage << int(OpenGraphError::Kind::fetchError);
        // The lone byte 0xE9 followed by "<" is not valid UTF-8, so the body can't be taken as
        // text although the status is 200.
        QTest::newRow("latin-1 page") << 200 << QByteArray("<title>Caf\xe9</title>")
                                      << int(OpenGraphError::Kind::invalidResponse);
    }

    void fetchFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        FakeHttpServer server;
        server.route("GET", "/page").answer(FakeAnswer::withStatus(status, body, "text/html"));
        TestClock clock;
        const LoopbackOnlyNetwork reach;
        const OpenGraphReader reader(clock, 60s, 60s, reach.over());
        try {
            waitForTask(reader.fetch(server.url("/page")));
            // `QFAIL` records the failure and returns from the slot. An exception of another type
            // isn't caught below and fails the test as well.
            QFAIL("the fetch succeeded");
        } catch (const OpenGraphError &error) {
            QCOMPARE(int(error.kind()), kind);
        }
    }

    void fetchGivesUpWhenTheServerStaysSilent()
    {
        FakeHttpServer server;
        server.route("GET", "/slow").answer(FakeAnswer::stalled());
        TestClock clock;
        const LoopbackOnlyNetwork reach;
        const OpenGraphReader reader(clock, 60s, 60s, reach.over());
        // The clock moves only after the server has counted the request, so the 60 seconds pass
        // while the fetch is waiting for its answer. The request time-out and the deadline are
        // both 60 seconds, so the test asks for an error without saying which of them caused it.
        const std::exception_ptr error = failureOf(
            reader.fetch(server.url("/slow")), [&] { return server.requestCount() == 1; },
            [&] { clock.advance(60s); });
        QVERIFY(error);
    }

    // The stream is one byte over the limit: 1,048,576 + 1 = 1,048,577. The failure arrives as the
    // session's `HttpError`, not as an `OpenGraphError`, so callers of `fetch` have to expect both
    // types.
    void pagesOverTheCapAreNotRead()
    {
        FakeHttpServer server;
        server.route("GET", "/huge").answer(FakeAnswer::streamed(OpenGraphReader::pageLimit + 1));
        TestClock clock;
        const LoopbackOnlyNetwork reach;
        const OpenGraphReader reader(clock, 60s, 60s, reach.over());
        try {
            waitForTask(reader.fetch(server.url("/huge")));
            QFAIL("the fetch succeeded");
        } catch (const HttpError &error) {
            QCOMPARE(error.urlError(), std::optional(UrlErrorCode::dataLengthExceedsMaximum));
        }
    }

    void hostilePagesAreReadWithinABound_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<bool>("hasTitle");
        const QByteArray head = "<html><head>" + kTitleMeta + "</head><body>";
        // The head is cut at "</head>", so none of the divs are copied into it.
        QTest::newRow("1 MB of nested div") << head + repeated("<div>", 200000) << true;
        QTest::newRow("100,000 unclosed tags") << kTitleMeta + repeated("<b><i>", 50000) << true;
        // The first tag is one that ends the head, so the head is cut at position 0 and there is
        // no title to find.
        QTest::newRow("100,000 unclosed a") << repeated("<a href=x>", 100000) << false;
        // A template may stay in the head, so this flood is stopped by the depth limit and not by
        // the kind of tag. At 10 bytes each the templates make 2,000,000 bytes, more than a fetch
        // would accept, but `parse` is called directly here.
        QTest::newRow("nested template in the head")
            << "<html><head>" + kTitleMeta + repeated("<template>", 200000) << true;
        // Builds " a0 a1 a2" and so on, so no two attributes share a name.
        QByteArray attributes;
        for (int i = 0; i < 100000; ++i)
            attributes += " a" + QByteArray::number(i);
        QTest::newRow("a tag of 100,000 attributes") << "<head>" + kTitleMeta + "<meta" + attributes + ">" << true;
        // "=" starts an attribute name here, so the quote is no value and the tag ends at ">".
        QTest::newRow("a quote that opens no value")
            << "<head>" + kTitleMeta + "<link =\">" + repeated("<div>", 200000) + "\">" << true;
    }

    void hostilePagesAreReadWithinABound()
    {
        QFETCH(QByteArray, html);
        QFETCH(bool, hasTitle);
        const std::shared_ptr<BoundedParse> run = parseWithin(html, kHostilePageBoundMs);
        // Has to come before `page` and `refusal` are looked at. On failure the slot returns while
        // the thread may still be parsing, which the shared `run` allows for.
        QVERIFY2(run->done, "no answer within the bound");
        // An answer, or a clean refusal.
        if (run->refusal)
            QCOMPARE(*run->refusal, OpenGraphError::Kind::parsingError);
        else
            QCOMPARE(run->page->title(), hasTitle ? std::optional<QString>(u"A"_qs) : std::nullopt);
    }

    void aFetchedHostilePageIsRead()
    {
        const auto f = std::make_shared<HostileFetch>();
        // 12 bytes of opening tags, 38 of meta, 13 of "</head><body>" and 1,000,000 of divs make
        // 1,000,063, below the page limit of 1,048,576. The page therefore gets past the size
        // check and is parsed.
        const QByteArray page = "<html><head>" + kTitleMeta + "</head><body>" + repeated("<div>", 200000);
        f->server.route("GET", "/deep").answer(FakeAnswer::withStatus(200, page, "text/html"));
        QCoro::Task<void> running = fetchInto(f, f->server.url("/deep"));
        // The bound is in real time. The test never advances its own clock, so the fetch's
        // deadline doesn't come into play.
        QVERIFY2(QTest::qWaitFor([&] { return f->done; }, kHostilePageBoundMs), "no answer within the bound");
        QVERIFY2(f->answer, qPrintable(f->failure));
        QCOMPARE(f->answer->title(), std::optional<QString>(u"A"_qs));
    }

    // The page is parsed on the thread pool, not on the GUI thread, and the parse counts towards
    // the fetch's deadline: with every pool thread taken, the fetch ends at its deadline.
    void aParseThatWaitsForTheThreadPoolEndsAtTheDeadline_data()
    {
        QTest::addColumn<int>("answeredAfterSeconds");
        QTest::newRow("the page comes at once") << 0;
        // The parse has only what the download left of the 60 seconds.
        QTest::newRow("the page comes after 40 seconds") << 40;
    }

    // Blocks every thread of the global pool, lets the page arrive, then moves the clock by what
    // is left of the 60 seconds. The fetch has to fail with the deadline's message, not hang and
    // not answer.
    void aParseThatWaitsForTheThreadPoolEndsAtTheDeadline()
    {
        QFETCH(int, answeredAfterSeconds);
        const std::chrono::seconds answeredAfter(answeredAfterSeconds);
        const auto f = std::make_shared<HostileFetch>();
        FakeAnswer answer = FakeAnswer::withStatus(200, kPage, "text/html");
        // Only the delayed row holds the answer back; with 0 seconds the server replies at once.
        answer.held = answeredAfter > 0s;
        f->server.route("GET", "/song").answer(answer);
        QThreadPool *pool = QThreadPool::globalInstance();
        // The pool's blockers refer to this local, so they have to finish before it is destroyed.
        // `giveBack` is declared later and is therefore run earlier.
        QSemaphore release;
        const int threads = pool->maxThreadCount();
        // Whatever the test's outcome, the pool is given back and the abandoned parse ends
        // before the test's clock and server go.
        const auto giveBack = qScopeGuard([&] {
            // One permit for each blocker; with fewer, some pool threads would stay blocked and
            // the wait below would time out.
            release.release(threads);
            if (!pool->waitForDone(kHostilePageBoundMs))
                qCritical("the thread pool did not finish");
            TestClock::drainPostedWork();
        });
        for (int i = 0; i < threads; ++i)
            pool->start([&release] { release.acquire(); });
        // The fetch may start only when all blockers are running, otherwise its parse could get a
        // free thread and succeed.
        QVERIFY(QTest::qWaitFor([&] { return pool->activeThreadCount() == threads; }, 5000));

        QCoro::Task<void> running = fetchInto(f, f->server.url("/song"));
        if (answer.held) {
            // A held request shows that the fetch is waiting for its answer, so the advance below
            // is counted as download time.
            QVERIFY(QTest::qWaitFor([&] { return f->server.heldCount() == 1; }, 5000));
            f->clock.advance(answeredAfter);
            f->server.release();
        }
        // Once the page has come, only the parse's own timer is left; what follows checks the rest.
        (void)QTest::qWaitFor(
            [&] { return f->done || (f->server.requestCount() == 1 && f->clock.sleeperCount() == 1); }, 5000);
        // A parse that ran on the GUI thread would have set an answer by now.
        QVERIFY2(!f->answer, "the page was read while every pool thread was taken");
        // Advances by the remainder: 60 - 0 = 60 seconds in the first row, 60 - 40 = 20 in the
        // second. If the parse got a fresh 60 seconds, the second row would not end here.
        f->clock.advance(60s - answeredAfter);
        QVERIFY2(QTest::qWaitFor([&] { return f->done; }, 5000), "the fetch did not end at its deadline");
        // Compares the text so that another failure, such as a request time-out, doesn't pass for
        // the parse's deadline.
        QCOMPARE(f->failure, u"reading the page ran past its deadline"_qs);
    }

    void theHeadIsReadAsTheParserReadsIt_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QString>("description");
        const QByteArray meta = "<meta property=\"og:description\" content=\"D\">";
        // The content of a script is text up to "</script>", so the "<div>" in it is no tag and
        // doesn't end the head.
        QTest::newRow("after a script that writes a tag")
            << "<head><script>document.write('<div>')</script>" + meta << u"D"_qs;
        // An img start tag would end the head. `PageHead::of` leaves the whole noscript element
        // out of its copy and goes on behind it, so the meta is kept.
        QTest::newRow("after a tracking image in noscript")
            << "<head><noscript><img src=\"https://t.example/p\"></noscript>" + meta << u"D"_qs;
        QTest::newRow("after a comment holding a tag") << "<head><!-- <div> -->" + meta << u"D"_qs;
        // Counting from the "<", "<!-->" has its dashes at 2 and ">" at 4, so it ends at 5. In
        // "<!--->" the pair at 2 is followed by another dash, the overlapping pair at 3 is
        // followed by ">", and it ends at 6.
        QTest::newRow("after comments that end at once") << "<head><!--><!--->" + meta << u"D"_qs;
        // The dashes are at 7 from the "<", past the four characters of the opening, so "--!>"
        // counts as an end and the comment stops at 11.
        QTest::newRow("after a comment ended by --!>") << "<head><!-- a --!>" + meta << u"D"_qs;
        // The search for the title's end passes over "</b>", because the name has to match.
        QTest::newRow("after a title holding a tag") << "<head><title>a <b>c</b></title>" + meta << u"D"_qs;
        // Inside a quoted value ">" doesn't end the tag; the tag reader leaves that state only at
        // the closing quote.
        QTest::newRow("a value holding markup")
            << QByteArray("<head><meta property=\"og:description\" content=\"x > <div> y\">") << u"x > <div> y"_qs;
        QTest::newRow("after a doctype and upper-case tags") << "<!DOCTYPE html><HTML><HEAD>" + meta << u"D"_qs;
        // `PageHead::of` doesn't stop at text: it looks for the next "<", so the meta is still in
        // the copy handed on.
        QTest::newRow("after text, which ends the head") << "<head>words " + meta << u"D"_qs;
    }

    void theHeadIsReadAsTheParserReadsIt()
    {
        QFETCH(QByteArray, html);
        QFETCH(QString, description);
        QCOMPARE(OpenGraphReader::parse(QString::fromUtf8(html)).description(), std::optional<QString>(description));
    }

    void theHeadEndsAtItsLimits_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("head");
        const QByteArray meta = "<meta name=x content=y>";
        // The cut falls at the "<" of the first template past the depth limit, so the extra eight
        // are left out.
        QTest::newRow("templates nest 32 deep") << repeated("<template>", PageHead::maxTemplateDepth + 8)
                                                << repeated("<template>", PageHead::maxTemplateDepth);
        // Each end tag lowers the count again, so 40 templates in a row never go deeper than one
        // and the page is kept whole.
        QTest::newRow("closed templates count no more")
            << repeated("<template></template>", 40) + meta << repeated("<template></template>", 40) + meta;
        // Each piece holds two pieces of markup, a comment and a meta, so the limit is used up
        // after half as many pieces. The expected value relies on `maxMarkup` being even.
        QTest::newRow("tags and comments")
            << repeated("<!---->" + meta, PageHead::maxMarkup) << repeated("<!---->" + meta, PageHead::maxMarkup / 2);
        QByteArray attributes;
        for (int i = 0; i < PageHead::maxAttributes; ++i)
            attributes += " a" + QByteArray::number(i);
        // Exactly the limit is still accepted, since only a count above it cuts the head.
        QTest::newRow("attributes") << "<meta" + attributes + ">"
                                    << "<meta" + attributes + ">";
        // The extra "z" puts the second tag over the limit. The cut is at that tag's "<", so the
        // meta before it survives and no part of the tag does.
        QTest::newRow("one attribute too many") << meta + "<meta" + attributes + " z>" << meta;
    }

    void theHeadEndsAtItsLimits()
    {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, head);
        // Compared byte for byte: the head is copied from the page as written, and elements left
        // open by the cut aren't closed.
        QCOMPARE(PageHead::of(page), head);
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isPublic");
        QTest::newRow("public v4") << u"93.184.216.34"_qs << true;
        // Not public even though `init` has switched loopback on: the switch doesn't change what
        // `isPublicAddress` answers.
        QTest::newRow("loopback") << u"127.0.0.1"_qs << false;
        QTest::newRow("ten") << u"10.1.2.3"_qs << false;
        QTest::newRow("172.16") << u"172.16.0.9"_qs << false;
        QTest::newRow("172.32 is public") << u"172.32.0.1"_qs << true;
        QTest::newRow("192.168") << u"192.168.1.1"_qs << false;
        QTest::newRow("link-local") << u"169.254.169.254"_qs << false;
        QTest::newRow("carrier nat") << u"100.64.0.1"_qs << false;
        QTest::newRow("unspecified") << u"0.0.0.0"_qs << false;
        QTest::newRow("public v6") << u"2606:4700::1111"_qs << true;
        QTest::newRow("v6 loopback") << u"::1"_qs << false;
        QTest::newRow("v6 link-local") << u"fe80::1"_qs << false;
        QTest::newRow("v6 unique local") << u"fd00::1"_qs << false;
        QTest::newRow("v4-mapped private") << u"::ffff:10.0.0.1"_qs << false;
        // The last 32 bits carry the IPv4 address: a00:1 is 0a 00 00 01, or 10.0.0.1.
        QTest::newRow("nat64 of private") << u"64:ff9b::a00:1"_qs << false;
        // In 6to4 the IPv4 address follows the 2002 prefix: 7f00:1 is 7f 00 00 01, or 127.0.0.1.
        QTest::newRow("6to4 of loopback") << u"2002:7f00:1::"_qs << false;
    }

    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, isPublic);
        QCOMPARE(isPublicAddress(QHostAddress(address)), isPublic);
    }

    void guardRefuses_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("private image") << u"http://10.0.0.7/cover.jpg"_qs;
        QTest::newRow("link-local") << u"http://169.254.169.254/latest/meta-data"_qs;
        QTest::newRow("name of a private address") << u"http://router.test/cover.jpg"_qs;
        // One private address among the answers is enough to refuse the name, even with a public
        // one listed first.
        QTest::newRow("name of a public and a private address") << u"http://mixed.test/cover.jpg"_qs;
        // The address is a public one, so only the scheme can be the reason for the refusal.
        QTest::newRow("not http") << u"ftp://93.184.216.34/cover.jpg"_qs;
        QTest::newRow("file") << u"file:///etc/passwd"_qs;
    }

    void guardRefuses()
    {
        QFETCH(QString, target);
        TestClock clock;
        const HttpSession session(5s, clock);
        // Maps the two host names to fixed addresses, so these rows need no real name lookup.
        const LoopbackOnlyNetwork reach(
            { { u"router.test"_qs, { QHostAddress(u"192.168.0.1"_qs) } },
                { u"mixed.test"_qs, { QHostAddress(u"93.184.216.34"_qs), QHostAddress(u"10.0.0.7"_qs) } } });
        QVERIFY_THROWS_EXCEPTION(
            RefusedFetchError, waitForTask(fetchFromPublicAddress(reach.through(session), clock, QUrl(target), {})));
        // Shows that the guard itself refused: nothing was left for the test network to turn away.
        QCOMPARE(reach.refused(), QList<QUrl>());
    }

    void guardRefusesLoopbackWithoutTheTestSwitch()
    {
        // Undoes what `init` set for this test. There is no need to restore it, as `cleanup` sets
        // the same value.
        setLoopbackAllowedForTests(false);
        FakeHttpServer server;
        server.route("GET", "/x").answer(FakeAnswer::text("hi"));
        TestClock clock;
        const HttpSession session(5s, clock);
        const LoopbackOnlyNetwork reach;
        QVERIFY_THROWS_EXCEPTION(RefusedFetchError,
            waitForTask(fetchFromPublicAddress(reach.through(session), clock, server.url("/x"), {})));
        // The refusal came before any request reached the server, not after reading its answer.
        QCOMPARE(server.requestCount(), 0);
    }

    void guardChecksEveryRedirect()
    {
        FakeHttpServer first;
        FakeHttpServer second;
        first.route("GET", "/hop").answer(FakeAnswer::redirect(302, second.url("/next")));
        second.route("GET", "/next").answer(FakeAnswer::redirect(301, QUrl(u"http://192.168.0.1/router.jpg"_qs)));
        TestClock clock;
        const HttpSession session(5s, clock);
        const LoopbackOnlyNetwork reach;
        QVERIFY_THROWS_EXCEPTION(RefusedFetchError,
            waitForTask(fetchFromPublicAddress(reach.through(session), clock, first.url("/hop"), {})));
        // One request at the second server shows that the first redirect was followed, so the
        // refusal belongs to the second redirect, which points at a private address.
        QCOMPARE(second.requestCount(), 1);
        QCOMPARE(reach.refused(), QList<QUrl>());
    }

    void guardFollowsRedirectsBetweenAllowedHosts()
    {
        FakeHttpServer first;
        FakeHttpServer second;
        first.route("GET", "/hop").answer(FakeAnswer::redirect(302, second.url("/img")));
        second.route("GET", "/img").answer(FakeAnswer::withStatus(200, "png", "image/png"));
        TestClock clock;
        const HttpSession session(5s, clock);
        const LoopbackOnlyNetwork reach;
        const HttpResponse response
            = waitForTask(fetchFromPublicAddress(reach.through(session), clock, first.url("/hop"), {}));
        QCOMPARE(response.body, QByteArray("png"));
        // Both hops appear in order, so the redirect target was reached through the same guarded
        // network as the first URL.
        QCOMPARE(reach.reached(), QList<QUrl>({ first.url("/hop"), second.url("/img") }));
    }

    // A fetch a test gave no network of its own fails the test before it asks the system resolver
    // or connects: the program's live network is the default outside tests only.
    void aFetchWithoutATestNetworkFailsTheTest_data()
    {
        QTest::addColumn<bool>("throughTheReader");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("call");
        // A literal address needs no lookup, so the first missing call is `connect`. With a host
        // name the fetch already stops at `resolve`.
        QTest::newRow("the reader, an address") << true << u"127.0.0.1"_qs << u"PublicFetchNetwork.connect"_qs;
        QTest::newRow("the reader, a host name") << true << u"localhost"_qs << u"PublicFetchNetwork.resolve"_qs;
        QTest::newRow("the guard over a session, an address")
            << false << u"127.0.0.1"_qs << u"PublicFetchNetwork.connect"_qs;
        QTest::newRow("the guard over a session, a host name")
            << false << u"localhost"_qs << u"PublicFetchNetwork.resolve"_qs;
    }

    void aFetchWithoutATestNetworkFailsTheTest()
    {
        QFETCH(bool, throughTheReader);
        QFETCH(QString, host);
        QFETCH(QString, call);
        FakeHttpServer server;
        server.route("GET", "/song").answer(FakeAnswer::withStatus(200, kPage, "text/html"));
        QUrl url = server.url("/song");
        // Replaces the host only; the port and path still lead to the fake server, so a connection
        // that did get out would show in its request count.
        url.setHost(host);
        TestClock clock;
        const HttpSession session(5s, clock);
        // Built without a network, so it uses the one the dependency supplies in this place.
        const OpenGraphReader reader(clock);
        const IssueCapture issues;
        bool failed = false;
        try {
            if (throughTheReader)
                waitForTask(reader.fetch(url));
            else
                waitForTask(fetchFromPublicAddress(session, clock, url, {}));
        } catch (const UnimplementedDependencyError &) {
            failed = true;
        }
        // Exactly one issue, naming the call that was tried; a second entry would mean that the
        // fetch went on after the first failure.
        QCOMPARE(issues.descriptions(), QStringList { call });
        QVERIFY(failed);
        QCOMPARE(server.requestCount(), 0);
    }

    void guardChecksTheContentType()
    {
        FakeHttpServer server;
        server.route("GET", "/img").answer(FakeAnswer::withStatus(200, "<html>", "text/html; charset=utf-8"));
        TestClock clock;
        const HttpSession session(5s, clock);
        PublicFetchLimits limits;
        // The server answers 200 with "text/html; charset=utf-8", which lacks the "image/" prefix,
        // so the type alone causes the refusal.
        limits.acceptsContentType = [](const QByteArray &type) { return type.startsWith("image/"); };
        const LoopbackOnlyNetwork reach;
        QVERIFY_THROWS_EXCEPTION(RefusedFetchError,
            waitForTask(fetchFromPublicAddress(reach.through(session), clock, server.url("/img"), limits)));
    }

    void guardEndsAtItsDeadline()
    {
        FakeHttpServer server;
        // Bytes keep coming, so no per-read time-out fires: only the overall deadline ends it.
        FakeAnswer trickle = FakeAnswer::withStatus(200, QByteArray(64, 'x'), "image/png");
        trickle.holdAfterBodyBytes = 8;
        server.route("GET", "/img").answer(trickle);
        TestClock clock;
        const HttpSession session(60s, clock);
        PublicFetchLimits limits;
        // Far below the session's 60 seconds, so advancing the clock by 5 can only set off this
        // deadline.
        limits.deadline = 5s;
        const LoopbackOnlyNetwork reach;
        const std::exception_ptr error = failureOf(
            fetchFromPublicAddress(reach.through(session), clock, server.url("/img"), limits),
            [&] { return server.heldCount() == 1; }, [&] { clock.advance(5s); });
        // Checks the type as well: the deadline has to surface as the guard's own error, not as a
        // time-out of the session.
        QVERIFY(throws<RefusedFetchError>(error));
    }
};

// The class with `Q_OBJECT` is declared in a .cpp file, so the output of moc has to be included
// below, after the class is complete.
TUNESTEAD_TEST(OpenGraphTest)
#include "open_graph_test.moc"
