#include "app/channels/open_graph/page_head.h"

#include <initializer_list>

namespace tunestead {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char toLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool isOneOf(const QByteArray &name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names) {
        if (name == candidate)
            return true;
    }
    return false;
}

/// The elements the parser keeps in a head; any other start tag ends it.
bool staysInHead(const QByteArray &name)
{
    return isOneOf(name,
        { "html", "head", "meta", "title", "link", "style", "script", "noscript", "template", "base", "basefont",
            "bgsound", "noframes" });
}

/// Elements whose content is text up to their end tag.
bool holdsText(const QByteArray &name)
{
    return isOneOf(name, { "title", "style", "script", "noframes" });
}

struct Tag
{
    /// Just past its ">"; -1 when the page ends inside the tag (the tokenizer then drops it).
    qsizetype end = -1;
    QByteArray name;
    int attributes = 0;
};

/// Reads a start or end tag whose name starts at `nameStart`, in the tokenizer's states.
Tag readTag(const QByteArray &page, qsizetype nameStart)
{
    Tag tag;
    const qsizetype size = page.size();
    qsizetype i = nameStart;
    while (i < size && !isSpace(page[i]) && page[i] != '/' && page[i] != '>')
        tag.name += toLowerAscii(page[i++]);

    enum class State
    {
        beforeName,
        name,
        afterName,
        beforeValue,
        doubleQuoted,
        singleQuoted,
        unquoted,
        afterQuoted,
        selfClosing,
    };
    State state = State::beforeName;
    for (; i < size; ++i) {
        const char c = page[i];
        if (c == '>' && state != State::doubleQuoted && state != State::singleQuoted) {
            tag.end = i + 1;
            return tag;
        }
        switch (state) {
        case State::beforeName:
        case State::afterName:
        case State::afterQuoted:
        case State::selfClosing:
            if (isSpace(c)) {
                state = state == State::afterName ? State::afterName : State::beforeName;
            } else if (c == '/') {
                state = State::selfClosing;
            } else if (c == '=' && state == State::afterName) {
                state = State::beforeValue;
            } else {
                // Anything else starts an attribute, "=" and quotes included.
                ++tag.attributes;
                state = State::name;
            }
            break;
        case State::name:
            if (isSpace(c))
                state = State::afterName;
            else if (c == '/')
                state = State::selfClosing;
            else if (c == '=')
                state = State::beforeValue;
            break;
        case State::beforeValue:
            if (c == '"')
                state = State::doubleQuoted;
            else if (c == '\'')
                state = State::singleQuoted;
            else if (!isSpace(c))
                state = State::unquoted;
            break;
        case State::doubleQuoted:
            if (c == '"')
                state = State::afterQuoted;
            break;
        case State::singleQuoted:
            if (c == '\'')
                state = State::afterQuoted;
            break;
        case State::unquoted:
            if (isSpace(c))
                state = State::beforeName;
            break;
        }
    }
    return tag;
}

/// Where the end tag of a text element `name` starts, from `from` on; -1 when there is none.
qsizetype findEndTag(const QByteArray &page, qsizetype from, const QByteArray &name)
{
    const qsizetype size = page.size();
    for (qsizetype at = page.indexOf("</", from); at >= 0; at = page.indexOf("</", at + 2)) {
        const qsizetype after = at + 2 + name.size();
        if (after >= size)
            return -1;
        bool matches = true;
        for (qsizetype k = 0; k < name.size() && matches; ++k)
            matches = toLowerAscii(page[at + 2 + k]) == name[k];
        if (matches && (isSpace(page[after]) || page[after] == '/' || page[after] == '>'))
            return at;
    }
    return -1;
}

/// Just past the comment that starts at `open` ("<!--"); -1 when it never ends.
qsizetype commentEnd(const QByteArray &page, qsizetype open)
{
    // "<!-->" and "<!--->" end at once; otherwise "-->" or "--!>" ends it. One pass from the
    // start, so many comments cost no more than one page.
    const qsizetype size = page.size();
    for (qsizetype dashes = page.indexOf("--", open + 2); dashes >= 0; dashes = page.indexOf("--", dashes + 1)) {
        if (dashes + 2 < size && page[dashes + 2] == '>')
            return dashes + 3;
        if (dashes >= open + 4 && dashes + 3 < size && page[dashes + 2] == '!' && page[dashes + 3] == '>')
            return dashes + 4;
    }
    return -1;
}

} // namespace

QByteArray PageHead::of(const QByteArray &page)
{
    const qsizetype size = page.size();
    QByteArray head;
    // Copied up to `position`, leaving out what was skipped.
    qsizetype copiedFrom = 0;
    const auto cutAt = [&](qsizetype position) {
        head += QByteArrayView(page).sliced(copiedFrom, position - copiedFrom);
        return head;
    };
    int markup = 0;
    int templates = 0;
    qsizetype i = 0;
    for (;;) {
        const qsizetype open = page.indexOf('<', i);
        if (open < 0 || open + 2 > size)
            return cutAt(size);
        const char next = page[open + 1];
        const bool isEndTag = next == '/' && open + 2 < size && isAsciiLetter(page[open + 2]);
        if (!isAsciiLetter(next) && next != '!' && next != '?' && next != '/') {
            i = open + 1; // a "<" of the text
            continue;
        }
        if (++markup > maxMarkup)
            return cutAt(open);
        if (next == '!' && QByteArrayView(page).sliced(open).startsWith("<!--")) {
            const qsizetype end = commentEnd(page, open);
            if (end < 0)
                return cutAt(open);
            i = end;
            continue;
        }
        if (!isAsciiLetter(next) && !isEndTag) {
            // A doctype, "</>" or a bogus comment: up to the next ">".
            const qsizetype close = page.indexOf('>', open + 2);
            if (close < 0)
                return cutAt(open);
            i = close + 1;
            continue;
        }

        const Tag tag = readTag(page, open + (isEndTag ? 2 : 1));
        if (tag.end < 0 || tag.attributes > maxAttributes)
            return cutAt(open);
        if (isEndTag) {
            if (isOneOf(tag.name, { "head", "body", "html", "br" }))
                return cutAt(open);
            if (tag.name == "template" && templates > 0)
                --templates;
            i = tag.end;
            continue;
        }
        if (!staysInHead(tag.name) || (tag.name == "template" && ++templates > maxTemplateDepth))
            return cutAt(open);
        if (holdsText(tag.name) || tag.name == "noscript") {
            const qsizetype close = findEndTag(page, tag.end, tag.name);
            const Tag closing = close < 0 ? Tag() : readTag(page, close + 2);
            if (closing.end < 0)
                return cutAt(open);
            if (tag.name == "noscript") {
                cutAt(open);
                copiedFrom = closing.end;
            }
            i = closing.end;
            continue;
        }
        i = tag.end;
    }
}

} // namespace tunestead
