#pragma once

#include "app/channels/post_templates/template_editor_placeholder.h"
#include "app/persistence/database/stored_form.h"

#include <QString>
#include <QStringList>
#include <QUrl>


class QLabel;
class QWidget;

namespace tunestead {

/// What the settings pages of the two social channels share: the automatic post's template as
/// the page shows it, the sample placeholders of its editor and links that open in the browser.
namespace SocialPostPage {

/// "🎵 {{title}} by {{artist}}", an empty line, "{{appleMusicURL}}", an empty line and the two
/// hashtags: shown while a Mastodon instance stores no template, written only once the user edits
/// it.
QString defaultTemplate();
/// The stored "autoTemplate" of a Mastodon instance, also when empty; the default while the key is
/// absent. (The Bluesky page shows what its channel posts, `BlueskyTemplates::autoTemplate`.)
QString postTemplate(const TextMap &config);

enum class SampleSet
{
    /// Title, artist, the Apple Music link and the links of the enabled Last.fm, ListenBrainz,
    /// Deezer and Spotify channels.
    activityPub,
    /// The same, with the Rocksky link, the release year and the album.
    bluesky,
};
/// The placeholders the template editor offers, with sample values, in their fixed order; a
/// service's link only while `enabledChannels` holds its channel's identifier.
TemplateEditorPlaceholders samplePlaceholders(const QStringList &enabledChannels, SampleSet set);

inline QString autoPostLabel() { return QStringLiteral("Automatically post when tracks are recognized"); }
inline QString templateLabel() { return QStringLiteral("Post template:"); }

/// A rich-text label whose links open through `openURLClient` (only http(s) addresses).
QLabel *makeLinkLabel(QWidget *parent, const QString &objectName);
/// An HTML link, or the escaped text alone when `url` is not valid. A `description` is the
/// link's title: what a reader says of it besides its words.
QString link(const QUrl &url, const QString &text, const QString &description = {});

} // namespace SocialPostPage

} // namespace tunestead
