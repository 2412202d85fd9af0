#pragma once

#include <QString>
#include <QUrl>

namespace tunestead {

/// Turns GitHub-flavoured Markdown (tables, strikethrough, autolinks, task lists) into HTML for
/// the rich-text views. Raw HTML in the text is not passed through (tags that could script or
/// embed are filtered as well) and links with unsafe schemes are dropped.
class MarkdownRenderer
{
public:
    MarkdownRenderer() = delete;

    /// Relative link targets are resolved against `baseURL` and relative image sources against
    /// `imageBaseURL`; an empty base leaves them as written.
    static QString html(const QString &markdown, const QUrl &baseURL = {}, const QUrl &imageBaseURL = {});
};

} // namespace tunestead
