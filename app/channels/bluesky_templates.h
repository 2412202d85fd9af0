#pragma once

#include "app/persistence/database/stored_form.h"

#include <QString>

namespace tunestead {

/// The post templates of a Bluesky instance. They live outside the Bluesky folder because the
/// launch migration of channel settings, the post dialog and the settings page use them too.
namespace BlueskyTemplates {

inline QString autoTemplateKey()
{
    return QStringLiteral("autoTemplate");
}
inline QString manualTemplateKey()
{
    return QStringLiteral("manualTemplate");
}

/// "Now listening to {{title}} by {{artist}} {{appleMusicURL}}": automatic posts of an instance
/// without a template of its own.
inline QString defaultAutoTemplate()
{
    return QStringLiteral("Now listening to {{title}} by {{artist}} {{appleMusicURL}}");
}
/// "{{title}} by {{artist}} {{appleMusicURL}}": the post dialog of an instance without one.
inline QString defaultManualTemplate()
{
    return QStringLiteral("{{title}} by {{artist}} {{appleMusicURL}}");
}

/// The template stored under `key`, or `fallback` when it is missing or empty: an empty template
/// can never be posted.
inline QString stored(const TextMap &config, const QString &key, const QString &fallback)
{
    const QString value = config.value(key);
    return value.isEmpty() ? fallback : value;
}

/// What the automatic posts of an instance with `config` are made from; the settings page shows
/// the same text.
inline QString autoTemplate(const TextMap &config)
{
    return stored(config, autoTemplateKey(), defaultAutoTemplate());
}

} // namespace BlueskyTemplates

} // namespace tunestead
