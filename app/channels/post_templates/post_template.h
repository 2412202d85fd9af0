#pragma once

#include "app/channels/post_templates/template_editor_placeholder.h"
#include "app/persistence/database/track_with_enrichments.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace tunestead {

struct TrackWithContext;

/// The placeholders one listen offers: title, artist and appleMusicURL always, then the service
/// links, release year and album when the listen has them. `listenBrainzSite` is the base of the
/// ListenBrainz recording page.
TemplateEditorPlaceholders templatePlaceholders(
    const TrackWithContext &context, const QUrl &listenBrainzSite = TrackWithEnrichments::defaultListenBrainzSite());

/// A token: "{{", one or more word characters of any script (the name, group 1), "}}".
const QRegularExpression &templateTokenPattern();

/// The names of the template's tokens, left to right and repeats included, that no placeholder
/// with a value fills. Empty: the template may be posted.
QStringList unresolvedPlaceholders(const QString &postTemplate, const TemplateEditorPlaceholders &placeholders);

/// The post text: each token of a listed placeholder replaced by its value (nothing when absent),
/// runs of spaces and tabs made one space, more than two line feeds made two, and spaces and tabs
/// trimmed from both ends. Tokens of unlisted names stay as written.
QString renderTemplate(const QString &postTemplate, const TemplateEditorPlaceholders &placeholders);

} // namespace tunestead
