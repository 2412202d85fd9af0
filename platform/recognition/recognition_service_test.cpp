/*
 * Checks how a recorded tone becomes a request, and how the reply, or the lack of one, becomes a
 * SessionResult. Tests that send a sample build a fresh RecognitionHarness, choose service, host
 * and credentials, give the fake server its answer where one is needed, and only then feed the
 * tone. The JSON bodies at the top and the builders warriors(), demo() and hello() belong
 * together, so a change to one needs the matching change in the other. Two keychain stores replace
 * the usual one where credentials arrive late or cannot be read. Qt Test runs a slot once for each
 * row of its _data slot.
 */
#include "platform/recognition/acrcloud_recognition.h"
#include "platform/recognition/recognition_error.h"
#include "platform/recognition/recognition_test_harness.h"
#include "platform/recognition/sample_identifier.h"
#include "kit/async/ready_latch.h"
#include "testing/test_registry.h"

#include <QMessageAuthenticationCode>
#include <QTest>

#include <limits>

using namespace tunestead;
using namespace tunestead::recognition_testing;
using namespace tunestead::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Test data columns and QFETCH pass values through Qt's meta-type system, which has to know this
// type. The macro specializes a Qt template, so it stands outside every namespace, before the
// anonymous one opens.
Q_DECLARE_METATYPE(tunestead::SessionResult)

namespace {

// The two ISRCs differ on purpose: the one under apple_music ends in 4147 and the one under
// spotify in 4999, so the expected item shows which is taken when both are present. The artwork
// address still holds its {w} and {h} placeholders, which have to be filled in before it is a
// usable link.
const QByteArray kAudDMatch = R"({"status":"success","result":{
  "artist":"Imagine Dragons","title":"Warriors","album":"Smoke + Mirrors","release_date":"2014-09-18",
  "label":"KIDinaKORNER","timecode":"00:40","song_link":"https://lis.tn/Warriors",
  "apple_music":{"previews":[{"url":"https://audio-ssl.itunes.apple.com/preview.m4a"}],
    "artwork":{"width":1500,"height":1500,"url":"https://is4-ssl.mzstatic.com/image/thumb/Music/ab/{w}x{h}bb.jpg"},
    "artistName":"Imagine Dragons","url":"https://music.apple.com/us/album/warriors/1440831203?i=1440831624",
    "discNumber":1,"genreNames":["Alternative","Music"],"durationInMillis":170700,"name":"Warriors",
    "isrc":"USUM71414147","playParams":{"id":"1440831624","kind":"song"}},
  "spotify":{"external_ids":{"isrc":"USUM71414999"}}}})";

// Without an apple_music object the ISRC can come only from spotify, and there is no source for
// genres, artwork or duration. The match must still be accepted.
const QByteArray kAudDSparseMatch = R"({"status":"success","result":{
  "artist":"Nobody","title":"Demo","song_link":"https://lis.tn/ZxY12","spotify":{"external_ids":{"isrc":"GBX000000001"}}}})";

// The raw string needs its own delimiter: the title "Hello (Live)" is followed by a quote, and
// that pair of characters would end a plain R"(...)" literal early. The two songs also write the
// same fields differently: score as a number and as text, isrc as a list and as a single string.
const QByteArray kACRMatch = R"json({"status":{"msg":"Success","code":0,"version":"1.0"},"metadata":{"music":[
  {"title":"Hello","artists":[{"name":"Adele"},{"name":"Guest"}],"album":{"name":"25"},"acrid":"6049f11da7095e8bb8266871d4a70873",
   "score":87,"duration_ms":295000,"release_date":"2015-10-23","genres":[{"name":"Pop"},{"name":"Soul"}],
   "external_ids":{"isrc":["GBBKS1500214","GBBKS1500215"]}},
  {"title":"Hello (Live)","artists":[{"name":"Adele"}],"acrid":"aaaa","score":"61.5","external_ids":{"isrc":"GBBKS1700001"}}
]},"result_type":0})json";

/// `code` as written in the JSON: a number, or a number in quotes.
QByteArray acrStatus(const QByteArray &code, const char *message)
{
    // Both arguments are inserted without escaping. That lets a row pass "\"0.75\"" to get a
    // quoted code, but a quote or backslash in the message would break the JSON.
    return R"({"status":{"msg":")" + QByteArray(message) + R"(","code":)" + code + R"(,"version":"1.0"}})";
}

// For ordinary codes. A code given as a string literal selects the other overload instead and
// reaches the JSON unchanged, which is how rows write forms that an int cannot hold, such as 2e32.
QByteArray acrStatus(int code, const char *message)
{
    return acrStatus(QByteArray::number(code), message);
}

// The code is inserted as written, so a caller decides between a JSON number and, with escaped
// quotes, a JSON string. The status is "error" while the HTTP status stays whatever the row sets.
QByteArray auddError(const QByteArray &code, const char *message)
{
    return R"({"status":"error","error":{"error_code":)" + code + R"(,"error_message":")" + QByteArray(message)
        + R"("}})";
}

QByteArray auddError(int code, const char *message)
{
    return auddError(QByteArray::number(code), message);
}

SessionResult local(RecognitionError::Code code, const QString &description)
{
    return RecognitionError::local(code, description);
}

MatchedMediaItem warriors()
{
    MatchedMediaItem item;
    item.shazamID = u"audd:Warriors"_s;
    item.title = u"Warriors"_s;
    item.artist = u"Imagine Dragons"_s;
    item.confidence = 1.0;
    item.isrc = u"USUM71414147"_s;
    item.genres = { u"Alternative"_s, u"Music"_s };
    item.artworkURL = QUrl(u"https://is4-ssl.mzstatic.com/image/thumb/Music/ab/600x600bb.jpg"_s);
    item.appleMusicID = u"1440831624"_s;
    item.appleMusicURL = QUrl(u"https://music.apple.com/us/album/warriors/1440831203?i=1440831624"_s);
    item.songs = { MatchedMediaItem::Song { 170.7 } };
    return item;
}

// What kAudDSparseMatch has to become: the identifier again comes from the end of song_link, and
// the ISRC falls back to the one under spotify. Fields the reply says nothing about are left at
// their defaults.
MatchedMediaItem demo()
{
    MatchedMediaItem item;
    item.shazamID = u"audd:ZxY12"_s;
    item.title = u"Demo"_s;
    item.artist = u"Nobody"_s;
    item.isrc = u"GBX000000001"_s;
    return item;
}

// What kACRMatch has to become, in the order of the reply. Artist names are joined with a comma,
// the first ISRC of a list is used, and scores are divided by 100: 87 gives 0.87 and the text
// "61.5" gives 0.615. The duration of 295000 milliseconds becomes 295 seconds, and the second
// song, which has none, gets no songs entry.
QList<MatchedMediaItem> hello()
{
    MatchedMediaItem first;
    first.shazamID = u"acr:6049f11da7095e8bb8266871d4a70873"_s;
    first.title = u"Hello"_s;
    first.artist = u"Adele, Guest"_s;
    first.confidence = 0.87;
    first.isrc = u"GBBKS1500214"_s;
    first.genres = { u"Pop"_s, u"Soul"_s };
    first.songs = { MatchedMediaItem::Song { 295.0 } };
    MatchedMediaItem second;
    second.shazamID = u"acr:aaaa"_s;
    second.title = u"Hello (Live)"_s;
    second.artist = u"Adele"_s;
    second.confidence = 0.615;
    second.isrc = u"GBBKS1700001"_s;
    return { first, second };
}

// Carries the domain of the service, so a code such as 900 is never confused with the small local
// numbers of RecognitionError::Code.
SessionResult audd(qint64 code, const QString &description)
{
    return SessionResult::error(RecognitionError::auddDomain(), code, description);
}

SessionResult acr(qint64 code, const QString &description)
{
    return SessionResult::error(RecognitionError::acrcloudDomain(), code, description);
}

// One text for two codes, 3001 and 3014: the user's remedy is the same for both, and the code in
// the result still tells them apart.
const QString kACRKeyRejected = u"ACRCloud did not accept the access key or its signature: enter the access key and "
                                u"secret of your ACRCloud project in the recognition settings"_s;

/// ACRCloud's signature over the fields the fake received, with the secret the test set.
QByteArray expectedSignature(const QList<FormPart> &parts)
{
    // Six lines joined by newlines, with none at the end: method, path, access key, data type,
    // signature version and timestamp. The key and the timestamp are read from the request, while
    // "audio" and "1" are fixed here, so a request that signed other values for those would not
    // match.
    const QByteArray stringToSign
        = "POST\n/v1/identify\n" + field(parts, "access_key") + "\naudio\n1\n" + field(parts, "timestamp");
    return QMessageAuthenticationCode::hash(stringToSign, kSecret.toUtf8(), QCryptographicHash::Sha1).toBase64();
}

/// A keyring that another store of the program wrote to: its items show only once reloaded. A
/// reload waits for `gate`, as one does while the keyring's unlock dialog is open.
class LateKeychainStore : public MemoryKeychainStore
{
public:
    QCoro::Task<void> load(CancellationToken token) override
    {
        // Counted before the wait, so a test can see that a reload has begun while it is still
        // held at the gate.
        ++loads;
        // The local copy keeps the latch alive while the coroutine is suspended, even if the
        // member is replaced meanwhile.
        const std::shared_ptr<ReadyLatch> waiting = gate;
        // A wait that ends without success, as on cancellation, leaves the items hidden.
        if (co_await waiting->wait(token))
            loaded = true;
    }
    std::optional<QByteArray> data(const QString &service, const QString &account) const override
    {
        // The base store already holds what the test wrote. Until a load has finished, this
        // answers as if the item did not exist, which is the state the session meets on its first
        // sample.
        return loaded ? MemoryKeychainStore::data(service, account) : std::nullopt;
    }
    // Closed at the start, so a load waits unless the test opens the gate beforehand.
    std::shared_ptr<ReadyLatch> gate = std::make_shared<ReadyLatch>();
    int loads = 0;
    bool loaded = false;
};

/// A keyring that could not be read: absent, locked, partly read, or still waiting on its first
/// read (an unlock dialog left open), which never ends here.
class UnreadKeychainStore : public MemoryKeychainStore
{
public:
    // Status and error are passed separately because they can disagree: a partly read keyring is
    // Available and still has an error to report.
    UnreadKeychainStore(KeychainStatus status, std::optional<KeychainError> error)
        : m_status(status)
        , m_error(std::move(error))
    {
    }
    KeychainStatus status() const override { return m_status; }
    std::optional<KeychainError> unavailableError() const override { return m_error; }
    // Gives nothing even for an item the test has stored, so credentials set through the harness
    // stay out of reach.
    std::optional<QByteArray> data(const QString &, const QString &) const override { return std::nullopt; }
    QCoro::Task<bool> ready(CancellationToken) override
    {
        // Returns at once in each state. Only Loading gives false, so code that asks whether the
        // first read is over is told that it is not.
        co_return m_status != KeychainStatus::Loading;
    }
    QCoro::Task<void> load(CancellationToken) override
    {
        // Only counts. Status and contents stay as they were, so a session that reloaded would
        // gain nothing and would be seen in the count.
        ++loads;
        co_return;
    }
    int loads = 0;

private:
    KeychainStatus m_status;
    std::optional<KeychainError> m_error;
};

} // namespace

// Needed for the "error" column of the keyring test. It comes after the anonymous namespace is
// closed because the macro must be used at global scope.
Q_DECLARE_METATYPE(std::optional<tunestead::KeychainError>)

/// The live session end to end: a generated tone through the capture pipeline, to the fake
/// AudD and ACRCloud, and their answers back as session results.
class RecognitionServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and after each data row, so work one row left
    // queued does not run in the middle of the next.
    void cleanup() { TestClock::drainPostedWork(); }

    // Each row holds a service, the HTTP status and body its fake sends, and the whole result
    // expected. Rows come in two groups, first AudD, then ACRCloud, and cover matches, no match,
    // reported errors, unreadable answers and HTTP errors.
    void answersAreMapped_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<SessionResult>("expected");

        QTest::newRow("audd match") << u"audd"_s << 200 << kAudDMatch << SessionResult::match({ warriors() });
        QTest::newRow("audd match with little metadata")
            << u"audd"_s << 200 << kAudDSparseMatch << SessionResult::match({ demo() });
        // A null result is a valid answer meaning that nothing was found. A result of another
        // wrong kind, such as the string further down, is an unreadable answer instead.
        QTest::newRow("audd no match") << u"audd"_s << 200 << QByteArray(R"({"status":"success","result":null})")
                                       << SessionResult::noMatch();
        // Reported as an error by the service, yet expected as no match: a sample that yields no
        // fingerprint, silence for instance, is no reason to end in an error.
        QTest::newRow("audd 300, nothing to fingerprint")
            << u"audd"_s << 200 << auddError(300, "Recognition failed: a problem with fingerprints creating")
            << SessionResult::noMatch();
        // The service's own wording is replaced by advice on what to do, while its code 900 is
        // kept.
        QTest::newRow("audd 900, invalid token")
            << u"audd"_s << 200 << auddError(900, "Recognition failed: authorization failed")
            << audd(900,
                   u"AudD did not accept the API token: enter a valid AudD API token in the recognition settings"_s);
        // Here the service's message is kept behind an introduction, since it says which limit was
        // reached.
        QTest::newRow("audd 901, limit")
            << u"audd"_s << 200 << auddError(901, "No api_token passed, limit reached")
            << audd(901, u"The AudD request limit is reached: No api_token passed, limit reached"_s);
        QTest::newRow("audd 902, limit") << u"audd"_s << 200 << auddError(902, "Stream limit reached")
                                         << audd(902, u"The AudD request limit is reached: Stream limit reached"_s);
        QTest::newRow("audd other error, as given")
            << u"audd"_s << 200 << auddError(700, "Unsupported file") << audd(700, u"Unsupported file"_s);
        QTest::newRow("audd malformed: not JSON")
            << u"audd"_s << 200 << QByteArray("<html>busy</html>")
            << local(RecognitionError::Code::malformedAnswer,
                   u"AudD sent an answer that could not be read: not a JSON object"_s);
        // A null result would mean no match, but without a status the answer is not trusted that
        // far. A change that looked at the result first would turn this row into a no match.
        QTest::newRow("audd malformed: no status") << u"audd"_s << 200 << QByteArray(R"({"result":null})")
                                                   << local(RecognitionError::Code::malformedAnswer,
                                                          u"AudD sent an answer that could not be read: no status"_s);
        QTest::newRow("audd malformed: result of the wrong kind")
            << u"audd"_s << 200 << QByteArray(R"({"status":"success","result":"Warriors"})")
            << local(
                   RecognitionError::Code::malformedAnswer, u"AudD sent an answer that could not be read: no result"_s);
        QTest::newRow("audd malformed: error without code")
            << u"audd"_s << 200 << QByteArray(R"({"status":"error","error":{}})")
            << local(RecognitionError::Code::malformedAnswer,
                   u"AudD sent an answer that could not be read: an error without a code"_s);
        // Codes are checked to be whole and to fit before they are converted.
        const auto auddUnreadable = local(RecognitionError::Code::malformedAnswer,
            u"AudD sent an answer that could not be read: an error code that cannot be read"_s);
        // Two different failures. 1e40 is a number, only not one that fits, so the code "cannot be
        // read". For NaN or infinity written as text, number() in recognition_json gives nothing
        // at all, so the answer counts as having no code.
        const auto auddWithoutCode = local(RecognitionError::Code::malformedAnswer,
            u"AudD sent an answer that could not be read: an error without a code"_s);
        QTest::newRow("audd code: huge, as text") << u"audd"_s << 200 << auddError("\"1e40\"", "x") << auddUnreadable;
        QTest::newRow("audd code: huge") << u"audd"_s << 200 << auddError("1e40", "x") << auddUnreadable;
        QTest::newRow("audd code: negative huge") << u"audd"_s << 200 << auddError("-1e40", "x") << auddUnreadable;
        // One more than the largest qint64. A double holds this value exactly, so a range check
        // that lets 2^63 through would overflow in the conversion.
        QTest::newRow("audd code: 2^63") << u"audd"_s << 200 << auddError("9223372036854775808", "x") << auddUnreadable;
        // Cutting off the fraction would give 900 and blame the user's token for an answer that
        // says no such thing.
        QTest::newRow("audd code: a fraction") << u"audd"_s << 200 << auddError("900.5", "x") << auddUnreadable;
        QTest::newRow("audd code: a fraction below one")
            << u"audd"_s << 200 << auddError("\"0.75\"", "x") << auddUnreadable;
        QTest::newRow("audd code: NaN as text") << u"audd"_s << 200 << auddError("\"NaN\"", "x") << auddWithoutCode;
        QTest::newRow("audd code: infinity as text")
            << u"audd"_s << 200 << auddError("\"-inf\"", "x") << auddWithoutCode;
        QTest::newRow("audd code: as text")
            << u"audd"_s << 200 << auddError("\"900\"", "x")
            << audd(900,
                   u"AudD did not accept the API token: enter a valid AudD API token in the recognition settings"_s);
        // 7e2 is 700, a whole number in another notation, so it has to give the same result as the
        // plain 700 above.
        QTest::newRow("audd code: whole, with an exponent")
            << u"audd"_s << 200 << auddError("7e2", "Unsupported file") << audd(700, u"Unsupported file"_s);
        // A double would round this to 2^63, which no longer fits. The row passes only if the
        // integer is read without going through a double.
        QTest::newRow("audd code: the largest that fits, to the last digit")
            << u"audd"_s << 200 << auddError("9223372036854775807", "Odd") << audd(9223372036854775807, u"Odd"_s);
        // Written as text, the value is read by toLongLong, which keeps every digit. The expected
        // value comes from numeric_limits because C++ has no negative literals, and
        // 9223372036854775808 without its sign does not fit a qint64.
        QTest::newRow("audd code: the smallest that fits, as text")
            << u"audd"_s << 200 << auddError("\"-9223372036854775808\"", "Odd")
            << audd(std::numeric_limits<qint64>::min(), u"Odd"_s);
        // The body is not JSON either. Expecting unexpectedStatus rather than malformedAnswer
        // fixes the order: the HTTP status is judged before the body.
        QTest::newRow("audd HTTP error") << u"audd"_s << 502 << QByteArray("Bad gateway")
                                         << local(RecognitionError::Code::unexpectedStatus,
                                                u"AudD answered with HTTP status 502"_s);

        QTest::newRow("acrcloud match") << u"acrcloud"_s << 200 << kACRMatch << SessionResult::match(hello());
        QTest::newRow("acrcloud 1001, no result")
            << u"acrcloud"_s << 200 << acrStatus(1001, "No result") << SessionResult::noMatch();
        QTest::newRow("acrcloud 2004, nothing to fingerprint")
            << u"acrcloud"_s << 200 << acrStatus(2004, "Can't generate fingerprint") << SessionResult::noMatch();
        // Success with an empty list is no match. Success without any metadata, a few rows below,
        // is an unreadable answer, so the two cases must not be merged.
        QTest::newRow("acrcloud match without music")
            << u"acrcloud"_s << 200 << QByteArray(R"({"status":{"code":0},"metadata":{"music":[]}})")
            << SessionResult::noMatch();
        QTest::newRow("acrcloud 3001, invalid access key")
            << u"acrcloud"_s << 200 << acrStatus(3001, "Missing/Invalid Access Key") << acr(3001, kACRKeyRejected);
        QTest::newRow("acrcloud 3014, invalid signature")
            << u"acrcloud"_s << 200 << acrStatus(3014, "Invalid signature") << acr(3014, kACRKeyRejected);
        QTest::newRow("acrcloud 3003, limit")
            << u"acrcloud"_s << 200 << acrStatus(3003, "Limit exceeded, please upgrade your account")
            << acr(3003, u"The ACRCloud request limit is exceeded: Limit exceeded, please upgrade your account"_s);
        QTest::newRow("acrcloud other error, as given")
            << u"acrcloud"_s << 200 << acrStatus(3000, "Client error") << acr(3000, u"Client error"_s);
        // Cut off in the middle, as a broken transfer would leave it.
        QTest::newRow("acrcloud malformed: not JSON")
            << u"acrcloud"_s << 200 << QByteArray("{\"status\":")
            << local(RecognitionError::Code::malformedAnswer,
                   u"ACRCloud sent an answer that could not be read: not a JSON object"_s);
        QTest::newRow("acrcloud malformed: no status code")
            << u"acrcloud"_s << 200 << QByteArray(R"({"status":{"msg":"Success"}})")
            << local(RecognitionError::Code::malformedAnswer,
                   u"ACRCloud sent an answer that could not be read: no status code"_s);
        QTest::newRow("acrcloud malformed: match without metadata")
            << u"acrcloud"_s << 200 << QByteArray(R"({"status":{"code":0}})")
            << local(RecognitionError::Code::malformedAnswer,
                   u"ACRCloud sent an answer that could not be read: a match without music"_s);
        const auto acrUnreadable = local(RecognitionError::Code::malformedAnswer,
            u"ACRCloud sent an answer that could not be read: a status code that cannot be read"_s);
        // Cutting 0.75 down to 0 would read as success, and the songs in the body would then be
        // shown as a match. The replacement depends on the exact spelling of "code":0, in
        // kACRMatch; if that changed, the body would stay a real match and this row would fail.
        QByteArray fractionalMatch = kACRMatch;
        fractionalMatch.replace(R"("code":0,)", R"("code":0.75,)");
        QTest::newRow("acrcloud code: a fraction with a song is no match")
            << u"acrcloud"_s << 200 << fractionalMatch << acrUnreadable;
        QTest::newRow("acrcloud code: a fraction as text")
            << u"acrcloud"_s << 200 << acrStatus("\"0.75\"", "Success") << acrUnreadable;
        QTest::newRow("acrcloud code: huge") << u"acrcloud"_s << 200 << acrStatus("2e32", "x") << acrUnreadable;
        QTest::newRow("acrcloud code: negative huge")
            << u"acrcloud"_s << 200 << acrStatus("-2e32", "x") << acrUnreadable;
        // 1e300 is still a finite double, so the code is present but does not fit, unlike the NaN
        // in the next row, which counts as missing.
        QTest::newRow("acrcloud code: huge, as text")
            << u"acrcloud"_s << 200 << acrStatus("\"1e300\"", "x") << acrUnreadable;
        QTest::newRow("acrcloud code: NaN as text")
            << u"acrcloud"_s << 200 << acrStatus("\"nan\"", "x")
            << local(RecognitionError::Code::malformedAnswer,
                   u"ACRCloud sent an answer that could not be read: no status code"_s);
        // 3001.0 has a fraction part of zero and so is whole, and must lead to the same advice as
        // 3001.
        QTest::newRow("acrcloud code: whole, with a fraction part")
            << u"acrcloud"_s << 200 << acrStatus("3001.0", "Missing/Invalid Access Key") << acr(3001, kACRKeyRejected);
        // The leading blank is deliberate: text is trimmed before its digits are read.
        QTest::newRow("acrcloud code: as text")
            << u"acrcloud"_s << 200 << acrStatus("\" 1001\"", "No result") << SessionResult::noMatch();
        // This is 2^53 + 1, the first whole number a double cannot hold. Read through a double it
        // would come out as 9007199254740992.
        QTest::newRow("acrcloud code: beyond 2^53, to the last digit")
            << u"acrcloud"_s << 200 << acrStatus("9007199254740993", "Odd") << acr(9007199254740993, u"Odd"_s);
        QTest::newRow("acrcloud HTTP error")
            << u"acrcloud"_s << 500 << QByteArray()
            << local(RecognitionError::Code::unexpectedStatus, u"ACRCloud answered with HTTP status 500"_s);
    }

    // Compares the complete result, so domain, code and description all have to agree with the
    // row.
    void answersAreMapped()
    {
        QFETCH(QString, service);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(SessionResult, expected);
        RecognitionHarness h;
        const bool isAudD = service == u"audd";
        if (isAudD)
            h.useAudD();
        else
            h.useACRCloud();
        // The two services use different paths, and the route has to exist before the sample is
        // sent.
        h.server.route("POST", isAudD ? "/" : "/v1/identify").answer(FakeAnswer::json(body, status));

        const SessionResult result = h.recognize(h.tone(10));

        QCOMPARE(result, expected);
        // Holds for the failing rows as well: neither an HTTP error nor an unreadable answer leads
        // to a second request.
        QCOMPARE(h.server.requestCount(), 1);
    }

    // The reply is a plain no match and the result is ignored, because only the recorded request
    // matters here.
    void auddRequestCarriesTheTokenAndTheSample()
    {
        RecognitionHarness h;
        h.useAudD();
        h.server.route("POST", "/").answer(FakeAnswer::json(R"({"status":"success","result":null})"));

        h.recognize(h.tone(10, 440));

        QCOMPARE(h.server.requestCount(), 1);
        const RecordedRequest &request = h.server.requests().first();
        QCOMPARE(request.method, QByteArrayLiteral("POST"));
        QCOMPARE(request.target, QByteArrayLiteral("/"));
        const QList<FormPart> parts = formParts(request);
        QList<QByteArray> names;
        for (const FormPart &part : parts)
            names.append(part.name);
        // Checked before parts[1] is used below. A failed QCOMPARE returns from the test, so the
        // index is known to be in range there.
        QCOMPARE(names, (QList<QByteArray> { "api_token", "file", "return" }));
        QCOMPARE(field(parts, "api_token"), kAudDToken.toUtf8());
        QCOMPARE(field(parts, "return"), QByteArrayLiteral("apple_music,spotify"));
        QCOMPARE(parts[1].fileName, QByteArrayLiteral("sample.wav"));
        QCOMPARE(parts[1].contentType, QByteArrayLiteral("audio/wav"));
        const DecodedWav wav = decodeWav(field(parts, "file"));
        QVERIFY(wav.valid);
        QCOMPARE(wav.sampleRate, 16000);
        QCOMPARE(wav.channels, 1);
        QCOMPARE(wav.bitsPerSample, 16);
        // Ten seconds at 16000 samples a second make 160000, so nothing may be lost at the start
        // or the end of the recording.
        QCOMPARE(wav.samples.size(), qsizetype(10 * 16000));
        // Header and length could be right with the wrong sound inside. If every third sample of
        // time were misjudged, as with 48 kHz data labelled 16 kHz, the 440 Hz tone would appear
        // near 147 Hz.
        QVERIFY(std::abs(dominantFrequency(wav.samples, 16000) - 440) < 2);
    }

    // The column is the secret given to the client, while the fake always checks with kSecret. The
    // second row shows that the check can fail; without it, a fake that accepted everything would
    // pass unnoticed.
    void acrcloudRequestIsSigned_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<SessionResult>("expected");
        QTest::newRow("the right secret") << kSecret << SessionResult::match(hello());
        QTest::newRow("another secret") << u"not-the-secret"_s << acr(3014, kACRKeyRejected);
    }

    void acrcloudRequestIsSigned()
    {
        QFETCH(QString, secret);
        QFETCH(SessionResult, expected);
        RecognitionHarness h;
        h.useACRCloud(kAccessKey, secret);
        // The fake checks the signature as ACRCloud does.
        h.server.route("POST", "/v1/identify").handle([](const RecordedRequest &request) {
            const QList<FormPart> parts = formParts(request);
            // Compared with a signature computed from the fields that arrived, so a key or
            // timestamp that differs between the signed text and the form is refused too.
            if (field(parts, "signature") != expectedSignature(parts))
                return FakeAnswer::json(acrStatus(3014, "Invalid signature"));
            return FakeAnswer::json(kACRMatch);
        });

        const SessionResult result = h.recognize(h.tone(10));

        QCOMPARE(result, expected);
        QCOMPARE(h.server.requestCount(), 1);
        const RecordedRequest &request = h.server.requests().first();
        QCOMPARE(request.target, QByteArrayLiteral("/v1/identify"));
        const QList<FormPart> parts = formParts(request);
        QList<QByteArray> names;
        for (const FormPart &part : parts)
            names.append(part.name);
        // Fixes the order as well as the names, so adding or moving a form field has to be
        // reflected here.
        QCOMPARE(names,
            (QList<QByteArray> {
                "sample", "sample_bytes", "access_key", "data_type", "signature_version", "timestamp", "signature" }));
        QCOMPARE(field(parts, "access_key"), kAccessKey.toUtf8());
        QCOMPARE(field(parts, "data_type"), QByteArrayLiteral("audio"));
        QCOMPARE(field(parts, "signature_version"), QByteArrayLiteral("1"));
        // A fixed time can be expected only because the request takes its time from the harness
        // and not from the system clock.
        QCOMPARE(field(parts, "timestamp"), QByteArrayLiteral("1700000000"));
        const QByteArray sample = field(parts, "sample");
        // Counts the whole WAV file, header included, not just its audio data.
        QCOMPARE(field(parts, "sample_bytes"), QByteArray::number(sample.size()));
        const DecodedWav wav = decodeWav(sample);
        QVERIFY(wav.valid);
        QCOMPARE(wav.samples.size(), qsizetype(10 * 16000));
    }

    // expectedSignature() repeats the recipe in C++, so a misunderstanding shared with the client
    // would go unseen. A constant result for fixed input catches that, and changing kAccessKey or
    // kSecret means working it out again.
    void signatureOfAKnownRequest()
    {
        // Worked out independently of this code, with Python's hmac module.
        QCOMPARE(ACRCloudRecognition::signature({ kAccessKey, kSecret }, 1700000000),
            QByteArrayLiteral("af/5bXN9GVyzZcJzw4pQxIOAM3w="));
    }

    void anAnswerThatNeverComesTimesOutOnTheClock_data()
    {
        QTest::addColumn<QString>("service");
        QTest::newRow("audd") << u"audd"_s;
        QTest::newRow("acrcloud") << u"acrcloud"_s;
    }

    // Holds the answer back for good and moves the test clock by hand, so a time-out of many
    // seconds is checked without waiting for it.
    void anAnswerThatNeverComesTimesOutOnTheClock()
    {
        QFETCH(QString, service);
        RecognitionHarness h;
        const bool isAudD = service == u"audd";
        if (isAudD)
            h.useAudD();
        else
            h.useACRCloud();
        h.server.route("POST", isAudD ? "/" : "/v1/identify").answerByDefault(FakeAnswer::stalled());
        const auto session = h.preparedSession();
        // Started before any audio is fed, so the result is being awaited from the beginning.
        PendingResult pending(session->result());
        h.feed(h.tone(10));
        TestClock::drainPostedWork();
        // The time-out can be tested only once the request is under way, so the clock stays still
        // until the server holds it.
        QVERIFY(waitForLocalIo([&] { return h.server.heldCount() == 1; }));
        // The server can hold the request before the client has seen its last upload progress,
        // which restarts the time-out: let that local I/O settle before moving the clock.
        QTest::qWait(200);

        // The two steps enclose the limit: after 19 seconds the session must still wait, and at 20
        // it must have given up.
        h.clock->advance(19s);
        QVERIFY(!pending.isDone());
        h.clock->advance(1s);

        QVERIFY(pending.waitUntilDone());
        const SessionResult &result = pending.result();
        QVERIFY(result.isError());
        // The local domain, because the service itself never said anything that could be passed
        // on.
        QCOMPARE(result.asError().domain, RecognitionError::domain());
        QCOMPARE(result.asError().code, qint64(RecognitionError::Code::serviceUnreachable));
        // Only the start of the text is compared, which leaves the rest of the description free to
        // change.
        QVERIFY2(result.asError().description.startsWith(u"The recognition service could not be reached: timed out"),
            qPrintable(result.asError().description));
        // Never sent twice: the first may have reached the service.
        QCOMPARE(h.server.requestCount(), 1);
        // The route still holds the unanswered request, so it is let go before the harness is torn
        // down.
        h.server.release();
    }

    // Checks the domain and code only. Unlike the time-out, this failure arrives by itself, so the
    // clock need not be moved.
    void unreachableServiceIsAnError()
    {
        RecognitionHarness h;
        h.useAudD();
        // Set after useAudD(), so this address is the one in force whatever that call stored.
        h.settings->setValue(RecognitionServiceSettings::auddHost(), FakeHttpServer::closedPortUrl().toString());

        const SessionResult result = h.recognize(h.tone(10));

        QVERIFY(result.isError());
        QCOMPARE(result.asError().domain, RecognitionError::domain());
        QCOMPARE(result.asError().code, qint64(RecognitionError::Code::serviceUnreachable));
    }

    // Separates two kinds of failure: missingCredentials when a value is empty, and
    // invalidConfiguration when a value is present but cannot be used.
    void missingOrUnusableSettingsAskForThem_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("accessKey");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<SessionResult>("expected");
        // A marker, not an address. The server's real address is known only once the harness of a
        // row exists, so the test replaces the marker then.
        const QString fake = u"fake"_s;
        const auto missing
            = [](const QString &text) { return local(RecognitionError::Code::missingCredentials, text); };
        const auto invalid
            = [](const QString &text) { return local(RecognitionError::Code::invalidConfiguration, text); };
        QTest::newRow("no AudD token")
            << u"audd"_s << fake << QString() << QString() << QString()
            << missing(u"No AudD API token is set: enter your AudD API token in the recognition settings"_s);
        // Two blanks are stored as a real keychain value, so this row covers a token that exists
        // but has nothing in it once trimmed.
        QTest::newRow("a blank AudD token")
            << u"audd"_s << fake << u"  "_s << QString() << QString()
            << missing(u"No AudD API token is set: enter your AudD API token in the recognition settings"_s);
        QTest::newRow("AudD over plain http to another machine")
            << u"audd"_s << u"http://api.audd.io"_s << kAudDToken << QString() << QString()
            << invalid(u"The AudD address in the settings (\"auddHost\") is not a usable https address"_s);
        QTest::newRow("no ACRCloud host")
            << u"acrcloud"_s << QString() << QString() << kAccessKey << kSecret
            << missing(u"No ACRCloud host is set: enter the host of your ACRCloud project (like "
                       u"identify-eu-west-1.acrcloud.com) in the recognition settings"_s);
        // The same text whichever of the two is missing, so both rows below share it.
        const QString bothKeys = u"The ACRCloud access key and secret are not both set: enter the access key and "
                                 u"secret of your ACRCloud project in the recognition settings"_s;
        QTest::newRow("no ACRCloud access key")
            << u"acrcloud"_s << fake << QString() << QString() << kSecret << missing(bothKeys);
        QTest::newRow("no ACRCloud secret")
            << u"acrcloud"_s << fake << QString() << kAccessKey << QString() << missing(bothKeys);
        QTest::newRow("ACRCloud over plain http to another machine")
            << u"acrcloud"_s << u"http://identify-eu-west-1.acrcloud.com"_s << QString() << kAccessKey << kSecret
            << invalid(u"The ACRCloud host in the settings (\"acrcloudHost\") is not a usable host name or https "
                       u"address"_s);
        QTest::newRow("an unknown service")
            << u"shazam"_s << fake << QString() << QString() << QString()
            << invalid(u"The recognition service \"shazam\" is not known: choose \"audd\" or \"acrcloud\" in the "
                       u"recognition settings"_s);
    }

    void missingOrUnusableSettingsAskForThem()
    {
        QFETCH(QString, service);
        QFETCH(QString, host);
        QFETCH(QString, token);
        QFETCH(QString, accessKey);
        QFETCH(QString, secret);
        QFETCH(SessionResult, expected);
        RecognitionHarness h;
        const QString address = host == u"fake" ? h.server.baseUrl().toString() : host;
        h.settings->setValue(RecognitionServiceSettings::recognitionService(), service);
        h.settings->setValue(RecognitionServiceSettings::auddHost(), address);
        // Both hosts get the address, whichever service the row chooses. The one that is not
        // chosen has no effect on the result.
        h.settings->setValue(RecognitionServiceSettings::acrcloudHost(), address);
        const QList<std::pair<QString, QString>> credentials { { RecognitionServiceSettings::auddTokenAccount(),
                                                                   token },
            { RecognitionServiceSettings::acrAccessKeyAccount(), accessKey },
            { RecognitionServiceSettings::acrSecretAccount(), secret } };
        for (const auto &[account, value] : credentials) {
            // An empty column means that the keychain has no such item, which is not the same as
            // an item with empty text. The blank token is not empty and is therefore stored.
            if (!value.isEmpty())
                h.setCredential(account, value);
        }

        QCOMPARE(h.recognize(h.tone(10)), expected);
        // For rows that use the fake's address, this shows that the settings were refused before
        // anything was sent.
        QCOMPARE(h.server.requestCount(), 0);
    }

    // The first row lets the reload finish without waiting, the second holds it until after the
    // first sample was answered. Both must end the same way.
    void credentialsMissingAtFirstAreReadForTheNextSample_data()
    {
        QTest::addColumn<bool>("readWaits");
        QTest::newRow("read at once") << false;
        QTest::newRow("read waiting on the keyring's dialog") << true;
    }

    // The first sample fails and sets off a reload; the second finds the token that the reload
    // brought in. The store is shared with the harness so that the test can open its gate and read
    // its counters.
    void credentialsMissingAtFirstAreReadForTheNextSample()
    {
        QFETCH(bool, readWaits);
        const auto store = std::make_shared<LateKeychainStore>();
        if (!readWaits)
            store->gate->open();
        RecognitionHarness h(ToneGenerator::format(48000, 2, QAudioFormat::Int16), store);
        h.useAudD();
        h.server.route("POST", "/").answer(FakeAnswer::json(kAudDSparseMatch));

        // Answered at once, without waiting on the keyring: a sample held by it would pass for a
        // stalled capture.
        QCOMPARE(h.recognize(h.tone(10)),
            local(RecognitionError::Code::missingCredentials,
                u"No AudD API token is set: enter your AudD API token in the recognition settings"_s));
        // The failed sample started exactly one reload, even in the row where that reload is still
        // waiting.
        QCOMPARE(store->loads, 1);
        store->gate->open();
        // The load resumes through the event loop, so the test has to keep it running until the
        // items show.
        QTRY_VERIFY(store->loaded);

        QCOMPARE(h.recognize(h.tone(10)), SessionResult::match({ demo() }));
        // Still one: with the token found, there is no reason to read the keyring again.
        QCOMPARE(store->loads, 1);
        // The first recorded request belongs to the second sample, since the first ended before
        // anything was sent.
        QCOMPARE(field(formParts(h.server.requests().first()), "api_token"), kAudDToken.toUtf8());
    }

    void anUnreadableKeyringIsNamed_data()
    {
        QTest::addColumn<int>("status");
        // Qt Test requires a value to have exactly the column's type, which is why the rows wrap
        // their errors in std::optional instead of passing them bare.
        QTest::addColumn<std::optional<KeychainError>>("error");
        QTest::addColumn<QString>("expected");
        // What the tray menu says in place of "Add your … in Settings…"; none while the first read waits.
        QTest::addColumn<QString>("hint");
        const QString prefix = u"The recognition credentials could not be read from the keyring: "_s;
        const QString unlockHint = u"Unlock the keyring to use your recognition credentials…"_s;
        QTest::newRow("absent") << int(KeychainStatus::Unavailable)
                                << std::optional(KeychainError::unavailable(u"no D-Bus session"_s))
                                << prefix
                + u"No Secret Service is available: install and unlock GNOME Keyring, KWallet or KeePassXC to "
                  u"store credentials."_s
                                << u"The keyring cannot be read: start or unlock it to use your recognition "
                                   u"credentials…"_s;
        const KeychainError locked = KeychainError::locked(u"the keyring stayed locked"_s, u"Login"_s);
        QTest::newRow("locked") << int(KeychainStatus::Unavailable) << std::optional(locked)
                                << prefix + locked.message() << unlockHint;
        // The keyring is Available here, yet one part stayed locked. Saying that no key is set
        // would mislead, so the lock is named just as in the row above.
        QTest::newRow("partly locked") << int(KeychainStatus::Available) << std::optional(locked)
                                       << prefix + locked.message() << unlockHint;
        // Waiting on the unlock dialog: said at once, not a sample that hangs like a stalled capture.
        QTest::newRow("first read waiting") << int(KeychainStatus::Loading) << std::optional<KeychainError>()
                                            << u"Waiting for the keyring to be unlocked: the recognition "
                                               u"credentials are read once it is"_s
                                            << QString();
    }

    // Each row is checked in two places: the result a sample gets, and the hint that
    // missingSetup() gives without any sample.
    void anUnreadableKeyringIsNamed()
    {
        QFETCH(int, status);
        QFETCH(std::optional<KeychainError>, error);
        QFETCH(QString, expected);
        QFETCH(QString, hint);
        const auto store = std::make_shared<UnreadKeychainStore>(KeychainStatus(status), error);
        RecognitionHarness h(ToneGenerator::format(48000, 2, QAudioFormat::Int16), store);
        h.useACRCloud();

        QCOMPARE(h.recognize(h.tone(10)), local(RecognitionError::Code::missingCredentials, expected));
        QCOMPARE(h.server.requestCount(), 0);
        // A keyring that is not open is not read again for each sample: that read could open its
        // unlock dialog again, which only the user asks for.
        QCOMPARE(store->loads, 0);
        // An empty hint column stands for no hint at all, so it is turned into nullopt before the
        // comparison.
        QCOMPARE(SampleIdentifier::missingSetup(*h.settings, *store),
            hint.isEmpty() ? std::nullopt : std::optional<QString>(hint));
    }

    void serviceHostSettings_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("expected");
        // The scheme is added when none is written, so the form shown to users in the ACRCloud
        // message works as typed.
        QTest::newRow("a bare host means https")
            << u"identify-eu-west-1.acrcloud.com"_s << u"https://identify-eu-west-1.acrcloud.com"_s;
        // The closing slash is dropped, which gives one form of the address whether or not the
        // user typed it.
        QTest::newRow("an https address") << u"https://api.audd.io/"_s << u"https://api.audd.io"_s;
        QTest::newRow("surrounding blanks") << u"  https://api.audd.io  "_s << u"https://api.audd.io"_s;
        // Plain http is accepted for the loopback address, port included, while the next row
        // refuses it for any other machine.
        QTest::newRow("http to this machine") << u"http://127.0.0.1:8080"_s << u"http://127.0.0.1:8080"_s;
        QTest::newRow("http elsewhere") << u"http://api.audd.io"_s << QString();
        QTest::newRow("credentials in the address") << u"https://user:pw@api.audd.io"_s << QString();
        QTest::newRow("another scheme") << u"ftp://api.audd.io"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void serviceHostSettings()
    {
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        const auto url = SampleIdentifier::serviceURL(setting);
        // A refused address gives no URL, which is compared as an empty string. The rows that
        // expect refusal therefore leave their expected column empty.
        QCOMPARE(url ? url->toString() : QString(), expected);
    }
};

// The include below is needed because a class with Q_OBJECT defined in a .cpp file has its
// generated moc code compiled as part of that same file.
TUNESTEAD_TEST(RecognitionServiceTest)

#include "recognition_service_test.moc"
