/*
 * Pins down the texts and tables that identify channel types: raw values, instance identifiers,
 * capabilities and the status texts of two other enums. The _data slots supply the rows that Qt
 * Test feeds to the slot of the same name. Most checks guard exact spelling, because lookup from
 * text must not accept a near match.
 */
#include "app/persistence/database/channel_instance_id.h"
#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/outbox_status.h"
#include "app/persistence/database/service_enrichment_status.h"
#include "testing/test_registry.h"

#include <QRegularExpression>
#include <QTest>

using namespace tunestead;

// Lets the optional type be used as a test data column and fetched again with QFETCH.
Q_DECLARE_METATYPE(std::optional<tunestead::ChannelType>)

class ChannelTypeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rawValuesRoundTrip()
    {
        const auto cases = allCases<ChannelType>();
        // The count and both ends are fixed on purpose: a type added or moved to either end fails
        // here until the test is updated.
        QCOMPARE(cases.size(), std::size_t(13));
        QCOMPARE(cases.front(), ChannelType::lastfm);
        QCOMPARE(cases.back(), ChannelType::spotify);
        // Every type must come back from its own text, which also fails if two types share a text.
        for (const ChannelType type : cases)
            QCOMPARE(fromRawValue<ChannelType>(rawValue(type)), type);
        QCOMPARE(rawValue(ChannelType::lbCompatible), QStringLiteral("lbCompatible"));
        QCOMPARE(displayName(ChannelType::customRocksky), QStringLiteral("Custom Rocksky instance"));
        QCOMPARE(displayName(ChannelType::activitypub), QStringLiteral("Mastodon / ActivityPub"));
    }

    void instanceChannelType_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<std::optional<ChannelType>>("expected");
        QTest::newRow("generated form") << QStringLiteral("lbCompatible:07be")
                                        << std::optional(ChannelType::lbCompatible);
        QTest::newRow("single instance") << QStringLiteral("spotify") << std::optional(ChannelType::spotify);
        // The suffix is not checked: the text before the colon is "customRocksky", which is
        // enough.
        QTest::newRow("colon and nothing else")
            << QStringLiteral("customRocksky:") << std::optional(ChannelType::customRocksky);
        // Cutting at the first colon leaves "lbCompatible"; cutting at the last would leave
        // "lbCompatible:a", which names no type.
        QTest::newRow("several colons") << QStringLiteral("lbCompatible:a:b")
                                        << std::optional(ChannelType::lbCompatible);
        // With no colon the whole text is looked up, and the trailing 1 keeps it from matching.
        QTest::newRow("legacy spelling") << QStringLiteral("lbCompatible1") << std::optional<ChannelType>();
        QTest::newRow("other letter case") << QStringLiteral("Spotify") << std::optional<ChannelType>();
        // The colon is at 0, so the prefix is empty and names no type.
        QTest::newRow("leading colon") << QStringLiteral(":07be") << std::optional<ChannelType>();
        QTest::newRow("empty") << QString() << std::optional<ChannelType>();
        QTest::newRow("leading space") << QStringLiteral(" lastfm") << std::optional<ChannelType>();
        QTest::newRow("LastFM") << QStringLiteral("LastFM") << std::optional<ChannelType>();
    }

    void instanceChannelType()
    {
        QFETCH(QString, identifier);
        QFETCH(std::optional<ChannelType>, expected);
        const ChannelInstanceID id(identifier);
        QCOMPARE(id.channelType(), expected);
        // The text is kept as given even when it names no type.
        QCOMPARE(id.rawValue, identifier);
        QCOMPARE(id.description(), identifier);
        // Without a colon the whole text is the prefix, so a direct lookup must agree. With one it
        // would not: "lbCompatible:07be" as a whole is no raw value.
        if (!identifier.contains(QLatin1Char(':')))
            QCOMPARE(fromRawValue<ChannelType>(identifier), expected);
    }

    void generate_data()
    {
        QTest::addColumn<ChannelType>("type");
        QTest::newRow("customRocksky") << ChannelType::customRocksky;
        QTest::newRow("lbCompatible") << ChannelType::lbCompatible;
        // generate() adds a suffix for any type, including one whose plain raw value can serve as
        // an identifier.
        QTest::newRow("lastfm") << ChannelType::lastfm;
    }

    void generate()
    {
        QFETCH(ChannelType, type);
        const QRegularExpression form(QStringLiteral("^%1:[0-9a-f]{4}$").arg(rawValue(type)));
        // The suffix is random, so one sample could miss a wrong digit; 50 samples check 200
        // digits.
        for (int i = 0; i < 50; ++i) {
            const ChannelInstanceID id = ChannelInstanceID::generate(type);
            QVERIFY2(form.match(id.rawValue).hasMatch(), qPrintable(id.rawValue));
            QCOMPARE(id.channelType(), type);
        }
        // 13 characters for "customRocksky", 1 for the colon and 4 digits make 18.
        if (type == ChannelType::customRocksky)
            QCOMPARE(ChannelInstanceID::generate(type).rawValue.size(), 18);
    }

    void identifiersCompareByExactText()
    {
        // The type lookup would treat these two alike, but equality also sees the letter case of
        // the suffix.
        QVERIFY(ChannelInstanceID(QStringLiteral("lbCompatible:07BE"))
            != ChannelInstanceID(QStringLiteral("lbCompatible:07be")));
        QCOMPARE(ChannelInstanceID(QStringLiteral("files")), ChannelInstanceID(QStringLiteral("files")));
    }

    void capabilityTable()
    {
        using C = ChannelCapability;
        QCOMPARE(capabilities(ChannelType::appleMusic), QSet<C> { C::trackActions });
        for (const ChannelType type : { ChannelType::files, ChannelType::shortcuts, ChannelType::activitypub,
                 ChannelType::bluesky, ChannelType::maloja })
            QCOMPARE(capabilities(type), QSet<C> { C::publishing });
        const auto all = allCases<C>();
        for (const ChannelType type : allCases<ChannelType>()) {
            // A set holds no duplicates, so a size equal to the number of capabilities means that
            // it has them all.
            const bool hasAll = capabilities(type).size() == qsizetype(all.size());
            QCOMPARE(hasAll, type == ChannelType::listenbrainz);
        }
        QCOMPARE(capabilities(ChannelType::spotify), (QSet<C> { C::enrichment, C::trackActions, C::feedback }));
    }

    // Each row says which of the two enums accepts the text. The enums spell their middle state
    // differently, "inFlight" and "in_progress", and neither may accept the other's form;
    // "pending" belongs to both.
    void statusTextsAreExact_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("outbox");
        QTest::addColumn<bool>("enrichment");
        QTest::newRow("inFlight") << QStringLiteral("inFlight") << true << false;
        QTest::newRow("in_flight") << QStringLiteral("in_flight") << false << false;
        QTest::newRow("InFlight") << QStringLiteral("InFlight") << false << false;
        QTest::newRow("in_progress") << QStringLiteral("in_progress") << false << true;
        QTest::newRow("inProgress") << QStringLiteral("inProgress") << false << false;
        QTest::newRow("pending") << QStringLiteral("pending") << true << true;
    }

    void statusTextsAreExact()
    {
        QFETCH(QString, text);
        QFETCH(bool, outbox);
        QFETCH(bool, enrichment);
        QCOMPARE(fromRawValue<OutboxStatus>(text).has_value(), outbox);
        QCOMPARE(fromRawValue<ServiceEnrichmentStatus>(text).has_value(), enrichment);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this source
// file, not in a header.
TUNESTEAD_TEST(ChannelTypeTest)
#include "channel_type_test.moc"
