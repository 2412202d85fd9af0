#include "app/channels/open_graph/open_graph_reader.h"

#include <gumbo.h>

#include <QStringDecoder>

#include <cstdlib>

namespace tunestead {

namespace {

const char *kindText(OpenGraphError::Kind kind)
{
    switch (kind) {
    case OpenGraphError::Kind::parsingError:
        return "The page could not be parsed";
    case OpenGraphError::Kind::invalidURL:
        return "The link is no valid address";
    case OpenGraphError::Kind::fetchError:
        return "The page could not be loaded";
    case OpenGraphError::Kind::invalidResponse:
        return "The page is not UTF-8 text";
    }
    return "Open Graph error";
}

QString attribute(const GumboElement &element, const char *name)
{
    const GumboAttribute *found = gumbo_get_attribute(&element.attributes, name);
    return found ? QString::fromUtf8(found->value) : QString();
}

QString textOf(const GumboNode *node)
{
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA)
        return QString::fromUtf8(node->v.text.text);
    if (node->type != GUMBO_NODE_ELEMENT)
        return {};
    QString text;
    const GumboVector &children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        text += textOf(static_cast<const GumboNode *>(children.data[i]));
    return text;
}

struct Collected
{
    QMap<QString, QStringList> source;
    std::optional<QString> title;
};

void collect(const GumboNode *node, Collected &out)
{
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT)
        return;
    const GumboVector *children = &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT) {
        const GumboElement &element = node->v.element;
        if (element.tag == GUMBO_TAG_META) {
            QString key = attribute(element, "property");
            if (key.isEmpty())
                key = attribute(element, "name");
            out.source[key].append(attribute(element, "content"));
        } else if (element.tag == GUMBO_TAG_TITLE && !out.title && element.tag_namespace == GUMBO_NAMESPACE_HTML) {
            out.title = textOf(node);
        }
        children = &element.children;
    }
    for (unsigned i = 0; i < children->length; ++i)
        collect(static_cast<const GumboNode *>(children->data[i]), out);
}

} // namespace

OpenGraphError::OpenGraphError(Kind kind)
    : std::runtime_error(kindText(kind))
    , m_kind(kind)
{
}

std::optional<QStringList> OpenGraphResponse::values(const QString &key) const
{
    const auto found = source.constFind(key);
    if (found == source.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<QString> OpenGraphResponse::string(const QString &key) const
{
    const auto found = source.constFind(key);
    if (found == source.constEnd() || found->isEmpty())
        return std::nullopt;
    return found->first();
}

std::optional<QUrl> OpenGraphResponse::url(const QString &key) const
{
    const std::optional<QString> text = string(key);
    if (!text)
        return std::nullopt;
    const QUrl result(*text, QUrl::StrictMode);
    if (!result.isValid() || result.isEmpty())
        return std::nullopt;
    return result;
}

std::optional<double> OpenGraphResponse::number(const QString &key) const
{
    const std::optional<QString> text = string(key);
    if (!text || text->isEmpty() || text->front().isSpace())
        return std::nullopt;
    const QByteArray bytes = text->toUtf8();
    char *end = nullptr;
    const double value = std::strtod(bytes.constData(), &end);
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

std::optional<QString> OpenGraphResponse::title() const
{
    if (auto og = string(u"og:title"_qs))
        return og;
    return string(u"title"_qs);
}

OpenGraphReader::OpenGraphReader(Clock &clock, Duration requestTimeout, Duration deadline)
    : m_clock(&clock)
    , m_session(requestTimeout, clock, pageLimit)
    , m_deadline(deadline)
{
}

QCoro::Task<OpenGraphResponse> OpenGraphReader::fetch(QUrl url) const
{
    PublicFetchLimits limits;
    limits.maxBytes = pageLimit;
    limits.deadline = m_deadline;
    const HttpResponse response = co_await fetchFromPublicAddress(m_session, *m_clock, url, limits);
    if (!response.isSuccess())
        throw OpenGraphError(OpenGraphError::Kind::fetchError);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString html = decoder.decode(response.body);
    if (decoder.hasError())
        throw OpenGraphError(OpenGraphError::Kind::invalidResponse);
    co_return parse(html);
}

OpenGraphResponse OpenGraphReader::parse(const QString &html)
{
    const QByteArray bytes = html.toUtf8();
    GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, bytes.constData(), size_t(bytes.size()));
    if (!output)
        throw OpenGraphError(OpenGraphError::Kind::parsingError);
    Collected collected;
    collect(output->document, collected);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    if (collected.title)
        collected.source[u"title"_qs] = QStringList { *collected.title };
    return OpenGraphResponse { collected.source };
}

} // namespace tunestead
