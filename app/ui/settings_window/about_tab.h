#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

class QPushButton;

namespace tunestead {

/// The About tab: the application's icon, name and version, the changelog, the version
/// history, the acknowledgements, the privacy policy, contacting the author with a diagnostics
/// report, and the maker's pages. Every web address carries the "ref" item (`Opening`).
class AboutTab : public QWidget
{
    Q_OBJECT

public:
    struct Commands
    {
        /// "Contact the author": builds and offers the diagnostics report; the button shows
        /// progress until it returns.
        std::function<QCoro::Task<void>()> contactAuthor;
        /// "Thanks & Acknowledgements"; the standard About box when empty.
        std::function<void(QWidget *parent)> showAcknowledgements;
    };

    explicit AboutTab(Commands commands, QWidget *parent = nullptr);

    static QString versionHistoryAddress() { return QStringLiteral("https://tunestead.org/changelog/"); }
    static QString privacyPolicyAddress() { return QStringLiteral("https://tunestead.org/privacy/"); }
    static QString websiteAddress() { return QStringLiteral("https://tunestead.org/"); }
    static QString blueskyAddress() { return QStringLiteral("https://bsky.app/profile/tunestead.org"); }
    static QString mastodonAddress() { return QStringLiteral("https://mastodon.social/@tunestead"); }
    static QString personalPageAddress() { return QStringLiteral("https://tunestead.org/about/"); }
    /// "The app icon of " + name + ": ...".
    static QString iconDescription(const QString &appName);
    /// The standard About box: name, version, what the program is built with.
    static void showStandardAbout(QWidget *parent);

private:
    void contactAuthor();

    Commands m_commands;
    QPushButton *m_contact = nullptr;
};

} // namespace tunestead
