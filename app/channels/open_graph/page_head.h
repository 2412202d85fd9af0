#pragma once

#include <QByteArray>

namespace tunestead {

/// The part of a page that the HTML parser is given: the markup up to where the page's head ends
/// (`</head>`, `<body>` or the first element that cannot stand in a head), which is where a page
/// keeps its meta elements and title. `noscript` elements are left out, so a tracking image in
/// one does not end the head early.
///
/// The parser never sees more than a head can hold, so no page makes it build a deep or large
/// tree: the cut also comes after `maxMarkup` tags and comments, before a tag with more than
/// `maxAttributes` attributes, and before `template` elements nest deeper than `maxTemplateDepth`.
/// The markup is read as the HTML tokenizer reads it (attribute values, comments, the text of
/// `script`, `style` and `title`), so nothing it holds is mistaken for a tag or hides one.
struct PageHead
{
    static constexpr int maxMarkup = 10000;
    static constexpr int maxAttributes = 256;
    static constexpr int maxTemplateDepth = 32;

    static QByteArray of(const QByteArray &page);
};

} // namespace tunestead
