/*
 * Turns a listen into a list of named values and fills the tokens of a post template from it.
 * templatePlaceholders builds the list; unresolvedPlaceholders and renderTemplate read it, and
 * both find tokens with templateTokenPattern and match names through comparable, so they agree on
 * what a token is. They part on a listed name without a value: it counts as unresolved, yet
 * renders as nothing.
 */
#include "app/channels/post_templates/post_template.h"

#include "app/persistence/database/track_with_context.h"
#include "basics/string_extensions/text_characters.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace tunestead {

// A name is one or more word characters of any script; anything else between braces is text.
const QRegularExpression &templateTokenPattern()
{
    // Compiled on the first call and shared by later ones. Without the Unicode option \w would
    // match only ASCII letters, digits and the underscore, and {{título}} would be plain text.
    static const QRegularExpression pattern(
        QStringLiteral("\\{\\{(\\w+)\\}\\}"), QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

namespace {

// Names compare as characters: canonically equivalent spellings are the same name.
QString comparable(const QString &name)
{
    // "A" followed by a combining ring becomes the single character "Å". Case is kept, so "Title"
    // and "title" stay different names.
    return name.normalized(QString::NormalizationForm_C);
}

std::optional<QString> urlText(const std::optional<QUrl> &url)
{
    if (!url)
        return std::nullopt;
    return url->toString(QUrl::FullyEncoded);
}

// Absent in two cases: the listen has no enrichment of this type, or it has one without a link.
// The enrichment's status is not consulted.
std::optional<QString> enrichmentURL(const TrackWithContext &context, ChannelType type)
{
    const auto enrichment = context.enrichments.constFind(type);
    if (enrichment == context.enrichments.constEnd())
        return std::nullopt;
    return urlText(enrichment->url);
}

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Two or more spaces and tabs in a row become one space; three or more line feeds become two.
QString collapsed(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        // Ends up one past the run that starts at i, so each round moves on by at least one
        // character.
        qsizetype run = i;
        if (isSpaceOrTab(c)) {
            while (run < text.size() && isSpaceOrTab(text.at(run)))
                ++run;
            // A lone tab is kept as a tab; only a run of two or more turns into a space.
            out += run - i >= 2 ? QString(QLatin1Char(' ')) : QString(c);
        } else if (c == QLatin1Char('\n')) {
            while (run < text.size() && text.at(run) == QLatin1Char('\n'))
                ++run;
            // Four line feeds become two and a single one stays. Any other character between them,
            // even a space or a carriage return, starts a new run.
            out += QString(std::min<qsizetype>(run - i, 2), QLatin1Char('\n'));
        } else {
            out += c;
            run = i + 1;
        }
        i = run;
    }
    return out;
}

} // namespace

TemplateEditorPlaceholders templatePlaceholders(const TrackWithContext &context, const QUrl &listenBrainzSite)
{
    // These three are listed whatever the listen holds. An empty title still counts as a value,
    // while a missing Apple Music link is listed without one.
    TemplateEditorPlaceholders list {
        { QStringLiteral("title"), QStringLiteral("Title"), context.track.title },
        { QStringLiteral("artist"), QStringLiteral("Artist"), context.track.artist },
        { QStringLiteral("appleMusicURL"), QStringLiteral("Apple Music URL"), urlText(context.track.appleMusicURL) },
    };
    const auto addPresent = [&list](const char *id, const char *displayName, const std::optional<QString> &value) {
        // Only an absent value is left out; an empty text, such as an empty album title, is
        // listed.
        if (value)
            list.append({ QString::fromLatin1(id), QString::fromLatin1(displayName), value });
    };
    addPresent("lastfmURL", "Last.fm URL", enrichmentURL(context, ChannelType::lastfm));
    addPresent("listenbrainzURL", "ListenBrainz URL", urlText(context.listenBrainzRecordingURL(listenBrainzSite)));
    addPresent("deezerURL", "Deezer URL", enrichmentURL(context, ChannelType::deezer));
    addPresent("rockskyURL", "Rocksky URL", enrichmentURL(context, ChannelType::rocksky));
    addPresent("spotifyURL", "Spotify URL", enrichmentURL(context, ChannelType::spotify));
    const std::optional<int> year = context.releaseYear();
    addPresent("releaseYear", "Release Year", year ? std::optional(QString::number(*year)) : std::nullopt);
    addPresent("album", "Album", context.albumTitle());
    return list;
}

QStringList unresolvedPlaceholders(const QString &postTemplate, const TemplateEditorPlaceholders &placeholders)
{
    QSet<QString> filled;
    for (const TemplateEditorPlaceholder &placeholder : placeholders) {
        // A listed name without a value stays out of the set, so its token is reported like an
        // unknown one.
        if (placeholder.value)
            filled.insert(comparable(placeholder.id));
    }
    QStringList names;
    auto tokens = templateTokenPattern().globalMatch(postTemplate);
    while (tokens.hasNext()) {
        const QString name = tokens.next().captured(1);
        if (!filled.contains(comparable(name)))
            names.append(name);
    }
    return names;
}

QString renderTemplate(const QString &postTemplate, const TemplateEditorPlaceholders &placeholders)
{
    // Points into the caller's list instead of copying it. Should two ids compare equal, the later
    // one wins.
    QHash<QString, const TemplateEditorPlaceholder *> byName;
    for (const TemplateEditorPlaceholder &placeholder : placeholders)
        byName.insert(comparable(placeholder.id), &placeholder);

    // One pass over the template: a value is inserted as it is and never scanned for tokens, so a
    // title that reads "{{artist}}" is posted as written.
    QString text;
    text.reserve(postTemplate.size());
    qsizetype copiedUpTo = 0;
    auto tokens = templateTokenPattern().globalMatch(postTemplate);
    while (tokens.hasNext()) {
        const QRegularExpressionMatch token = tokens.next();
        const auto placeholder = byName.constFind(comparable(token.captured(1)));
        // copiedUpTo stays put here, so the unlisted token is copied with the text before the next
        // listed one. In "{{genre}} by {{artist}}" the second token starts at 13: characters 0 to
        // 12 are copied as they are, then the artist, and copying resumes at 23.
        if (placeholder == byName.constEnd())
            continue;
        text += QStringView(postTemplate).sliced(copiedUpTo, token.capturedStart() - copiedUpTo);
        text += (*placeholder)->value.value_or(QString());
        copiedUpTo = token.capturedEnd();
    }
    text += QStringView(postTemplate).sliced(copiedUpTo);
    // Collapsing comes after the values are in, so it also closes the gap an empty value leaves
    // between two spaces and shortens runs inside a value. Trimming last removes the single space
    // that may remain at an end.
    return trimmedWhitespaces(collapsed(text));
}

} // namespace tunestead
