#include "basics/opening/unopened_alert.h"

#include "basics/view_extensions/alert_focus.h"
#include "basics/view_extensions/alert_pixmap.h"
#include "basics/app_details/app_details.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace tunestead {

namespace {

enum class UnopenedKind
{
    link,
    folder,
    mail
};

UnopenedKind unopenedKindOf(const QUrl &url)
{
    if (url.isLocalFile())
        return UnopenedKind::folder;
    if (url.scheme() == u"mailto")
        return UnopenedKind::mail;
    return UnopenedKind::link;
}

/// What the alert says of each kind: its headline and what the field below holds.
struct UnopenedTexts
{
    QString headline;
    QString explanation;
};

UnopenedTexts unopenedTexts(UnopenedKind kind)
{
    switch (kind) {
    case UnopenedKind::folder:
        return { QStringLiteral("This folder could not be opened"),
            QStringLiteral("No file manager on this computer opened it. You can copy its path:") };
    case UnopenedKind::mail:
        return { QStringLiteral("No mail program opened"),
            QStringLiteral("No mail program on this computer opened the mail. You can write to this address yourself:") };
    case UnopenedKind::link:
        break;
    }
    return { QStringLiteral("This link could not be opened"),
        QStringLiteral("No program on this computer opened it. You can copy the address and open it yourself:") };
}

QString unopenedMailText(const QUrl &url)
{
    return QUrlQuery(url).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).trimmed();
}

constexpr int kUnopenedFieldWidth = 420;

} // namespace

QString UnopenedAlert::headline(const QUrl &url)
{
    return unopenedTexts(unopenedKindOf(url)).headline;
}

QString UnopenedAlert::copyableText(const QUrl &url)
{
    switch (unopenedKindOf(url)) {
    case UnopenedKind::folder:
        return url.toLocalFile();
    case UnopenedKind::mail:
        return url.path(QUrl::FullyDecoded);
    case UnopenedKind::link:
        break;
    }
    return url.toString(QUrl::FullyEncoded);
}

UnopenedAlert::UnopenedAlert(const QUrl &url, QWidget *parent, const QString &note)
    : UnopenedAlert(headline(url), unopenedTexts(unopenedKindOf(url)).explanation, copyableText(url),
          unopenedKindOf(url) == UnopenedKind::mail ? unopenedMailText(url) : QString(), note, parent)
{
}

UnopenedAlert::UnopenedAlert(const UncopiedText &uncopied, QWidget *parent)
    : UnopenedAlert(QStringLiteral("This link could not be copied"),
        QStringLiteral("The desktop did not take it onto the clipboard. Copy it from here:"), uncopied.text, QString(),
        QString(), parent)
{
    // A copy made in a window of ours goes with the user's own input to it, which the compositor
    // takes (a copy from a panel's menu has none).
    // The copy goes while the window still has the keyboard: GNOME's compositor takes a selection
    // only from the client it has given the keyboard to, so the window closes after it.
    m_copy = m_buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    m_copy->setObjectName(QStringLiteral("copy"));
    m_copy->setDefault(true);
    m_uncopied = uncopied.text;
    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(m_uncopied);
        accept();
    });
    m_buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Close"));
}

UnopenedAlert::UnopenedAlert(const QString &heading, const QString &explanation, const QString &copyable,
    const QString &mailText, const QString &note, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(AppDetails::name());

    auto *icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(alertPixmap(QStyle::SP_MessageBoxWarning, iconSize, devicePixelRatio()));
    icon->setAlignment(Qt::AlignTop);
    icon->setAccessibleName(QStringLiteral("Warning"));

    auto *title = new QLabel(heading, this);
    title->setObjectName(QStringLiteral("headline"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto *detail = new QLabel(explanation, this);
    detail->setWordWrap(true);

    m_address = new QLineEdit(copyable, this);
    m_address->setObjectName(QStringLiteral("address"));
    m_address->setReadOnly(true);
    fitAddressField();
    m_address->setCursorPosition(0);
    // A reader names each field by the words shown above it.
    detail->setBuddy(m_address);

    auto *text = new QVBoxLayout;
    text->addWidget(title);
    text->addWidget(detail);
    text->addWidget(m_address);
    if (!mailText.isEmpty()) {
        const QString &body = mailText;
        auto *mailLabel = new QLabel(QStringLiteral("The mail\u2019s text:"), this);
        text->addWidget(mailLabel);
        m_mailText = new QPlainTextEdit(body, this);
        mailLabel->setBuddy(m_mailText);
        m_mailText->setObjectName(QStringLiteral("mailText"));
        m_mailText->setReadOnly(true);
        m_mailText->setMinimumWidth(kUnopenedFieldWidth);
        const int lines = std::min<int>(int(body.count(u'\n')) + 1, 8);
        // Room for the whole text up to eight lines; the lines' leading asks for half a line more.
        const int lineSpacing = m_mailText->fontMetrics().lineSpacing();
        m_mailText->setFixedHeight(lineSpacing * lines + lineSpacing / 2
            + 2 * (m_mailText->frameWidth() + int(m_mailText->document()->documentMargin())));
        text->addWidget(m_mailText);
    }

    if (!note.isEmpty()) {
        auto *noteLabel = new QLabel(note, this);
        noteLabel->setObjectName(QStringLiteral("note"));
        noteLabel->setWordWrap(true);
        noteLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->addWidget(noteLabel);
    }

    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(icon);
    row->addLayout(text, 1);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    keepAlertFocusOnItsButtons(this);
    giveFocusBackAfterAlert(this);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The field has the focus, all of it selected, ready to be copied; selected from its end
    // back, so that a long address shows where it begins.
    m_address->setSelection(int(copyable.size()), -int(copyable.size()));
    m_address->setFocus();
}

void UnopenedAlert::fitAddressField()
{
    // The whole address in view, as far as the screen has room: one that scrolls hides what the
    // user is asked to check before copying it.
    QStyleOptionFrame frame;
    frame.initFrom(m_address);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, m_address);
    const QMargins margins = m_address->textMargins();
    // QLineEdit's own margin on each side, its cursor, and the frame on each side, which not
    // every style counts.
    const int text = m_address->fontMetrics().horizontalAdvance(m_address->text()) + margins.left() + margins.right()
        + 2 * 2 + 1 + 2 * frame.lineWidth;
    const int needed = style()->sizeFromContents(QStyle::CT_LineEdit, &frame, QSize(text, m_address->height()), m_address)
                           .width();
    const QScreen *screen = m_address->screen();
    const int room = screen ? screen->availableGeometry().width() * 3 / 4 : needed;
    m_address->setMinimumWidth(std::max(kUnopenedFieldWidth, std::min(needed, room)));
}

void UnopenedAlert::showUncopied(const QString &text)
{
    if (!m_copy)
        return;
    m_uncopied = text;
    m_address->setText(text);
    fitAddressField();
    m_address->setSelection(int(text.size()), -int(text.size()));
    m_address->setFocus();
}

namespace {

void present(UnopenedAlert *alert)
{
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

} // namespace

void showUnopenedAlert(const QUrl &url, const QString &note)
{
    present(new UnopenedAlert(url, QApplication::activeWindow(), note));
}

void showUncopiedAlert(const QString &text)
{
    // One alert however often a copy is refused: the one shown takes the latest text.
    static QPointer<UnopenedAlert> shown;
    if (shown && shown->isVisible()) {
        shown->showUncopied(text);
        shown->raise();
        shown->activateWindow();
        return;
    }
    shown = new UnopenedAlert(UncopiedText { text }, QApplication::activeWindow());
    present(shown);
}

} // namespace tunestead

#include "moc_unopened_alert.cpp"
