/*
 * Loads a page and reads its Open Graph data. `fetch()` downloads through the public-address
 * check, insists on a success status and valid UTF-8, then races `parse()` on another thread
 * against what is left of the deadline. `parse()` has Gumbo build a tree, from which `collect()`
 * gathers the meta values by key and the first HTML title. The accessors of `OpenGraphResponse`
 * then look things up in that map and answer `nullopt` for an absent key.
 */
#include "app/channels/open_graph/open_graph_reader.h"

#include "app/channels/open_graph/page_head.h"
#include "kit/async/cancellation.h"
#include "kit/async/off_thread.h"
#include "kit/async/race.h"
#include "kit/deps/dependencies.h"

#include <gumbo.h>

#include <QStringDecoder>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tunestead {

namespace {

/// More nodes than a head holds; the walk stops there.
constexpr qsizetype kMaxNodes = 100000;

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

// A missing attribute gives an empty text, so callers test `isEmpty()` and cannot tell it from an
// attribute with no value.
QString attribute(const GumboElement &element, const char *name)
{
    const GumboAttribute *found = gumbo_get_attribute(&element.attributes, name);
    return found ? QString::fromUtf8(found->value) : QString();
}

/// The text of an HTML title: its text children (the parser gives it no others).
QString textOf(const GumboNode *node)
{
    QString text;
    const GumboVector &children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto *child = static_cast<const GumboNode *>(children.data[i]);
        // Gumbo gives text made only of white space a node type of its own; without it such a
        // title would come out empty.
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA)
            text += QString::fromUtf8(child->v.text.text);
    }
    return text;
}

struct Collected
{
    QMap<QString, QStringList> source;
    // Also tells whether a title was seen, even an empty one, so that a later title does not
    // replace the first. Kept apart from `source`, where a meta tag named "title" may already have
    // an entry.
    std::optional<QString> title;
};

/// Walks the tree in document order with a stack of its own, so no page's depth reaches the
/// call stack; stops after `kMaxNodes`.
void collect(const GumboNode *document, Collected &out)
{
    std::vector<const GumboNode *> pending { document };
    for (qsizetype visited = 0; !pending.empty() && visited < kMaxNodes; ++visited) {
        const GumboNode *node = pending.back();
        pending.pop_back();
        // Used as it stands only for the document node: an element puts its own children here, and
        // other nodes skip the loop that reads it.
        const GumboVector *children = &node->v.document.children;
        if (node->type == GUMBO_NODE_ELEMENT) {
            const GumboElement &element = node->v.element;
            if (element.tag == GUMBO_TAG_META) {
                QString key = attribute(element, "property");
                if (key.isEmpty())
                    key = attribute(element, "name");
                // Repeated keys add up in document order, so two "og:image" tags give a list of
                // two. A tag with neither "property" nor "name", such as one that only sets the
                // charset, goes under the empty key.
                out.source[key].append(attribute(element, "content"));
            } else if (element.tag == GUMBO_TAG_TITLE && !out.title && element.tag_namespace == GUMBO_NAMESPACE_HTML) {
                // SVG has title elements too, hence the namespace check: the label of an inline
                // icon must not become the page's title.
                out.title = textOf(node);
            }
            children = &element.children;
        } else if (node->type != GUMBO_NODE_DOCUMENT) {
            continue;
        }
        // Pushed last to first, so that the first child is popped next and the walk keeps document
        // order, on which "first title" and the order of values depend.
        for (unsigned i = children->length; i > 0; --i)
            pending.push_back(static_cast<const GumboNode *>(children->data[i - 1]));
    }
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

// Gives the first value, which may be an empty text when the tag had no content; `nullopt` means
// that there was no value at all.
std::optional<QString> OpenGraphResponse::string(const QString &key) const
{
    const auto found = source.constFind(key);
    if (found == source.constEnd() || found->isEmpty())
        return std::nullopt;
    return found->first();
}

// Strict mode refuses malformed text instead of repairing it. A relative address such as
// "/cover.png" is valid and comes back as it is, not resolved against the page.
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
    // `strtod` skips leading white space, so " 12" has to be refused here. An empty text would
    // pass the check of `end` below and read as 0.
    if (!text || text->isEmpty() || text->front().isSpace())
        return std::nullopt;
    const QByteArray bytes = text->toUtf8();
    char *end = nullptr;
    const double value = std::strtod(bytes.constData(), &end);
    // The whole text must have been used: "215.5" gives 215.5, while "12px" stops at the "p" and
    // gives `nullopt`.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

std::optional<QString> OpenGraphResponse::title() const
{
    if (auto og = string(u"og:title"_qs))
        return og;
    // `parse()` files the title element under this key, so this is the page's own title where it
    // has one.
    return string(u"title"_qs);
}

// Keeps a pointer to `clock`, which must outlive the reader. Without a `network`, the dependency
// in force at construction is used, not the one at the time of a fetch.
OpenGraphReader::OpenGraphReader(
    Clock &clock, Duration requestTimeout, Duration deadline, PublicFetchNetworkOver network)
    : m_clock(&clock)
    , m_session(requestTimeout, clock, pageLimit)
    , m_deadline(deadline)
    , m_network(network ? std::move(network) : dependency<PublicFetchNetworkDependency>())
{
}

QCoro::Task<OpenGraphResponse> OpenGraphReader::fetch(QUrl url) const
{
    Clock *clock = m_clock;
    // Taken before the download, so both steps share one deadline: with 10 s allowed and 7 s spent
    // loading, 3 s remain for parsing. After an overrun the `max` below gives zero, not a negative
    // wait.
    const Duration started = clock->now();
    PublicFetchLimits limits;
    limits.maxBytes = pageLimit;
    limits.deadline = m_deadline;
    const auto network = m_network(m_session);
    const HttpResponse response = co_await fetchFromPublicAddress(network, *clock, url, limits);
    if (!response.isSuccess())
        throw OpenGraphError(OpenGraphError::Kind::fetchError);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString html = decoder.decode(response.body);
    // The decoder replaces bad bytes and goes on, so the error shows only here, after decoding.
    if (decoder.hasError())
        throw OpenGraphError(OpenGraphError::Kind::invalidResponse);

    // Off the GUI thread, and within what is left of the deadline.
    const Duration left = std::max(Duration::zero(), started + m_deadline - clock->now());
    // The closures hold their own copy of the text, because an abandoned parse may still be
    // reading it after `fetch()` has ended.
    std::function<QCoro::Task<OpenGraphResponse>(CancellationToken)> parsing
        = [html](CancellationToken) { return runOffThread([html] { return parse(html); }); };
    std::function<QCoro::Task<OpenGraphResponse>(CancellationToken)> timer
        = [clock, left](CancellationToken token) -> QCoro::Task<OpenGraphResponse> {
        const bool elapsed = co_await clock->sleep(left, token);
        // The sleep was cut short by its token, which must not be reported as a deadline that ran
        // out.
        if (!elapsed)
            throw CancelledError();
        throw RefusedFetchError("reading the page ran past its deadline");
    };
    // A parse cannot be stopped: one past the deadline ends on its own, unheard.
    const LoserBound abandon { clock, Duration::zero() };
    QCoro::Task<OpenGraphResponse> racing = race<OpenGraphResponse>(std::move(parsing), std::move(timer), {}, abandon);
    OpenGraphResponse page = co_await std::move(racing);
    co_return page;
}

OpenGraphResponse OpenGraphReader::parse(const QString &html)
{
    // Must stay alive until the output is destroyed, as Gumbo's nodes refer to positions in this
    // buffer.
    const QByteArray head = PageHead::of(html.toUtf8());
    // The default options record every parse error with a copy of the open elements: time and
    // memory that grow with the square of a page's depth.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput *output = gumbo_parse_with_options(&options, head.constData(), size_t(head.size()));
    if (!output)
        throw OpenGraphError(OpenGraphError::Kind::parsingError);
    Collected collected;
    collect(output->document, collected);
    // Only after `collect()`, which copies the texts it keeps into `QString`s. The options must be
    // those of the parse, since they carry the matching deallocator.
    gumbo_destroy_output(&options, output);
    // Replaces whatever meta tags named "title" left under this key; without a title element their
    // values stay.
    if (collected.title)
        collected.source[u"title"_qs] = QStringList { *collected.title };
    return OpenGraphResponse { collected.source };
}

} // namespace tunestead
