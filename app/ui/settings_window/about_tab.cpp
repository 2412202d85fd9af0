/*
 * Lays out the about page as one column: title, links, contact and a footer. Its links are flat
 * buttons drawn in the link colour, and an accessibility factory, installed when the first one is
 * made, presents them to screen readers as links. Most presses open an address or a window
 * directly, while the acknowledgements and the contact go through the commands given to the
 * constructor. The contact runs as a coroutine that may outlast the page, so it holds its button
 * weakly and marks it busy until it ends.
 */
#include "app/ui/settings_window/about_tab.h"

#include <QWidget>

#include "app/ui/settings_window/settings_form.h"
#include "basics/app_details/app_details.h"
#include "basics/custom_views/decoration.h"
#include "basics/desktop_ui/changelog_window.h"
#include "basics/opening/opening.h"
#include "basics/view_extensions/alert_focus.h"
#include "kit/async/spawn.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tunestead {

/// A button drawn as a link, which a screen reader reads as the link it looks like. A class of
/// its own so that Qt asks for its interface by its name before it asks by the button's.
class AboutTabLink : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;
};

namespace {

/// Shown as text, with the mnemonic ampersands a button's text carries taken out ("&&" shows one).
QString shownText(const QString &text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The index moves on only at an ampersand, and the character after it is then added
        // whatever it is: "A && B" gives "A & B" and "&Help" gives "Help". An ampersand at the
        // very end is dropped.
        if (text.at(i) == u'&' && ++i >= text.size())
            break;
        shown += text.at(i);
    }
    return shown;
}

// Describes an `AboutTabLink` to assistive technology: the role is a link, the name is the visible
// text, and it can still be pressed like a button.
class LinkButtonAccessible : public QAccessibleWidget
{
public:
    explicit LinkButtonAccessible(AboutTabLink *button)
        : QAccessibleWidget(button, QAccessible::Link)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            // A name set on the widget wins; otherwise the button's text is used without its
            // mnemonic marks.
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? shownText(button()->text()) : name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        return state;
    }

    // The base class knows about focus only, so the press action is added here and carried out in
    // `doAction`. The two must stay in step.
    QStringList actionNames() const override { return QStringList { pressAction() } + QAccessibleWidget::actionNames(); }

    void doAction(const QString &actionName) override
    {
        // `click()` emits `clicked` as a mouse press would, so the page's own handlers run, and it
        // does nothing on a disabled button.
        if (actionName == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    // The cast holds because the constructor accepts nothing but an `AboutTabLink`.
    QPushButton *button() const { return static_cast<QPushButton *>(widget()); }
};

// Qt asks this for objects of other classes too; null tells it to go on to the next factory.
QAccessibleInterface *linkButtonAccessible(const QString &, QObject *object)
{
    if (auto *button = qobject_cast<AboutTabLink *>(object))
        return new LinkButtonAccessible(button);
    return nullptr;
}

// Buttons that look like links. A title's "&&" shows one ampersand.
QPushButton *linkButton(const QString &text, const QString &objectName, QWidget *parent)
{
    // Before the first look-up of any such button's interface.
    static const bool installed = [] {
        // The static's initialiser runs once, with the first link, however many follow.
        QAccessible::installFactory(&linkButtonAccessible);
        return true;
    }();
    Q_UNUSED(installed)
    auto *button = new AboutTabLink(text, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Only the text colour changes. It is copied from the palette at creation and stays that
    // colour until set again.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    button->setPalette(palette);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px; }"));
    return button;
}

QPushButton *opening(const QString &text, const QString &objectName, const QString &address, QWidget *parent)
{
    auto *button = linkButton(text, objectName, parent);
    // The button is its own receiver, so the connection ends with it. The address is copied into
    // the handler.
    QObject::connect(button, &QPushButton::clicked, button, [address] { Opening::openURL(address); });
    return button;
}

QLabel *separator(QWidget *parent)
{
    // Not read out: it only spaces the links.
    return new DecorationLabel(QStringLiteral(" · "), parent);
}

QHBoxLayout *centredRow(std::initializer_list<QWidget *> widgets)
{
    auto *row = new QHBoxLayout;
    // Equal stretches on both sides keep the widgets together in the middle of the row.
    row->addStretch();
    for (QWidget *widget : widgets)
        row->addWidget(widget);
    row->addStretch();
    return row;
}

QVBoxLayout *centredColumn(int spacing)
{
    auto *column = new QVBoxLayout;
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignHCenter);
    return column;
}

// The property is the only record of the busy state. It is unset at first, which reads as false,
// so the button starts out idle.
constexpr const char *kContactBusy = "contactBusy";

// Busy, the button stays enabled and ignores presses: disabled, it would push the focus on to the
// next link, and the alert the contact may show would give the focus back there.
void setContactBusy(QPushButton *button, bool busy)
{
    button->setProperty(kContactBusy, busy);
    button->setText(busy ? QStringLiteral("Contact the author…") : QStringLiteral("Contact the author"));
}

// A free coroutine: its arguments live in its frame for as long as it runs.
QCoro::Task<void> runContactAuthor(std::function<QCoro::Task<void>()> contactAuthor, QPointer<QPushButton> button)
{
    // The page may be closed while the contact is being awaited, so the button is checked again
    // after each suspension.
    if (button)
        setContactBusy(button, true);
    try {
        co_await contactAuthor();
    } catch (...) {
        // A failure must clear the mark too, or the button would ignore every later press. The
        // exception then goes on to whoever runs the task.
        if (button)
            setContactBusy(button, false);
        throw;
    }
    if (button)
        setContactBusy(button, false);
}

QIcon appIcon(const QWidget *widget)
{
    // Without a window icon for the application, the style's play symbol stands in.
    const QIcon icon = QApplication::windowIcon();
    return icon.isNull() ? widget->style()->standardIcon(QStyle::SP_MediaPlay) : icon;
}

} // namespace

AboutTab::AboutTab(Commands commands, QWidget *parent)
    : QWidget(parent)
    , m_commands(std::move(commands))
{
    setObjectName(QStringLiteral("aboutTab"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(32);
    layout->setContentsMargins(0, 16, 0, 16);

    // The title block.
    auto *title = centredColumn(0);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setPixmap(appIcon(this).pixmap(96, 96));
    icon->setAccessibleName(iconDescription(AppDetails::name()));
    icon->setAlignment(Qt::AlignHCenter);
    title->addWidget(icon);
    QLabel *name = settings_form::heading(AppDetails::name(), 2, this);
    name->setObjectName(QStringLiteral("appName"));
    name->setAlignment(Qt::AlignHCenter);
    title->addWidget(name);
    auto *version = new QLabel(AppDetails::versionWithBuild(), this);
    version->setObjectName(QStringLiteral("appVersion"));
    version->setForegroundRole(QPalette::PlaceholderText);
    version->setAlignment(Qt::AlignHCenter);
    title->addWidget(version);
    layout->addLayout(title);

    // The link block.
    auto *links = centredColumn(4);
    auto *whatsNew = linkButton(QStringLiteral("What's New in Beta"), QStringLiteral("whatsNew"), this);
    // The shared window is asked for at each press; when there is none, the press does nothing.
    connect(whatsNew, &QPushButton::clicked, this, [] {
        if (const auto changelog = ChangelogWindow::shared())
            changelog->show();
    });
    links->addLayout(centredRow({ whatsNew, separator(this),
        opening(QStringLiteral("Version History"), QStringLiteral("versionHistory"), versionHistoryAddress(), this) }));
    auto *thanks = linkButton(QStringLiteral("Thanks && Acknowledgements"), QStringLiteral("acknowledgements"), this);
    // The command is optional: without it the standard about box is shown. Either gets the
    // top-level window rather than this tab as its parent.
    connect(thanks, &QPushButton::clicked, this, [this] {
        if (m_commands.showAcknowledgements)
            m_commands.showAcknowledgements(window());
        else
            showStandardAbout(window());
    });
    links->addLayout(centredRow({ thanks }));
    links->addLayout(centredRow(
        { opening(QStringLiteral("Privacy Policy"), QStringLiteral("privacyPolicy"), privacyPolicyAddress(), this) }));
    layout->addLayout(links);

    // The contact block.
    auto *contact = centredColumn(4);
    m_contact = linkButton(QStringLiteral("Contact the author"), QStringLiteral("contactAuthor"), this);
    m_contact->setIcon(QIcon::fromTheme(QStringLiteral("mail-send")));
    connect(m_contact, &QPushButton::clicked, this, &AboutTab::contactAuthor);
    contact->addLayout(centredRow({ m_contact }));
    contact->addLayout(centredRow({ opening(QStringLiteral("Website"), QStringLiteral("website"), websiteAddress(), this),
        separator(this), opening(QStringLiteral("Bluesky"), QStringLiteral("bluesky"), blueskyAddress(), this),
        separator(this), opening(QStringLiteral("Mastodon"), QStringLiteral("mastodon"), mastodonAddress(), this) }));
    layout->addLayout(contact);
    layout->addStretch();

    // The footer.
    auto *madeForYou = linkButton(QStringLiteral("Made for you, with care"), QStringLiteral("madeForYou"), this);
    connect(madeForYou, &QPushButton::clicked, this, [] { Opening::openURL(personalPageAddress()); });
    layout->addLayout(centredRow({ madeForYou }));
}

QString AboutTab::iconDescription(const QString &appName)
{
    return QStringLiteral("The app icon of ") + appName
        + QStringLiteral(": a dark record with grey grooves and a golden centre");
}

void AboutTab::showStandardAbout(QWidget *parent)
{
    // QMessageBox::about's own box, made here so its buttons can be set right before it runs.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("About ") + AppDetails::name(),
        QStringLiteral("<b>") + AppDetails::name().toHtmlEscaped() + QStringLiteral("</b> ")
            + AppDetails::versionWithBuild().toHtmlEscaped()
            + QStringLiteral("<p>Built with Qt, QCoro, SQLite and SQLiteCpp, libsecret, cmark-gfm and gumbo. "
                             "Thanks to everyone who makes them.</p>"),
        QMessageBox::NoButton, parent);
    // The box deletes itself on closing, so it must not be touched after `exec()` returns.
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QIcon icon = box->windowIcon();
    // `actualSize` gives at most 64 by 64, so a smaller icon keeps its own size.
    box->setIconPixmap(icon.pixmap(icon.actualSize(QSize(64, 64))));
    // Both focus helpers have to come before `exec()`, which blocks until the box is closed.
    keepAlertFocusOnItsButtons(box);
    giveFocusBackAfterAlert(box);
    box->exec();
}

void AboutTab::contactAuthor()
{
    // This check makes the button ignore presses while it is busy, since it stays enabled. It also
    // covers a page without a contact command.
    if (!m_commands.contactAuthor || m_contact->property(kContactBusy).toBool())
        return;
    // A QCoro task starts running when it is called, so the busy mark is set before this line ends
    // and a quick second press is already turned away. The command is passed by value and does not
    // depend on the tab staying alive.
    spawn(runContactAuthor(m_commands.contactAuthor, m_contact), QStringLiteral("AboutTab.contactAuthor"));
}

} // namespace tunestead

#include "about_tab.moc"
#include "moc_about_tab.cpp"
