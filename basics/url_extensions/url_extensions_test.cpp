/*
 * Exercises the two query helpers on fixed URLs: appending items to a URL and reading them back as
 * a map. Each slot ending in `_data` fills a table, and QTest runs the slot of the same name
 * without the suffix once per row, fetching the columns by name. Two single cases stand between
 * the tables: a round trip through both helpers, and a URL that does not parse.
 */
#include "basics/url_extensions/url_extensions.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;

// The data table stores this type through Qt's meta-type system. The alias keeps the comma inside
// the pair from splitting the macro's argument.
Q_DECLARE_METATYPE(tunestead::QueryParameters)

using ParameterMap = QMap<QString, QString>;

class URLExtensionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addsItemsAfterTheExistingOnes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QueryParameters>("parameters");
        QTest::addColumn<QString>("expected");
        const QueryParameters ref{{u"ref"_qs, u"org.tunestead.Tunestead"_qs}};
        QTest::newRow("no query") << u"https://tunestead.org/page"_qs << ref
                                  << u"https://tunestead.org/page?ref=org.tunestead.Tunestead"_qs;
        QTest::newRow("existing query kept in front")
            << u"https://tunestead.org/?a=1&b=two%20words"_qs << ref
            << u"https://tunestead.org/?a=1&b=two%20words&ref=org.tunestead.Tunestead"_qs;
        QTest::newRow("existing ref is not replaced")
            << u"https://tunestead.org/?ref=old"_qs << QueryParameters{{u"ref"_qs, u"new"_qs}}
            << u"https://tunestead.org/?ref=old&ref=new"_qs;
        // The bare `?` is reused and no `&` is put before the first item.
        QTest::newRow("empty query") << u"https://tunestead.org/?"_qs << QueryParameters{{u"ref"_qs, u"x"_qs}}
                                     << u"https://tunestead.org/?ref=x"_qs;
        QTest::newRow("fragment stays last") << u"https://tunestead.org/p#top"_qs
                                             << QueryParameters{{u"ref"_qs, u"x"_qs}}
                                             << u"https://tunestead.org/p?ref=x#top"_qs;
        QTest::newRow("several items in the given order")
            << u"mailto:someone@example.org"_qs
            << QueryParameters{{u"subject"_qs, u"Hi there"_qs}, {u"body"_qs, u"line 1\nline 2"_qs}}
            << u"mailto:someone@example.org?subject=Hi%20there&body=line%201%0Aline%202"_qs;
        // Raw, `&` would end the value and `#` would start the fragment. `?` is legal inside a
        // query, so it stays.
        QTest::newRow("delimiters inside a value are encoded")
            << u"https://tunestead.org/"_qs << QueryParameters{{u"q"_qs, u"a&b=c+d#e?f"_qs}}
            << u"https://tunestead.org/?q=a%26b%3Dc%2Bd%23e?f"_qs;
        // `e` followed by U+0301 becomes the single U+00E9, whose UTF-8 bytes are C3 A9; left
        // decomposed it would read `e%CC%81`. The name is composed as well as the value.
        QTest::newRow("decomposed text is sent composed")
            << u"https://tunestead.org/"_qs << QueryParameters{{u"cafe\u0301"_qs, u"Beyonce\u0301"_qs}}
            << u"https://tunestead.org/?caf%C3%A9=Beyonc%C3%A9"_qs;
        QTest::newRow("nothing to add") << u"https://tunestead.org/?a=1"_qs << QueryParameters{}
                                        << u"https://tunestead.org/?a=1"_qs;
    }

    void addsItemsAfterTheExistingOnes()
    {
        QFETCH(QString, url);
        QFETCH(QueryParameters, parameters);
        QFETCH(QString, expected);
        const QUrl result = addDictionaryAsQueryParameters(QUrl(url, QUrl::StrictMode), parameters);
        // Fully encoded output shows the escapes themselves, which the default form would partly
        // decode.
        QCOMPARE(result.toString(QUrl::FullyEncoded), expected);
    }

    void composedFormIsTheSameTextAfterDecoding()
    {
        const QUrl result = addDictionaryAsQueryParameters(QUrl(u"https://tunestead.org/"_qs),
                                                           {{u"artist"_qs, u"Sigur Ro\u0301s"_qs}});
        // QString compares code units, so this passes only if the composed letter comes back.
        QCOMPARE(queryParameters(result)->value(u"artist"_qs), u"Sigur R\u00f3s"_qs);
    }

    void invalidURLComesBackUnchanged()
    {
        // The missing `]` leaves the host unparsable even in the default tolerant mode.
        const QUrl invalid(u"http://[::1"_qs);
        QVERIFY(!invalid.isValid());
        const QUrl result = addDictionaryAsQueryParameters(invalid, {{u"ref"_qs, u"x"_qs}});
        QCOMPARE(result, invalid);
    }

    void queryParametersAsAMap_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("present");
        QTest::addColumn<ParameterMap>("expected");
        QTest::newRow("repeated name and item without value")
            << u"https://tunestead.org/?a=1&a=2&b"_qs << true << ParameterMap{{u"a"_qs, u"2"_qs}, {u"b"_qs, QString()}};
        // `%26` must be decoded after the query is split, or it would act as a separator.
        QTest::newRow("encoded text is decoded")
            << u"https://tunestead.org/?q=caf%C3%A9%20au%20lait&x=%26"_qs << true
            << ParameterMap{{u"q"_qs, u"caf\u00e9 au lait"_qs}, {u"x"_qs, u"&"_qs}};
        QTest::newRow("no query") << u"https://tunestead.org/page"_qs << false << ParameterMap{};
        QTest::newRow("empty query") << u"https://tunestead.org/?"_qs << false << ParameterMap{};
        QTest::newRow("invalid URL") << u"http://[::1"_qs << false << ParameterMap{};
    }

    void queryParametersAsAMap()
    {
        QFETCH(QString, url);
        QFETCH(bool, present);
        QFETCH(ParameterMap, expected);
        const auto result = queryParameters(QUrl(url));
        QCOMPARE(result.has_value(), present);
        // Rows without a result carry an empty map only to fill the column; an empty optional must
        // not be dereferenced.
        if (present)
            QCOMPARE(*result, expected);
    }
};

TUNESTEAD_TEST(URLExtensionsTest)
#include "url_extensions_test.moc"
