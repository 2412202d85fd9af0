/*
 * Sends URLs through URLSchemeRouter::handle and compares what ran, what was opened and what was
 * reported with the expected lists. Fixture supplies the router: its routes and hooks append to
 * three string lists, so the order and number of effects are checked along with their content. The
 * table-driven slots take their rows from the function of the same name ending in _data, and a
 * column's name there must match the QFETCH that reads it. The containerReads pair goes around the
 * router and reads single values straight from a QueryItemContainer.
 */
#include "app/url_scheme_handling/url_scheme_router.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using namespace Qt::StringLiterals;

namespace {

// Input and result of /echo at once, so one request covers both decoding and encoding.
struct Echo
{
    QString text;
    std::optional<qint64> number;

    static Echo decode(const QueryItemContainer &container)
    {
        // Braced initialisers are evaluated left to right, so text is read before number: a query
        // that lacks text and has a malformed number fails on text.
        return { container.text(u"text"_s), container.optionalInteger(u"number"_s) };
    }
    void encode(QueryItemEncodingContainer &container) const
    {
        container.add(u"text"_s, text);
        // An empty optional is expected to add no item: a request with text alone is answered with
        // text alone.
        container.add(u"number"_s, number);
    }
};

// Has encode but no decode, because /twice returns it and takes nothing in.
struct Count
{
    qint64 n = 0;
    void encode(QueryItemEncodingContainer &container) const { container.add(u"n"_s, n); }
};

// Fails while the reply is being built, which is after the handler has run.
struct Unencodable
{
    void encode(QueryItemEncodingContainer &) const { throw std::runtime_error("cannot encode"); }
};

// Carries two texts: what() holds an address with a token, userFacingMessage() a sentence fit to
// show. The /fail rows expect the second, so a reply built from what() would break the comparison.
class Refusal : public std::runtime_error, public UserFacingError
{
public:
    Refusal()
        : std::runtime_error("refused at https://api.example.org/?token=SECRET")
    {
    }
    QString userFacingMessage() const override { return u"The track could not be found."_s; }
};

/// A router with one route of each kind, recording what runs, opens and fails.
struct Fixture
{
    // The lists below are constructed after the router. That works because the lambda merely
    // stores this here and touches errors when a failure is reported. Since the callbacks hold
    // this, a Fixture must stay where it was built; a copy's router would write into the
    // original's lists.
    URLSchemeRouter router { u"tunestead-beta"_s,
        [this](const std::exception &error) { errors << URLSchemeRouter::userFacingMessage(error); } };
    QStringList calls;
    QStringList opened;
    QStringList errors;

    // The order of these calls matters: routesKeepTheirRegistrationOrder compares it, and the two
    // /twice routes are expected to run in it.
    Fixture()
    {
        // FullyEncoded keeps the percent signs in the recorded text, so a row can tell %20 from a
        // bare space.
        router.openURL = [this](const QUrl &url) { opened << url.toString(QUrl::FullyEncoded); };
        router.addRoute(u"/ping"_s, [this] { calls << u"ping"_s; });
        router.addRoute<Echo>(u"/echo"_s, [this](const Echo &echo) {
            // A missing number is recorded as "-", which keeps it distinct from 0.
            calls << u"echo %1 %2"_s.arg(echo.text, echo.number ? QString::number(*echo.number) : u"-"_s);
            return echo;
        });
        // The call is recorded before the throw, so a row can show that the handler ran although
        // the request failed.
        router.addRoute(u"/fail"_s, [this] {
            calls << u"fail"_s;
            throw Refusal();
        });
        // Throws a plain runtime_error with no user-facing text, so the reply has to use a general
        // sentence instead.
        router.addRoute(u"/internal"_s, [this] {
            calls << u"internal"_s;
            throw std::runtime_error("HTTP 500 from https://api.example.org/?token=SECRET body={...}");
        });
        // Two routes share this path but differ in shape: the first needs text and returns
        // nothing, the second takes no input and returns a Count.
        router.addRoute<Echo>(u"/twice"_s, [this](const Echo &echo) { calls << u"twice first "_s + echo.text; });
        router.addRoute(u"/twice"_s, [this] {
            calls << u"twice second"_s;
            return Count { 2 };
        });
        router.addRoute(u"/badresult"_s, [this] {
            calls << u"badresult"_s;
            return Unencodable {};
        });
    }
};

// Start of an expected error reply: the caller's own keep=1 comes first, then the two error items.
// Rows append the percent-encoded message.
const QString kError = u"app://err?keep=1&errorCode=0&errorMessage="_s;

} // namespace

class URLSchemeRouterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The last three columns list the expected effects in order. handled is false for a foreign
    // scheme and for a URL that cannot be split; a URL of the right scheme counts as handled even
    // when no route matches its path.
    void handle_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QStringList>("errors");
        const QString b = u"tunestead-beta://host"_s;
        const QString xError = u"x-error=app%3A%2F%2Ferr%3Fkeep%3D1"_s;

        QTest::newRow("another scheme") << u"other://host/ping"_s << false << QStringList {} << QStringList {}
                                        << QStringList {};
        // A host may not contain a space, so QUrl ends up invalid.
        QTest::newRow("a URL that cannot be split")
            << u"tunestead-beta://wid get/ping"_s << false << QStringList {} << QStringList {} << QStringList {};
        // The x-success item is there to show that an unmatched path gets no reply at all.
        QTest::newRow("no route for the path")
            << b + u"/nothing?x-success=app://ok"_s << true << QStringList {} << QStringList {} << QStringList {};
        QTest::newRow("a trailing slash selects nothing")
            << b + u"/ping/"_s << true << QStringList {} << QStringList {} << QStringList {};
        QTest::newRow("the path's letter case counts")
            << b + u"/Ping"_s << true << QStringList {} << QStringList {} << QStringList {};
        QTest::newRow("a route without input or callback")
            << b + u"/ping"_s << true << QStringList { u"ping"_s } << QStringList {} << QStringList {};
        QTest::newRow("success without a result adds no items")
            << b + u"/ping?x-success=app%3A%2F%2Fdone"_s << true << QStringList { u"ping"_s }
            << QStringList { u"app://done"_s } << QStringList {};
        QTest::newRow("success with a result, the caller's items first")
            << b + u"/echo?text=hi%20there&number=3&x-success=app%3A%2F%2Fcb%3Fkeep%3D1"_s << true
            << QStringList { u"echo hi there 3"_s } << QStringList { u"app://cb?keep=1&text=hi%20there&number=3"_s }
            << QStringList {};
        // The handler sees a+b&c=d. The reply has to encode those signs again, or the receiver
        // would read "&c=d" as an item of its own.
        QTest::newRow("the result is percent-encoded")
            << b + u"/echo?text=a%2Bb%26c%3Dd&x-success=app%3A%2F%2Fcb"_s << true << QStringList { u"echo a+b&c=d -"_s }
            << QStringList { u"app://cb?text=a%2Bb%26c%3Dd"_s } << QStringList {};
        // Decoding fails before the handler is called, hence the empty calls list.
        QTest::newRow("missing parameter answered through x-error")
            << b + u"/echo?"_s + xError << true << QStringList {}
            << QStringList { kError + u"Required%20parameter%20%22text%22%20not%20found."_s } << QStringList {};
        QTest::newRow("missing parameter without x-error goes to the error handler")
            << b + u"/echo"_s << true << QStringList {} << QStringList {}
            << QStringList { u"Required parameter \"text\" not found."_s };
        // "text" without "=" is present but has no value, which gives a different message from a
        // missing parameter.
        QTest::newRow("a parameter without a value")
            << b + u"/echo?text&"_s + xError << true << QStringList {}
            << QStringList { kError + u"Required%20value%20for%20parameter%20%22text%22%20not%20found."_s }
            << QStringList {};
        // An optional parameter may be absent, but one that is present still has to parse:
        // number=x fails the request although text was fine.
        QTest::newRow("a value of the wrong type")
            << b + u"/echo?text=a&number=x&"_s + xError << true << QStringList {}
            << QStringList { kError + u"Value%20for%20parameter%20%22number%22%20has%20incorrect%20type."_s }
            << QStringList {};
        QTest::newRow("a handler's user-facing message")
            << b + u"/fail?"_s + xError << true << QStringList { u"fail"_s }
            << QStringList { kError + u"The%20track%20could%20not%20be%20found."_s } << QStringList {};
        // The exception's text holds an address and a response body; the reply must carry the
        // fixed sentence in its place.
        QTest::newRow("an internal error never leaves the process")
            << b + u"/internal?"_s + xError << true << QStringList { u"internal"_s }
            << QStringList { kError + u"The%20request%20could%20not%20be%20completed."_s } << QStringList {};
        // An x-error that does not parse counts as no x-error at all, so the failure is reported
        // locally.
        QTest::newRow("an x-error that does not parse goes to the error handler")
            << b + u"/fail?x-error=not%20a%20url"_s << true << QStringList { u"fail"_s } << QStringList {}
            << QStringList { u"The track could not be found."_s };
        QTest::newRow("routes of one path all run, in order, each with its reply")
            << b + u"/twice?text=a&x-success=app%3A%2F%2Fok"_s << true
            << QStringList { u"twice first a"_s, u"twice second"_s } << QStringList { u"app://ok"_s, u"app://ok?n=2"_s }
            << QStringList {};
        // A failure in the first route does not stop the second. The replies follow the order of
        // the routes, not that of the x- items in the query.
        QTest::newRow("one of two routes fails to decode")
            << b + u"/twice?x-success=app%3A%2F%2Fok&"_s + xError << true << QStringList { u"twice second"_s }
            << QStringList { kError + u"Required%20parameter%20%22text%22%20not%20found."_s, u"app://ok?n=2"_s }
            << QStringList {};
        // The handler has already done its work when encode throws, so the request still counts as
        // a success: x-success is opened bare and no error is reported.
        QTest::newRow("a result that cannot be encoded is answered without items")
            << b + u"/badresult?x-success=app%3A%2F%2Fok"_s << true << QStringList { u"badresult"_s }
            << QStringList { u"app://ok"_s } << QStringList {};
        // With nowhere to send the reply it is dropped; the handler succeeded, so the errors list
        // stays empty too.
        QTest::newRow("an x-success that is not a URL")
            << b + u"/ping?x-success=not%20a%20url"_s << true << QStringList { u"ping"_s } << QStringList {}
            << QStringList {};
        // The reply holds text alone: the request's x-success and x-error items are not copied
        // into it.
        QTest::newRow("the callback items are visible to the route's input")
            << b + u"/echo?text=t&x-error=app%3A%2F%2Ferr&x-success=app%3A%2F%2Fok"_s << true
            << QStringList { u"echo t -"_s } << QStringList { u"app://ok?text=t"_s } << QStringList {};
    }

    void handle()
    {
        QFETCH(QString, url);
        QFETCH(bool, handled);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, opened);
        QFETCH(QStringList, errors);
        // A new fixture for each row starts with empty lists, so rows cannot affect one another.
        Fixture fixture;
        QCOMPARE(fixture.router.handle(QUrl(url)), handled);
        QCOMPARE(fixture.calls, calls);
        QCOMPARE(fixture.opened, opened);
        QCOMPARE(fixture.errors, errors);
    }

    void repliesNeverOpenLocalOrScriptTargets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("file") << u"file:///etc/passwd"_s;
        QTest::newRow("data") << u"data:text/html,%3Cscript%3Ealert(1)%3C/script%3E"_s;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s;
        // Schemes are case-insensitive, so a comparison with the lower-case spelling alone must
        // not let this through.
        QTest::newRow("javascript in capitals") << u"JavaScript:alert(1)"_s;
        // Opening this would send the reply back into the application as a fresh request.
        QTest::newRow("this application's own scheme") << u"tunestead-beta://widget/open?trackID=x"_s;
        QTest::newRow("a relative reference") << u"/relative/path"_s;
    }

    void repliesNeverOpenLocalOrScriptTargets()
    {
        QFETCH(QString, target);
        // Encodes the target's "?", "&" and "%" as well, so that decoding the query value once
        // yields the target unchanged. The result is plain ASCII, so fromLatin1 loses nothing.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(target));
        Fixture fixture;
        // /ping takes the success path and /fail the error path, so both kinds of reply are tried
        // with the same target.
        fixture.router.handle(QUrl(u"tunestead-beta://host/ping?x-success="_s + encoded));
        fixture.router.handle(QUrl(u"tunestead-beta://host/fail?x-error="_s + encoded));
        QCOMPARE(fixture.calls, (QStringList { u"ping"_s, u"fail"_s }));
        QCOMPARE(fixture.opened, QStringList {});
        // Stays empty although /fail threw: an x-error that parses but is refused does not pass
        // the failure on to the error handler.
        QCOMPARE(fixture.errors, QStringList {});
    }

    void withoutAnErrorHandlerFailuresAreDropped()
    {
        // Built without the error callback that Fixture passes.
        URLSchemeRouter router(u"tunestead-beta"_s);
        QStringList opened;
        router.openURL = [&](const QUrl &url) { opened << url.toString(); };
        bool ran = false;
        router.addRoute<Echo>(u"/echo"_s, [&](const Echo &) { ran = true; });
        // The query lacks text, so decoding fails; handle must still return true and let no
        // exception out.
        QVERIFY(router.handle(QUrl(u"tunestead-beta://host/echo"_s)));
        QVERIFY(!ran);
        QVERIFY(opened.isEmpty());
    }

    void routesKeepTheirRegistrationOrder()
    {
        Fixture fixture;
        QStringList paths;
        // inputType tests true for a route registered with an input type, which tells the two
        // /twice entries apart.
        for (const auto &route : fixture.router.routes())
            paths << route.path + (route.inputType ? u" with input"_s : QString());
        QCOMPARE(paths,
            (QStringList { u"/ping"_s, u"/echo with input"_s, u"/fail"_s, u"/internal"_s, u"/twice with input"_s,
                u"/twice"_s, u"/badresult"_s }));
    }

    // read holds the name of a reader and a key, separated by a space. expected is the value as
    // text or, for a failure, its kind followed by the key.
    void containerReads_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the first of repeated names counts") << u"a=1&a=2"_s << u"text a"_s << u"1"_s;
        QTest::newRow("an empty text") << u"a="_s << u"text a"_s << QString();
        QTest::newRow("an absent optional") << u"b=1"_s << u"optionalText a"_s << u"absent"_s;
        // Unlike text, which rejects an item without a value, the optional reader treats it as
        // absent.
        QTest::newRow("an optional without a value") << u"a"_s << u"optionalText a"_s << u"absent"_s;
        QTest::newRow("a negative whole number") << u"a=-12"_s << u"integer a"_s << u"-12"_s;
        QTest::newRow("a truth value") << u"a=true"_s << u"boolean a"_s << u"true"_s;
        QTest::newRow("a truth value as a digit") << u"a=0"_s << u"boolean a"_s << u"false"_s;
        QTest::newRow("a truth value of another word") << u"a=yes"_s << u"boolean a"_s << u"type mismatch a"_s;
        QTest::newRow("a missing whole number") << u"b=1"_s << u"integer a"_s << u"key not found a"_s;
        // %61 is the letter a, so the key is found only if names are decoded as well as values.
        QTest::newRow("percent-decoded names") << u"%61=x%20y"_s << u"text a"_s << u"x y"_s;
    }

    void containerReads()
    {
        QFETCH(QString, query);
        QFETCH(QString, read);
        QFETCH(QString, expected);
        const QueryItems items = queryItems(QUrl(u"tunestead-beta://host/path?"_s + query));
        const QueryItemContainer container(items);
        const QStringList parts = read.split(u' ');
        const QString &key = parts[1];
        QString got;
        // A row must name one of these four readers; any other word leaves got empty.
        try {
            if (parts[0] == u"text")
                got = container.text(key);
            else if (parts[0] == u"optionalText")
                got = container.optionalText(key).value_or(u"absent"_s);
            else if (parts[0] == u"integer")
                got = QString::number(container.integer(key));
            else if (parts[0] == u"boolean")
                got = container.boolean(key) ? u"true"_s : u"false"_s;
        } catch (const QueryDecodingError &error) {
            const QString kind = error.kind() == QueryDecodingError::Kind::keyNotFound ? u"key not found"_s
                : error.kind() == QueryDecodingError::Kind::typeMismatch               ? u"type mismatch"_s
                                                                                       : u"other"_s;
            // For a top-level key the path has one element, giving for example "type mismatch a".
            got = kind + u' ' + error.codingPath().join(u'.');
        }
        QCOMPARE(got, expected);
    }
};

// The .moc include after this line is needed because a Q_OBJECT class is defined in a .cpp file.
TUNESTEAD_TEST(URLSchemeRouterTest)
#include "url_scheme_router_test.moc"
