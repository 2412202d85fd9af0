/*
 * Converts Markdown to HTML with cmark-gfm: the text is parsed into a node tree, relative
 * addresses are rewritten in that tree, and the rendered string is then adjusted for Qt's rich
 * text. The extensions must be attached before the text is fed in, and the addresses resolved
 * before rendering. The deleter types let unique_ptr free the library's C objects on each way out.
 */
#include "basics/markdown_extras/markdown_renderer.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace tunestead {

namespace {

constexpr const char *kExtensions[] = { "table", "strikethrough", "autolink", "tasklist", "tagfilter" };

struct ParserDeleter
{
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter
{
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};
struct IteratorDeleter
{
    void operator()(cmark_iter *iterator) const { cmark_iter_free(iterator); }
};

// Leaves the address alone when there is no base, when it is empty or absolute, or when it is a
// bare fragment. Resolving "#top" would turn a jump within the text into a link to the base page.
void resolveAgainst(cmark_node *node, const QUrl &base)
{
    if (base.isEmpty())
        return;
    const char *written = cmark_node_get_url(node);
    if (!written || !*written)
        return;
    const QUrl url(QString::fromUtf8(written));
    if (!url.isRelative() || url.toString().startsWith(u'#'))
        return;
    cmark_node_set_url(node, base.resolved(url).toEncoded().constData());
}

void resolveRelativeURLs(cmark_node *document, const QUrl &baseURL, const QUrl &imageBaseURL)
{
    std::unique_ptr<cmark_iter, IteratorDeleter> iterator(cmark_iter_new(document));
    cmark_event_type event;
    while ((event = cmark_iter_next(iterator.get())) != CMARK_EVENT_DONE) {
        // Links and images have children, so the iterator reports them on entry and on exit.
        // Handling only the entry resolves each address once.
        if (event != CMARK_EVENT_ENTER)
            continue;
        cmark_node *node = cmark_iter_get_node(iterator.get());
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_LINK)
            resolveAgainst(node, baseURL);
        else if (type == CMARK_NODE_IMAGE)
            resolveAgainst(node, imageBaseURL);
    }
}

/// The rich-text engine has no form controls, so task-list boxes become ballot-box characters,
/// and it strikes text through for <s> only.
QString forRichText(QString html)
{
    // These replacements match the renderer's exact output, including the order of attributes. A
    // "<del>" typed as code is escaped by then and stays as it is.
    html.replace(QStringLiteral("<del>"), QStringLiteral("<s>"));
    html.replace(QStringLiteral("</del>"), QStringLiteral("</s>"));
    html.replace(QStringLiteral("<input type=\"checkbox\" checked=\"\" disabled=\"\" />"), QStringLiteral("\u2611"));
    html.replace(QStringLiteral("<input type=\"checkbox\" disabled=\"\" />"), QStringLiteral("\u2610"));
    return html;
}

} // namespace

QString MarkdownRenderer::html(const QString &markdown, const QUrl &baseURL, const QUrl &imageBaseURL)
{
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

    // CMARK_OPT_UNSAFE is not set, so the renderer leaves out raw HTML and javascript: targets.
    // Adding it would let both through.
    const int options = CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
    for (const char *name : kExtensions) {
        // A name the library does not know is skipped, and the text is parsed without that
        // extension.
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    const QByteArray text = markdown.toUtf8();
    cmark_parser_feed(parser.get(), text.constData(), size_t(text.size()));
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    resolveRelativeURLs(document.get(), baseURL, imageBaseURL);

    // The parser owns the extension list used here, so it has to outlive the rendering. The
    // returned buffer belongs to the caller and is freed once it has been copied into the QString.
    char *rendered = cmark_render_html(document.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
    const QString html = QString::fromUtf8(rendered);
    free(rendered);
    return forRichText(html);
}

} // namespace tunestead
