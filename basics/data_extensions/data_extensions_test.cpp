/*
 * Checks the two byte-array conversions with data-driven tests: wrapping bytes as an intent file,
 * and strict UTF-8 decoding. Each _data slot fills the table whose rows Qt Test feeds to the slot
 * of the same name.
 */
#include "basics/data_extensions/data_extensions.h"
#include "testing/test_registry.h"

#include <QMimeDatabase>
#include <QTest>

using namespace tunestead;

class DataExtensionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toIntentFile_data()
    {
        QTest::addColumn<QString>("filename");
        // Tells a missing name from a given one, since a QString column cannot hold an empty
        // optional.
        QTest::addColumn<bool>("given");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named") << u"cover.png"_qs << true << u"cover.png"_qs;
        QTest::newRow("no name") << QString() << false << u"intent-data"_qs;
    }

    void toIntentFile()
    {
        QFETCH(QString, filename);
        QFETCH(bool, given);
        QFETCH(QString, expected);
        const QMimeType png = QMimeDatabase().mimeTypeForName(u"image/png"_qs);
        // The namespace is spelled out because inside this class the plain name finds the test
        // slot, not the free function.
        const IntentFile file = tunestead::toIntentFile("\x89PNG", png, given ? std::optional(filename) : std::nullopt);
        QCOMPARE(file.data, QByteArray("\x89PNG"));
        QCOMPARE(file.filename, expected);
        QCOMPARE(file.type.name(), u"image/png"_qs);
    }

    void toString_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ASCII") << QByteArray("Tunestead") << true << u"Tunestead"_qs;
        QTest::newRow("multi-byte") << QByteArray("Sigur R\xc3\xb3s") << true << u"Sigur Rós"_qs;
        QTest::newRow("empty") << QByteArray() << true << QString();
        QTest::newRow("byte-order mark kept") << QByteArray("\xef\xbb\xbfx") << true << u"\uFEFFx"_qs;
        // 0x80 can only continue a sequence, and "a" opens none.
        QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << false << QString();
        // 0xC3 announces a second byte that never comes, so the decoder must report an error
        // instead of waiting for more input.
        QTest::newRow("truncated sequence") << QByteArray("caf\xc3") << false << QString();
    }

    void toString()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(QString, expected);
        const auto text = tunestead::toString(bytes);
        QCOMPARE(text.has_value(), valid);
        // A failed decode leaves the optional empty, so it must not be dereferenced.
        if (valid)
            QCOMPARE(*text, expected);
    }
};

TUNESTEAD_TEST(DataExtensionsTest)
#include "data_extensions_test.moc"
