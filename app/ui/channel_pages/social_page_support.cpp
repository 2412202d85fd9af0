/*
 * Supplies the post template, the editor's sample placeholders and the link labels that the social
 * pages show. `link` turns an address and a text into escaped HTML, and a label from
 * `makeLinkLabel` displays it. When the user activates the link, the label parses the address
 * again and hands it to `OpenURLClient` only if its scheme is http or https.
 */
#include "app/ui/channel_pages/social_page_support.h"

#include "app/dependencies/open_url_client.h"
#include "kit/deps/dependency_scope.h"

#include <QLabel>

namespace tunestead {

namespace SocialPostPage {

namespace {

const QString kAutoTemplate = QStringLiteral("autoTemplate");
// Sample addresses: each service's web site and an ellipsis, as the counter shows them.
const QString kEllipsis = QStringLiteral("/\u2026");

TemplateEditorPlaceholder sample(const QString &id, const QString &name, const QString &value)
{
    return TemplateEditorPlaceholder { id, name, value };
}

} // namespace

QString defaultTemplate()
{
    return QStringLiteral("\U0001F3B5 {{title}} by {{artist}}\n\n{{appleMusicURL}}\n\n#NowPlaying #Tunestead");
}

// The lookup uses an iterator because `value()` would give the same empty text for a missing key
// and for a template the user has emptied.
QString postTemplate(const TextMap &config)
{
    const auto stored = config.constFind(kAutoTemplate);
    return stored == config.constEnd() ? defaultTemplate() : *stored;
}

// The order of `enabledChannels` has no influence on the result: with "spotify" before "deezer"
// and the `activityPub` set, the list is title, artist, Apple Music, Deezer, Spotify.
TemplateEditorPlaceholders samplePlaceholders(const QStringList &enabledChannels, SampleSet set)
{
    const bool bluesky = set == SampleSet::bluesky;
    TemplateEditorPlaceholders placeholders {
        sample(QStringLiteral("title"), QStringLiteral("Title"), QStringLiteral("Harvest Moon")),
        sample(QStringLiteral("artist"), QStringLiteral("Artist"), QStringLiteral("Neil Young")),
        sample(QStringLiteral("appleMusicURL"), QStringLiteral("Apple Music URL"),
            QStringLiteral("https://music.apple.com") + kEllipsis),
    };
    // Compares the identifier exactly, including case. The order of the calls below is the order
    // of the links in the editor.
    const auto addLink = [&](const char *channel, const char *id, const char *name, const char *site) {
        if (enabledChannels.contains(QLatin1String(channel)))
            placeholders.append(
                sample(QLatin1String(id), QLatin1String(name), QLatin1String(site) + kEllipsis));
    };
    addLink("lastfm", "lastfmURL", "Last.fm URL", "https://www.last.fm");
    addLink("listenbrainz", "listenbrainzURL", "ListenBrainz URL", "https://listenbrainz.org");
    addLink("deezer", "deezerURL", "Deezer URL", "https://www.deezer.com");
    // Tested here and again below because Rocksky stands between Deezer and Spotify, while the
    // year and the album close the list.
    if (bluesky)
        addLink("rocksky", "rockskyURL", "Rocksky URL", "https://rocksky.app");
    addLink("spotify", "spotifyURL", "Spotify URL", "https://open.spotify.com");
    if (bluesky) {
        placeholders.append(sample(QStringLiteral("releaseYear"), QStringLiteral("Release Year"), QStringLiteral("2000")));
        placeholders.append(sample(QStringLiteral("album"), QStringLiteral("Album"), QStringLiteral("Harvest Moon")));
    }
    return placeholders;
}

QLabel *makeLinkLabel(QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // `QLabel` emits this signal only while `openExternalLinks` is off, which is its default;
    // turning it on would bypass the scheme check.
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString &address) {
        // Strict parsing makes a malformed address invalid, so activating it does nothing; a file:
        // or mailto: address stops at the scheme test.
        const QUrl url(address, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == u"https" || scheme == u"http"))
            dependency<OpenURLClient>().open(url);
    });
    return label;
}

QString link(const QUrl &url, const QString &text, const QString &description)
{
    if (!url.isValid())
        return text.toHtmlEscaped();
    const QString title = description.isEmpty()
        ? QString()
        : QStringLiteral(" title=\"") + description.toHtmlEscaped() + u'"';
    // URL encoding leaves the ampersands between query items alone, so the address is escaped for
    // HTML as well. Escaping also covers double quotes, which would otherwise end the attribute
    // early.
    return QStringLiteral("<a href=\"") + url.toString(QUrl::FullyEncoded).toHtmlEscaped() + u'"' + title
        + u'>' + text.toHtmlEscaped() + QStringLiteral("</a>");
}

} // namespace SocialPostPage

} // namespace tunestead
