#pragma once

#include <QString>

#include <array>
#include <optional>

class QTextDocument;

namespace tunestead {

/// A size relative to the font: `em` multiplies the font size in effect at that point, `rem`
/// the Markdown view's base font size.
struct RelativeSize
{
    enum class Unit
    {
        em,
        rem,
    };
    double value = 0;
    Unit unit = Unit::em;

    /// In the unit of the sizes given.
    double resolved(double current, double base) const { return value * (unit == Unit::em ? current : base); }
    bool operator==(const RelativeSize &) const = default;
};

constexpr RelativeSize em(double value)
{
    return { value, RelativeSize::Unit::em };
}
constexpr RelativeSize rem(double value)
{
    return { value, RelativeSize::Unit::rem };
}

/// What a theme sets on one kind of element; what it leaves empty keeps the view's default.
struct MarkdownElementStyle
{
    std::optional<RelativeSize> fontSize;
    std::optional<int> fontWeight;
    bool italic = false;
    bool monospaced = false;
    std::optional<RelativeSize> lineSpacing;
    std::optional<RelativeSize> marginTop;
    std::optional<RelativeSize> marginBottom;
    std::optional<RelativeSize> paddingLeading;
    std::optional<RelativeSize> paddingTrailing;
    std::optional<RelativeSize> paddingTop;
    std::optional<RelativeSize> paddingBottom;

    bool operator==(const MarkdownElementStyle &) const = default;
};

/// The look of rendered Markdown, element by element.
struct MarkdownTheme
{
    MarkdownElementStyle inlineCode;
    std::array<MarkdownElementStyle, 6> headings;
    MarkdownElementStyle paragraph;
    MarkdownElementStyle listItem;
    MarkdownElementStyle blockquote;
    MarkdownElementStyle codeBlock;
    bool codeBlockScrollsHorizontally = false;
    MarkdownElementStyle table;
    MarkdownElementStyle tableCell;
    MarkdownElementStyle tableHeaderCell;
    MarkdownElementStyle thematicBreak;

    /// The application's look for all Markdown it shows. Built once, on first use, from any
    /// thread; every call returns a copy of the same value.
    static MarkdownTheme basicEnhanced();

    /// The style sheet for a document whose base font has `basePointSize` points, with
    /// `pixelsPerPoint` device pixels per point.
    QString styleSheet(double basePointSize, double pixelsPerPoint) const;
    /// Sets what a style sheet cannot express on a document laid out from HTML: list items, inline
    /// code inside other text, table cells and thematic breaks.
    void applyTo(QTextDocument *document, double basePointSize, double pixelsPerPoint) const;

    bool operator==(const MarkdownTheme &) const = default;
};

} // namespace tunestead
