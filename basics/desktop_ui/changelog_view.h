#pragma once

#include <QIcon>
#include <QUrl>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPushButton;

namespace tunestead {

class MarkdownView;

/// The content of the "What's New" window: the application icon in a sidebar, and a framed
/// main area with a header, the changelog as Markdown, an optional link to the full release
/// notes and the "Mark as read" button.
class ChangelogView : public QWidget
{
    Q_OBJECT

public:
    struct Content
    {
        QString appName;
        QString appVersion;
        QIcon appIcon;
        /// The changelog as Markdown, before one-line comments are taken out.
        QString mdContent;
        std::optional<QUrl> releaseNotesLink;
        /// Run when "Mark as read" is pressed, without the view waiting for it.
        std::function<QCoro::Task<void>()> onMarkAsRead;
        /// Width of the frame around the main area, in points.
        qreal mainAreaBorderWidth = 20;
    };

    explicit ChangelogView(Content content, QWidget *parent = nullptr);

    /// `mdContent` without HTML comments that open and close on one line.
    static QString preprocessedMarkdown(const QString &mdContent);

    /// "What's New in <appName>".
    QString titleText() const;
    /// "Version <appVersion>".
    QString versionText() const;

    QPushButton *markAsReadButton() const { return m_markAsRead; }
    MarkdownView *markdownView() const { return m_markdown; }

    static constexpr int contentWidth = 650;
    static constexpr int contentHeight = 600;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *makeSidebar();
    QWidget *makeMainArea();
    void markAsRead();

    Content m_content;
    QPushButton *m_markAsRead = nullptr;
    MarkdownView *m_markdown = nullptr;
    bool m_focusRequested = false;
};

} // namespace tunestead
