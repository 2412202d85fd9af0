/*
 * Decodes JSON resources into a small local type and checks the result and the errors. The failure
 * rows share one body, which compares both the error kind and the file name. The resources must be
 * linked into the test program, and folder.json has to exist there without being readable as a
 * file.
 */
#include "basics/json_extensions/json_extensions.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;

namespace {

struct Track
{
    QString title;
    int plays = 0;
    static Track fromJson(const QJsonValue &json)
    {
        const QJsonObject object = JsonCoding<QJsonObject>::decode(json);
        return Track { decodeValue<QString>(object, u"title"_qs), decodeValue<int>(object, u"plays"_qs) };
    }
};

} // namespace

class JsonExtensionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesAResource()
    {
        const Track track = decode<Track>(JsonDecoder(), u"track.json"_qs);
        QCOMPARE(track.title, u"Intro"_qs);
        QCOMPARE(track.plays, 3);
    }

    void failuresNameTheFile_data()
    {
        QTest::addColumn<QString>("file");
        // The kind travels as an int, so a mismatch prints as the enum's position, such as 1 for
        // unableToLoadJSONFile.
        QTest::addColumn<int>("kind");
        QTest::newRow("not among the resources")
            << u"missing.json"_qs << int(JSONDecoderCustomError::Kind::unableToLocateJSONFile);
        // No extension is added to the name, so this looks for ":/track" and does not find
        // track.json.
        QTest::newRow("name without extension")
            << u"track"_qs << int(JSONDecoderCustomError::Kind::unableToLocateJSONFile);
        QTest::newRow("empty name") << QString() << int(JSONDecoderCustomError::Kind::unableToLocateJSONFile);
        QTest::newRow("cannot be read") << u"folder.json"_qs << int(JSONDecoderCustomError::Kind::unableToLoadJSONFile);
        QTest::newRow("not JSON") << u"broken.json"_qs << int(JSONDecoderCustomError::Kind::unableToDecodeJSONFile);
        QTest::newRow("JSON of another shape")
            << u"array.json"_qs << int(JSONDecoderCustomError::Kind::unableToDecodeJSONFile);
    }

    void failuresNameTheFile()
    {
        QFETCH(QString, file);
        QFETCH(int, kind);
        try {
            // The decoded value is dropped because only the exception matters. An exception of
            // another type is not caught here and would leave the test function.
            decode<Track>(JsonDecoder(), file);
            QFAIL("decoding succeeded");
        } catch (const JSONDecoderCustomError &error) {
            QCOMPARE(int(error.kind()), kind);
            QCOMPARE(error.file(), file);
        }
    }
};

TUNESTEAD_TEST(JsonExtensionsTest)
#include "json_extensions_test.moc"
