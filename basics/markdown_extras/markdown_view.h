#pragma once

#include "basics/markdown_extras/markdown_theme.h"

#include <QTextBrowser>
#include <QUrl>

#include <functional>

namespace tunestead {

/// Shows Markdown in the application's look. Links open in the default browser (only http,
/// https and mailto); the view itself never navigates. With `setFitsContent(true)` it is as
/// tall as its text and never scrolls vertically, like a label: the Tab key stops only at its
/// links, and its accessible name is the text it shows.
class MarkdownView : public QTextBrowser
{
    Q_OBJECT

public:
    explicit MarkdownView(QWidget *parent = nullptr);

    QString markdown() const { return m_markdown; }
    void setMarkdown(const QString &markdown);

    MarkdownTheme theme() const { return m_theme; }
    void setTheme(const MarkdownTheme &theme);

    QUrl baseURL() const { return m_baseURL; }
    void setBaseURL(const QUrl &baseURL);
    QUrl imageBaseURL() const { return m_imageBaseURL; }
    void setImageBaseURL(const QUrl &imageBaseURL);

    bool fitsContent() const { return m_fitsContent; }
    void setFitsContent(bool fitsContent);

    /// Space left and right of the text, inside the scrolling area.
    int horizontalPadding() const { return m_horizontalPadding; }
    void setHorizontalPadding(int padding);

    /// Opens an activated link; the default hands http, https and mailto addresses to the
    /// opening client (captured when the view is made) and ignores every other scheme.
    void setLinkOpener(std::function<void(const QUrl &)> opener);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    /// What a copy of the selection holds: the text as written, without the joiners that keep a
    /// command-line option on one line.
    QMimeData *createMimeDataFromSelection() const override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    void openLink(const QUrl &url);
    bool hasLinks() const;
    void applyLabelFocus();

    QString m_markdown;
    MarkdownTheme m_theme = MarkdownTheme::basicEnhanced();
    QUrl m_baseURL;
    QUrl m_imageBaseURL;
    bool m_fitsContent = false;
    int m_horizontalPadding = 0;
    QString m_shownName;
    std::function<void(const QUrl &)> m_linkOpener;
};

} // namespace tunestead
