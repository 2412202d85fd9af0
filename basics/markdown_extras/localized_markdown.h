#pragma once

#include "basics/markdown_extras/markdown_view.h"

#include <QString>
#include <QUrl>

namespace tunestead {

/// A text to translate: the key it is looked up by and the text shown without a translation.
struct LocalizationValue
{
    QString key;
    QString defaultValue;

    /// A key whose default text is the key itself.
    static LocalizationValue of(const QString &key) { return { key, key }; }
};

/// Markdown looked up in the translations of `bundle` (a translation context) for the current
/// language, shown in a Markdown view. It looks the text up again when the language changes.
class LocalizedMarkdown : public MarkdownView
{
    Q_OBJECT

public:
    LocalizedMarkdown(LocalizationValue key, const QUrl &baseURL, const QUrl &imageBaseURL, QString bundle,
        QWidget *parent = nullptr);

    LocalizationValue key() const { return m_key; }
    QString bundle() const { return m_bundle; }

    /// The text of `key` in `bundle`'s translations, or its default text.
    static QString localizedText(const LocalizationValue &key, const QString &bundle);

protected:
    void changeEvent(QEvent *event) override;

private:
    LocalizationValue m_key;
    QString m_bundle;
};

} // namespace tunestead
