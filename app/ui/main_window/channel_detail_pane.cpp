#include "app/ui/main_window/channel_detail_pane.h"

#include "app/ui/focus_chain.h"
#include "app/ui/hint.h"
#include "app/ui/settings_window/settings_form.h"
#include "basics/app_details/app_details.h"
#include "basics/custom_views/ref_link.h"
#include "basics/markdown_extras/markdown_view.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tunestead {

namespace {

constexpr int kMinimumWidth = 400;
constexpr int kIdealWidth = 430;
constexpr int kSpacing = 16;

/// A Markdown link whose title says where it goes, for a screen reader.
QString link(const QString &title, const QString &address, const QString &description)
{
    return u'[' + title + QStringLiteral("](") + RefLink::referredURL(address).toString(QUrl::FullyEncoded)
        + QStringLiteral(" \"") + description + QStringLiteral("\")");
}

QString learnMore()
{
    return QStringLiteral("Learn more\u2026");
}

/// A symbol drawn in the placeholder colour: decorative, so it is no label whose character a screen
/// reader would spell out.
class DecorativeSymbol : public QWidget
{
public:
    DecorativeSymbol(QString symbol, QWidget *parent)
        : QWidget(parent)
        , m_symbol(std::move(symbol))
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return { metrics.horizontalAdvance(m_symbol), metrics.height() };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter, m_symbol);
    }

private:
    QString m_symbol;
};

/// Title, symbol and description in the look of an empty content area.
QWidget *makePlaceholder(QWidget *parent)
{
    auto *placeholder = new QWidget(parent);
    placeholder->setObjectName(QStringLiteral("placeholder"));
    auto *layout = new QVBoxLayout(placeholder);
    layout->addStretch(1);
    // "square.and.arrow.up.badge.checkmark": a share arrow out of a tray.
    auto *symbol = new DecorativeSymbol(QStringLiteral("\u2B06\uFE0E"), placeholder);
    symbol->setObjectName(QStringLiteral("placeholderSymbol"));
    QFont symbolFont = symbol->font();
    symbolFont.setPointSizeF(symbolFont.pointSizeF() * 3);
    symbol->setFont(symbolFont);
    auto *title = new QLabel(ChannelDetailPane::placeholderTitle(), placeholder);
    title->setObjectName(QStringLiteral("placeholderTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    auto *description = new MarkdownView(placeholder);
    description->setObjectName(QStringLiteral("placeholderDescription"));
    description->setFitsContent(true);
    description->setFrameShape(QFrame::NoFrame);
    description->setAlignment(Qt::AlignCenter);
    description->setMarkdown(ChannelDetailPane::placeholderDescription());
    QPalette palette = description->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, palette.color(QPalette::PlaceholderText));
    description->setPalette(palette);
    layout->addWidget(symbol);
    layout->addWidget(title);
    layout->addWidget(description);
    layout->addStretch(1);
    return placeholder;
}

} // namespace

QString ChannelDetailPane::introduction()
{
    // Sound leaves the computer here: a short recording goes to the recognition service.
    return AppDetails::name()
        + QStringLiteral(" identifies music playing around you via your recognition service \u2014 streaming, vinyl, "
                         "videos, radio, whatever! \u2014 and lists recognized tracks in its menu. Configure channels "
                         "below to post the tracks to Last.fm, ListenBrainz, and more. ")
        + link(learnMore(), basicsDocumentationAddress(),
            QStringLiteral("The documentation about the basics of ") + AppDetails::name())
        + QStringLiteral("\n\n**Only a short sample leaves your computer.** A few seconds of sound are sent to the "
                         "recognition service you chose to find the song; nothing is recorded otherwise.");
}

QString ChannelDetailPane::placeholderDescription()
{
    return QStringLiteral("Pick a channel from the sidebar to configure it. \\\n")
        + link(learnMore(), mainWindowDocumentationAddress(), QStringLiteral("The documentation about the main window"));
}

ChannelDetailPane::ChannelDetailPane(
    ChannelSettingsPageFactory pageFactory, ChannelSettingsPage::Send send, Settings &settings, QWidget *parent)
    : QWidget(parent)
    , m_pageFactory(std::move(pageFactory))
    , m_send(std::move(send))
{
    setObjectName(QStringLiteral("detailPane"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The introduction and the page scroll together: at a large font the page still gets the
    // pane's height, and the pane asks for the width the page needs.
    m_scroll = new FittedScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("detailScroll"));
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("detailColumn"));
    auto *layout = new QVBoxLayout(column);
    layout->setSpacing(kSpacing);
    m_hint = new Hint(introduction(), settings, column);
    layout->addWidget(m_hint);
    m_content = new QVBoxLayout;
    m_content->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_content, 1);
    m_placeholder = makePlaceholder(column);
    m_content->addWidget(m_placeholder);
    m_scroll->setContent(column);
    outer->addWidget(m_scroll);
}

bool ChannelDetailPane::focusNextPrevChild(bool next)
{
    const QPointer<QWidget> from = window()->focusWidget();
    if (!next || !from || !isAncestorOf(from))
        return QWidget::focusNextPrevChild(next);
    // The Tab key leaves from a control that is still there; a control hidden or disabled with the
    // focus leaves none, and what takes it stays in the pane.
    const bool tabbed = focus_chain::takesTabFocus(from);
    // A field commits what it holds as it loses focus, which may show the control that follows it
    // (an address shows its key's entry). The field is told it loses the focus before the next
    // control is chosen, and nothing holds the focus in between: a screen reader is told only of the
    // control the focus lands on, never of the pane, an unnamed filler.
    QFocusEvent lettingGo(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(from, &lettingGo);
    QWidget *target = focus_chain::nextWithin(from ? from.data() : this, tabbed ? window() : this);
    if (!target)
        return QWidget::focusNextPrevChild(next);
    // Its commit has run: the real loss of focus must not commit a second time.
    const bool wasBlocked = from && from->blockSignals(true);
    target->setFocus(Qt::TabFocusReason);
    if (from)
        from->blockSignals(wasBlocked);
    return true;
}

QSize ChannelDetailPane::sizeHint() const
{
    return { std::max(kIdealWidth, minimumSizeHint().width()), QWidget::sizeHint().height() };
}

QSize ChannelDetailPane::minimumSizeHint() const
{
    // The scroll area asks for the page's width; a window made larger gives the page all it gains.
    const QSize content = QWidget::minimumSizeHint();
    return { std::max(kMinimumWidth, content.width()), content.height() };
}

void ChannelDetailPane::render(const ChannelsTabFeature::State &state)
{
    const ChannelInstance *shown = state.selectedInstance();
    if (m_page && (!shown || m_page->instance().instanceID != shown->instanceID)) {
        // Made for another instance: whatever it set up goes with it. A page going away may still
        // send an edit, whose render finds the slot empty and whose reduce may replace the list.
        ChannelSettingsPage *old = m_page.data();
        m_page.clear();
        delete old;
    }
    const ChannelInstance *selected = state.selectedInstance();
    if (!selected) {
        m_placeholder->show();
        return;
    }
    const ChannelPageInputs inputs {
        .displayNameError = state.displayNameError, .baseURLError = state.baseURLError, .saveError = state.saveError
    };
    if (!m_page) {
        // Filled before it joins the window: a screen reader is told of the page as it shows, not
        // of each text and choice it is given on the way.
        ChannelSettingsPage *page = m_pageFactory(*selected, m_send);
        page->update(*selected, inputs);
        page->setParent(m_scroll->widget());
        m_content->addWidget(page);
        m_page = page;
    }
    m_placeholder->hide();
    m_page->update(*selected, inputs);
    m_page->show();
}

} // namespace tunestead

#include "moc_channel_detail_pane.cpp"
