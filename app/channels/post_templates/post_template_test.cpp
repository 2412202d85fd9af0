/*
 * Checks which placeholders a listen offers and what a template becomes with them. Two tests
 * compare the whole list from templatePlaceholders. The table-driven rendersAndScans passes each
 * row to both renderTemplate and unresolvedPlaceholders, so a row fixes the posted text and the
 * reported names together. Small helpers build the listens, and rows that need more data extend
 * one in a block of their own.
 */
#include "app/channels/post_templates/post_template.h"
#include "app/persistence/database/track_with_context.h"
#include "testing/test_registry.h"
#include "testing/test_values.h"

#include <QTest>

using namespace tunestead;
using namespace Qt::StringLiterals;

namespace {

const QUuid kTrackID = testing::numberedUuid(1);

// Sets only the ids, title, artist and time; link, release date, album and enrichments are left
// for the tests to add.
TrackWithContext listenOf(const QString &title, const QString &artist)
{
    TrackWithContext context;
    context.track.id = kTrackID;
    context.track.title = title;
    context.track.artist = artist;
    context.listen = { testing::numberedUuid(2), kTrackID, testing::utc(2025, 3, 1, 12) };
    return context;
}

TrackWithContext songByBand()
{
    return listenOf(u"Song"_s, u"Band"_s);
}

void addEnrichment(TrackWithContext &context, ChannelType type, std::optional<QUrl> url,
    std::optional<QString> externalID = std::nullopt)
{
    ServiceEnrichment enrichment;
    enrichment.trackID = kTrackID;
    enrichment.channelID = type;
    // The status is failed for all enrichments made here, so a test that expects a link also shows
    // that the status does not hide it.
    enrichment.status = ServiceEnrichmentStatus::failed;
    enrichment.url = std::move(url);
    enrichment.externalID = std::move(externalID);
    context.enrichments.insert(type, enrichment);
}

// Leaves the site at its default, which the expected ListenBrainz link relies on.
TemplateEditorPlaceholders placeholdersOf(const TrackWithContext &context)
{
    return templatePlaceholders(context);
}

} // namespace

// Lets Qt's meta-type system carry the list, which is how the test table stores the "placeholders"
// column and QFETCH reads it back. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(TemplateEditorPlaceholders)

class PostTemplateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aListenListsItsPlaceholdersInOrder()
    {
        TrackWithContext context = listenOf(u"Song"_s, u"Band"_s);
        context.track.appleMusicURL = QUrl(u"https://music.apple.com/us/song/1"_s);
        context.track.firstReleaseDate = u"1997-05-01"_s;
        context.track.albumTitle = u"Album"_s;
        // Added in the reverse of the expected order, so the comparison shows that the order comes
        // from templatePlaceholders and not from insertion.
        addEnrichment(context, ChannelType::spotify, QUrl(u"https://open.spotify.com/track/s"_s));
        addEnrichment(context, ChannelType::rocksky, QUrl(u"https://rocksky.app/song/r"_s));
        addEnrichment(context, ChannelType::deezer, QUrl(u"https://www.deezer.com/track/d"_s));
        // Has no link of its own: the expected one is built from the default site and the external
        // id "mbid-1".
        addEnrichment(context, ChannelType::listenbrainz, std::nullopt, u"mbid-1"_s);
        addEnrichment(context, ChannelType::lastfm, QUrl(u"https://www.last.fm/music/Band/_/Song"_s));

        const TemplateEditorPlaceholders expected {
            { u"title"_s, u"Title"_s, u"Song"_s },
            { u"artist"_s, u"Artist"_s, u"Band"_s },
            { u"appleMusicURL"_s, u"Apple Music URL"_s, u"https://music.apple.com/us/song/1"_s },
            { u"lastfmURL"_s, u"Last.fm URL"_s, u"https://www.last.fm/music/Band/_/Song"_s },
            { u"listenbrainzURL"_s, u"ListenBrainz URL"_s, u"https://listenbrainz.org/recording/mbid-1"_s },
            { u"deezerURL"_s, u"Deezer URL"_s, u"https://www.deezer.com/track/d"_s },
            { u"rockskyURL"_s, u"Rocksky URL"_s, u"https://rocksky.app/song/r"_s },
            { u"spotifyURL"_s, u"Spotify URL"_s, u"https://open.spotify.com/track/s"_s },
            { u"releaseYear"_s, u"Release Year"_s, u"1997"_s },
            { u"album"_s, u"Album"_s, u"Album"_s },
        };
        // Compares id, label and value of each entry as well as their order.
        QCOMPARE(templatePlaceholders(context), expected);
    }

    void aBareListenListsTitleArtistAndAnEmptyAppleMusicURL()
    {
        TrackWithContext context = listenOf(QString(), QString());
        // An enrichment without a link must add no entry.
        addEnrichment(context, ChannelType::lastfm, std::nullopt);
        const TemplateEditorPlaceholders expected {
            { u"title"_s, u"Title"_s, QString() },
            { u"artist"_s, u"Artist"_s, QString() },
            { u"appleMusicURL"_s, u"Apple Music URL"_s, std::nullopt },
        };
        QCOMPARE(templatePlaceholders(context), expected);
    }

    // Qt Test ties this table to rendersAndScans by the name and its _data ending, and runs that
    // test once for each row.
    void rendersAndScans_data()
    {
        QTest::addColumn<QString>("postTemplate");
        QTest::addColumn<TemplateEditorPlaceholders>("placeholders");
        QTest::addColumn<QString>("rendered");
        QTest::addColumn<QStringList>("unresolved");

        // Holds a title, an artist and an Apple Music entry without a value. So {{appleMusicURL}}
        // is listed but unresolved, while {{genre}} is not listed at all.
        const TemplateEditorPlaceholders song = placeholdersOf(songByBand());

        QTest::newRow("empty template") << QString() << song << QString() << QStringList();
        QTest::newRow("only the absent Apple Music link")
            << u"{{appleMusicURL}}"_s << song << QString() << QStringList { u"appleMusicURL"_s };
        // The absent link leaves "Band" followed by two spaces, which become one. That space is
        // not at the end of the text, so trimming keeps it, and the four line feeds become two.
        QTest::newRow("empty value, long line-feed run, unknown name")
            << u"{{title}} by {{artist}}  {{appleMusicURL}}\n\n\n\n{{genre}}"_s << song
            << u"Song by Band \n\n{{genre}}"_s << QStringList { u"appleMusicURL"_s, u"genre"_s };
        QTest::newRow("unknown name twice")
            << u"{{genre}} {{genre}}"_s << song << u"{{genre}} {{genre}}"_s << QStringList { u"genre"_s, u"genre"_s };
        // What the pattern does not match is no token, so it is neither replaced nor reported.
        QTest::newRow("spaces inside the braces are text")
            << u"{{ title }}"_s << song << u"{{ title }}"_s << QStringList();
        QTest::newRow("a hyphen in the name is text")
            << u"{{apple-music}}"_s << song << u"{{apple-music}}"_s << QStringList();
        QTest::newRow("empty name is text") << u"{{}}"_s << song << u"{{}}"_s << QStringList();
        QTest::newRow("names are case-sensitive")
            << u"{{Title}}"_s << song << u"{{Title}}"_s << QStringList { u"Title"_s };
        // The pattern cannot match at the first brace, because a third brace follows where a name
        // must begin. It matches from the second, and the outer pair stays as text.
        QTest::newRow("three braces hold one token") << u"{{{title}}}"_s << song << u"{Song}"_s << QStringList();
        QTest::newRow("a single tab stays") << u"{{title}}\t{{artist}}"_s << song << u"Song\tBand"_s << QStringList();
        QTest::newRow("a tab beside a space becomes one space")
            << u"{{title}} \t{{artist}}"_s << song << u"Song Band"_s << QStringList();
        // Collapsing works on the finished text, so it reaches inside values too.
        QTest::newRow("two spaces inside a value become one")
            << u"{{title}}"_s << placeholdersOf(listenOf(u"Two  Words"_s, u"Band"_s)) << u"Two Words"_s
            << QStringList();
        // Trimming stops at a line feed, so the runs next to the outer ones are only collapsed to
        // one space each.
        QTest::newRow("line feeds at the ends stay, spaces and tabs go")
            << u"\n \t{{title}}\t \n"_s << song << u"\n Song \n"_s << QStringList();
        // Collapsing knows only the plain space and the tab; it is trimming that removes these
        // wider ones. It stops at the carriage return and at the line separator.
        QTest::newRow("wide and no-break spaces at the ends go, other line breaks stay")
            << u"\u3000\u00a0\r{{title}}\u2028\u00a0"_s << song << u"\rSong\u2028"_s << QStringList();
        // Three spaces collapse to one, which is then trimmed. The title still has a value, so
        // nothing is unresolved.
        QTest::newRow("a value made of spaces leaves nothing")
            << u"{{title}}"_s << placeholdersOf(listenOf(u"   "_s, u"Band"_s)) << QString() << QStringList();
        {
            TrackWithContext context = songByBand();
            // Present but empty, unlike an album that was never set: the token renders as nothing
            // and is not reported.
            context.track.albumTitle = QString();
            QTest::newRow("an empty album is present")
                << u"{{title}}{{album}}"_s << placeholdersOf(context) << u"Song"_s << QStringList();
        }
        {
            TrackWithContext context = songByBand();
            addEnrichment(context, ChannelType::lastfm, std::nullopt);
            // The token stays as written because the name is not listed. The Apple Music link,
            // listed without a value, renders as nothing instead.
            QTest::newRow("a Last.fm enrichment without link lists no lastfmURL")
                << u"{{title}} {{lastfmURL}}"_s << placeholdersOf(context) << u"Song {{lastfmURL}}"_s
                << QStringList { u"lastfmURL"_s };
        }
        {
            TrackWithContext context = songByBand();
            // A date made of the year alone is enough for a release year.
            context.track.firstReleaseDate = u"1997"_s;
            QTest::newRow("release year without grouping")
                << u"{{title}} ({{releaseYear}})"_s << placeholdersOf(context) << u"Song (1997)"_s << QStringList();
        }
        // Replacing one placeholder after another over the whole text would turn the inserted
        // title into "Band".
        QTest::newRow("a title naming a later placeholder is posted as written")
            << u"{{title}} by {{artist}}"_s << placeholdersOf(listenOf(u"{{artist}}"_s, u"Band"_s))
            << u"{{artist}} by Band"_s << QStringList();
        // The opposite direction: title comes before artist in the list, so a replacement working
        // from the end of the list would fail here.
        QTest::newRow("an artist naming an earlier placeholder is posted as written")
            << u"{{artist}}"_s << placeholdersOf(listenOf(u"Song"_s, u"{{title}}"_s)) << u"{{title}}"_s
            << QStringList();
        // Both names are tokens, but only the first is listed, so the second is kept and reported.
        QTest::newRow("names of any script")
            << u"{{título}} {{曲名}}"_s << TemplateEditorPlaceholders { { u"título"_s, u"Título"_s, u"Canción"_s } }
            << u"Canción {{曲名}}"_s << QStringList { u"曲名"_s };
        // The template uses the Angstrom sign U+212B and the list the letter U+00C5; normalization
        // turns the first into the second.
        QTest::newRow("canonically equivalent names match")
            << u"{{\u212bngstr\u00f6m}}"_s
            << TemplateEditorPlaceholders { { u"\u00c5ngstr\u00f6m"_s, u"Ångström"_s, u"1e-10"_s } } << u"1e-10"_s
            << QStringList();
        QTest::newRow("a listed placeholder without value is unresolved and renders to nothing")
            << u"[{{link}}]"_s << TemplateEditorPlaceholders { { u"link"_s, u"Link"_s, std::nullopt } } << u"[]"_s
            << QStringList { u"link"_s };
    }

    void rendersAndScans()
    {
        // The names fetched must match the column names of the table.
        QFETCH(QString, postTemplate);
        QFETCH(TemplateEditorPlaceholders, placeholders);
        QFETCH(QString, rendered);
        QFETCH(QStringList, unresolved);
        QCOMPARE(renderTemplate(postTemplate, placeholders), rendered);
        QCOMPARE(unresolvedPlaceholders(postTemplate, placeholders), unresolved);
    }
};

// The test class is declared in a source file, so the .moc included after this line has to supply
// the code that Q_OBJECT asks for.
TUNESTEAD_TEST(PostTemplateTest)
#include "post_template_test.moc"
