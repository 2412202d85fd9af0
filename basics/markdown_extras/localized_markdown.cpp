/*
 * Looks a Markdown text up by key in a translation context and gives it to the base view, once on
 * construction and again on each language change. The key and context are kept for that second
 * lookup.
 */
#include "basics/markdown_extras/localized_markdown.h"

#include <QCoreApplication>
#include <QEvent>

namespace tunestead {

LocalizedMarkdown::LocalizedMarkdown(
    LocalizationValue key, const QUrl &baseURL, const QUrl &imageBaseURL, QString bundle, QWidget *parent)
    : MarkdownView(parent)
    , m_key(std::move(key))
    , m_bundle(std::move(bundle))
{
    setBaseURL(baseURL);
    setImageBaseURL(imageBaseURL);
    setMarkdown(localizedText(m_key, m_bundle));
}

// Without a translation for "welcome.body" the lookup returns "welcome.body", and the default text
// is used. A translation equal to the key gives the default text too.
QString LocalizedMarkdown::localizedText(const LocalizationValue &key, const QString &bundle)
{
    const QByteArray context = bundle.toUtf8();
    const QByteArray source = key.key.toUtf8();
    const QString translated = QCoreApplication::translate(context.constData(), source.constData());
    // Without a translation the lookup answers the key itself.
    if (translated == key.key)
        return key.defaultValue;
    return translated;
}

void LocalizedMarkdown::changeEvent(QEvent *event)
{
    MarkdownView::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        setMarkdown(localizedText(m_key, m_bundle));
}

} // namespace tunestead

#include "moc_localized_markdown.cpp"
