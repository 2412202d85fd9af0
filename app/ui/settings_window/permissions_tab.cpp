/*
 * Builds the tab that asks for microphone and online catalog access, with a section for whichever
 * of the two is not yet authorized. A click sends an action to the store; when the state changes,
 * render() replaces the whole column with a new one made from the two statuses and hands the
 * keyboard focus over. The section builders write into m_content and m_column, so render() has to
 * set both before calling them. Object names are part of the logic: the focus hand-over and the
 * spoken button descriptions look widgets up by them.
 */
#include "app/ui/settings_window/permissions_tab.h"

#include "basics/app_details/app_details.h"
#include "kit/deps/dependency_scope.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

namespace tunestead {

namespace {

using Permissions = PermissionsFeature;

// "**bold**" as rich text, the rest escaped.
QString richText(const QString &text)
{
    // Splitting on the marker leaves the bold parts at odd indexes: "Click **Check Again**" gives
    // "Click ", "Check Again" and an empty last part, so index 1 is the bold one. A text that
    // begins with the marker yields an empty part 0, which keeps the parity right. A marker
    // without a partner makes the rest of the text bold.
    const QStringList parts = text.split(QStringLiteral("**"));
    QString html;
    for (qsizetype i = 0; i < parts.size(); ++i)
        html += i % 2 ? QStringLiteral("<b>") + parts[i].toHtmlEscaped() + QStringLiteral("</b>") : parts[i].toHtmlEscaped();
    return html;
}

QLabel *paragraph(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(richText(text), parent);
    // Set outright because QLabel's automatic detection guesses from the text: an escaped text
    // without a bold part could be taken as plain and show its escapes literally.
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Full width, natural height: long texts wrap instead of being cut or stretched.
    // (A new policy must keep the height-for-width flag that word wrapping set.)
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

// Numbers the texts from 1 by their position, so callers pass bare sentences and inserting one
// renumbers those after it. The number is put in front before the rich text conversion, which
// still finds the bold markers inside the step.
QWidget *steps(const QStringList &texts, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (qsizetype i = 0; i < texts.size(); ++i)
        column->addWidget(paragraph(QString::number(i + 1) + QStringLiteral(". ") + texts[i], box));
    return box;
}

QPushButton *button(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *pushButton = new QPushButton(text, parent);
    // render() looks for the focused button's successor by this name, so a button that does the
    // same job in two statuses needs the same name in both to keep the focus.
    pushButton->setObjectName(objectName);
    // Not a default button: the style draws one as it draws the focus, so "Grant Access" looked
    // focused while the focus was on "Don't Allow".
    return pushButton;
}

} // namespace

// The statuses are read once, here, as the store's initial state. The feature receives the
// addresses of both settings objects, so they must outlive the tab.
PermissionsTab::PermissionsTab(Settings &userDefaults, Settings &sharedKeys, QWidget *parent)
    : FittedScrollArea(parent)
    , m_store(Permissions::currentState(), Permissions { &userDefaults, &sharedKeys })
    , m_soundSettings(dependency<SoundSettingsClient>())
{
    setObjectName(QStringLiteral("permissionsTab"));
    connect(&m_store, &StoreBase::changed, this, &PermissionsTab::render);
    // The connection covers later changes; the first column needs this direct call.
    render();
}

namespace {

/// The section `widget` is in, within `content`.
QWidget *sectionOf(QWidget *widget, const QWidget *content)
{
    // Climbs until the parent is `content`, so a button directly inside "catalogSection" gives
    // that section's box. If the climb runs past the top-level window without meeting `content`,
    // the result is null.
    while (widget && widget->parentWidget() != content)
        widget = widget->parentWidget();
    return widget;
}

// "First" means first created, since findChildren follows the order in which children were added.
// The order in which a section makes its buttons therefore decides where the focus can land. A
// null `within` is accepted and gives null, which lets render() pass on a section lookup that
// found nothing.
QPushButton *firstButton(const QWidget *within)
{
    const QList<QPushButton *> buttons = within ? within->findChildren<QPushButton *>() : QList<QPushButton *>();
    return buttons.isEmpty() ? nullptr : buttons.first();
}

} // namespace

void PermissionsTab::render()
{
    // The column that goes takes the focus with it: it moves to the same control in the new one,
    // or to what replaced it in its section ("Grant Access" after "Don't Allow"), whose
    // description a reader says with it.
    QWidget *focused = window()->focusWidget();
    // On the first call m_content is still null, so there is no focus to carry over.
    const bool hadFocus = m_content && focused && m_content->isAncestorOf(focused);
    // The names are copied as strings now because the old widgets cannot be relied on once
    // setContent() has replaced their column.
    const QString focusedName = hadFocus ? focused->objectName() : QString();
    const QWidget *focusedSection = hadFocus ? sectionOf(focused, m_content) : nullptr;
    const QString sectionName = focusedSection ? focusedSection->objectName() : QString();

    // Each change rebuilds the column: a section that became granted goes away.
    m_content = new QWidget;
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(30, 30, 30, 30);
    m_column->setSpacing(28);
    const Permissions::State &state = m_store.state();
    // An authorized access gets no section. With both authorized the column holds nothing but the
    // stretch.
    if (state.micStatus != MicrophoneAuthorizationStatus::authorized)
        addMicrophoneSection(state.micStatus);
    if (state.musicKitStatus != MusicKitAuthorizationStatus::authorized)
        addCatalogSection(state.musicKitStatus);
    // Takes up the spare height below the sections, so they stay at the top at their natural
    // height.
    m_column->addStretch();
    setContent(m_content);
    // A rebuild must not pull the focus away from a control elsewhere in the window.
    if (!hadFocus)
        return;
    // Three lookups, from nearest to farthest. When "denyCatalog" had the focus and the catalog is
    // now denied, that name is gone, so the first button of "catalogSection" is taken:
    // "grantCatalog". When the catalog was granted instead, its section is gone too, and the first
    // button of the microphone section is next.
    QWidget *next = m_content->findChild<QPushButton *>(focusedName);
    if (!next)
        next = firstButton(m_content->findChild<QWidget *>(sectionName, Qt::FindDirectChildrenOnly));
    if (!next)
        next = firstButton(m_content);
    // With no button left at all, the tab itself takes the focus so that it is not lost with the
    // old column.
    if (next)
        next->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

namespace {

// Makes the part both sections share, an icon above a heading, and hands the layout back through
// `body` for the caller to fill. The box is a direct child of `parent` but is not yet in a layout
// there; the caller adds it once it is complete. render() searches direct children only, so this
// parentage matters.
QWidget *section(const QString &objectName, const QIcon &icon, const QString &iconDescription, const QString &title,
    QWidget *parent, QVBoxLayout **body)
{
    auto *box = new QWidget(parent);
    box->setObjectName(objectName);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto *symbol = new QLabel(box);
    // describeButtons() skips the label with this name; without it the icon would be taken for the
    // heading.
    symbol->setObjectName(QStringLiteral("sectionIcon"));
    symbol->setPixmap(icon.pixmap(40, 40));
    // A label that shows a pixmap has no text to read out, so the description is given separately.
    symbol->setAccessibleName(iconDescription);
    symbol->setAlignment(Qt::AlignHCenter);
    column->addWidget(symbol);
    QLabel *heading = settings_form::heading(title, 1.4, box);
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading);
    *body = column;
    return box;
}

/// Each button of the section is described by the section's words: the focus lands on a button
/// when Settings opens on this tab, and a screen reader says the reason with it.
void describeButtons(QWidget *box)
{
    QStringList words;
    for (const QLabel *label : box->findChildren<QLabel *>()) {
        if (label->objectName() == QLatin1StringView("sectionIcon"))
            continue;
        // The labels hold HTML. Passing it through a document drops the bold tags and turns
        // escaped characters back, so the reader says the words and not the markup.
        QTextDocument shown;
        shown.setHtml(label->text());
        words << shown.toPlainText().simplified();
    }
    // The heading first, as a sentence of its own.
    const QString heading = words.isEmpty() ? QString() : words.takeFirst();
    // The labels come in creation order, so the first is the heading made by section(). The result
    // reads "Microphone Access Required. " followed by the paragraph and any steps. A heading that
    // stands alone gets no trailing full stop.
    const QString description = words.isEmpty() ? heading : heading + QStringLiteral(". ") + words.join(u' ');
    for (QPushButton *pushButton : box->findChildren<QPushButton *>())
        pushButton->setAccessibleDescription(description);
}

} // namespace

// Fills the section according to the status. The texts, the steps and the buttons differ, but the
// box is finished the same way for all of them below the switch.
void PermissionsTab::addMicrophoneSection(MicrophoneAuthorizationStatus status)
{
    const QString name = AppDetails::name();
    QVBoxLayout *body = nullptr;
    QWidget *box = section(QStringLiteral("microphoneSection"),
        QIcon::fromTheme(QStringLiteral("microphone-sensitivity-muted"), style()->standardIcon(QStyle::SP_MediaVolumeMuted)),
        QStringLiteral("Microphone"), microphoneTitle(), m_content, &body);
    // Asked once per build, so the wording of the step and the presence of the button always
    // agree.
    const bool soundSettingsKnown = m_soundSettings.isAvailable();
    // Offered only while the desktop has a sound settings program.
    const auto openSoundSettings = [&]() -> QPushButton * {
        // Callers must check for null before adding the button to a layout.
        if (!soundSettingsKnown)
            return nullptr;
        auto *open = button(QStringLiteral("Open Sound Settings"), QStringLiteral("openSoundSettings"), box);
        connect(open, &QPushButton::clicked, this, [this] { m_store.send(Permissions::OpenSoundSettings {}); });
        return open;
    };
    // The bold name is used when the program can be opened from here; otherwise the step describes
    // the place in general terms. The text has no full stop because the restricted case appends to
    // it.
    const QString settingsStep = soundSettingsKnown
        ? QStringLiteral("Open **Sound Settings → Input**")
        : QStringLiteral("Open your desktop's sound settings and go to its input devices");
    switch (status) {
    case MicrophoneAuthorizationStatus::notDetermined: {
        body->addWidget(paragraph(name + QStringLiteral(" needs microphone access to recognize music playing around you."), box));
        auto *grant = button(QStringLiteral("Grant Access"), QStringLiteral("grantMicrophone"), box);
        connect(grant, &QPushButton::clicked, this, [this] { m_store.send(Permissions::RequestMicrophoneAccess {}); });
        body->addWidget(grant, 0, Qt::AlignHCenter);
        break;
    }
    // No button here asks for access again: the steps end with a relaunch, and the sound settings
    // button is the one control, if it is there at all. Without it the section has no button, and
    // render() looks for a focus target in the other section.
    case MicrophoneAuthorizationStatus::denied:
        body->addWidget(paragraph(name
                + QStringLiteral(" needs microphone access to recognize music playing around you. Permission was "
                                 "previously denied. To enable it, please:"),
            box));
        body->addWidget(steps({ settingsStep, QStringLiteral("Enable an input device for **") + name + QStringLiteral("**"),
                                  QStringLiteral("Relaunch the app") },
            box));
        if (QPushButton *open = openSoundSettings())
            body->addWidget(open, 0, Qt::AlignHCenter);
        break;
    case MicrophoneAuthorizationStatus::restricted: {
        // Linux has no microphone permission: what is missing is an input device.
        body->addWidget(paragraph(name
                + QStringLiteral(" needs a microphone to recognize music playing around you, and no audio input "
                                 "device was found. To add one, please:"),
            box));
        body->addWidget(steps({ QStringLiteral("Connect a microphone or another audio input device"),
                                  settingsStep + QStringLiteral(" and make sure the device is enabled"),
                                  QStringLiteral("Click **Check Again**") },
            box));
        auto *row = new QHBoxLayout;
        row->addStretch();
        auto *check = new QPushButton(QStringLiteral("Check Again"), box);
        check->setObjectName(QStringLiteral("checkMicrophone"));
        // Sends the same action as "Grant Access": asking for access is also how the device is
        // looked for again.
        connect(check, &QPushButton::clicked, this, [this] { m_store.send(Permissions::RequestMicrophoneAccess {}); });
        row->addWidget(check);
        if (QPushButton *open = openSoundSettings())
            row->addWidget(open);
        row->addStretch();
        body->addLayout(row);
        break;
    }
    // render() does not call this for an authorized microphone; the case keeps the switch
    // complete.
    case MicrophoneAuthorizationStatus::authorized:
        break;
    }
    // Has to follow the switch, because it collects the labels and buttons that exist at this
    // moment. One added later would be left out of the description or go without it.
    describeButtons(box);
    m_column->addWidget(box);
}

// Works like addMicrophoneSection(), but the answer is the user's own consent, so both yes and no
// are sent as the same action with a different flag.
void PermissionsTab::addCatalogSection(MusicKitAuthorizationStatus status)
{
    const QString name = AppDetails::name();
    QVBoxLayout *body = nullptr;
    QWidget *box = section(QStringLiteral("catalogSection"),
        QIcon::fromTheme(QStringLiteral("audio-x-generic"), style()->standardIcon(QStyle::SP_DriveCDIcon)),
        QStringLiteral("Music catalog"), catalogTitle(), m_content, &body);
    // Shared by the undecided and the denied case, so the button has one name and one action in
    // both. It returns the button unplaced, as one case puts it in a row and the other centres it
    // alone.
    const auto grantButton = [&] {
        auto *grant = button(QStringLiteral("Grant Access"), QStringLiteral("grantCatalog"), box);
        connect(grant, &QPushButton::clicked, this, [this] { m_store.send(Permissions::AnswerCatalogConsent { true }); });
        return grant;
    };
    switch (status) {
    case MusicKitAuthorizationStatus::notDetermined: {
        body->addWidget(paragraph(name
                + QStringLiteral(" needs access to online music catalogs to look up album titles, release dates, and "
                                 "artist information for recognized songs. No subscription is required. Only the "
                                 "recognized track's title, artist and identifiers are sent, to the iTunes Search "
                                 "API and MusicBrainz."),
            box));
        auto *row = new QHBoxLayout;
        row->addStretch();
        // Made before "Grant Access", which puts it first both in the tab order and for
        // firstButton().
        auto *deny = new QPushButton(QStringLiteral("Don't Allow"), box);
        deny->setObjectName(QStringLiteral("denyCatalog"));
        connect(deny, &QPushButton::clicked, this, [this] { m_store.send(Permissions::AnswerCatalogConsent { false }); });
        row->addWidget(deny);
        row->addWidget(grantButton());
        row->addStretch();
        body->addLayout(row);
        break;
    }
    case MusicKitAuthorizationStatus::denied:
        body->addWidget(paragraph(name
                + QStringLiteral(" needs access to online music catalogs to look up album titles, release dates, and "
                                 "artist information. Permission was previously denied. To enable it, click **Grant "
                                 "Access**."),
            box));
        body->addWidget(grantButton(), 0, Qt::AlignHCenter);
        break;
    // There is nothing the user can do from here, so the section has text and no button.
    case MusicKitAuthorizationStatus::restricted:
        body->addWidget(paragraph(QStringLiteral("Online catalog access is restricted on this device. ") + name
                + QStringLiteral(" cannot look up song details without this permission. Contact your administrator "
                                 "if you believe this is an error."),
            box));
        break;
    case MusicKitAuthorizationStatus::authorized:
        break;
    }
    describeButtons(box);
    m_column->addWidget(box);
}

} // namespace tunestead

#include "moc_permissions_tab.cpp"
