/*
 * Builds the channels tab: a sidebar with the recognition switch, the channel list and a button
 * bar, beside a detail pane. User input becomes actions sent to the store; a store change comes
 * back through `render`, which brings the list, the add menu, the detail pane and the message
 * boxes in line with the state. The recognition switch stands outside that loop: it reads and
 * drives the service through callbacks, which may be unset. Drawing the list can itself emit
 * selection signals, so a flag keeps them from going back to the store as the user's choice.
 */
#include "app/ui/main_window/channels_tab.h"

#include "app/music_recognition/music_recognition_service.h"
#include "app/ui/main_window/channel_detail_pane.h"
#include "basics/custom_views/alert_icon.h"
#include "basics/view_extensions/alert_focus.h"
#include "basics/view_extensions/announcement.h"
#include "kit/settings/settings.h"

#include <QAction>
#include <QCheckBox>
#include <QDropEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tunestead {

namespace {

using Tab = ChannelsTabFeature;

// Item data roles: `renderList` writes them, the selection handler reads the instance ID back, and
// the row delegate reads the other two.
constexpr int kInstanceRole = Qt::UserRole;
constexpr int kSubtitleRole = Qt::UserRole + 1;
constexpr int kEnabledRole = Qt::UserRole + 2;
constexpr int kButtonSize = 24;
constexpr int kIconSize = 16;

// The order here is the order of the add menu, and a type left out could not be added from it.
// `sidebarWidthFor` measures the names of the same types.
const ChannelType kAllTypes[] = { ChannelType::lastfm, ChannelType::listenbrainz, ChannelType::lbCompatible,
    ChannelType::appleMusic, ChannelType::deezer, ChannelType::files, ChannelType::shortcuts, ChannelType::activitypub,
    ChannelType::rocksky, ChannelType::customRocksky, ChannelType::bluesky, ChannelType::maloja, ChannelType::spotify };

/// "checkmark.circle.fill" while enabled, "circle" otherwise, dimmed.
void paintStateIcon(QPainter &painter, const QRectF &box, bool enabled, const QColor &colour, const QColor &checkColour)
{
    // Restored at the end, so the pen, brush and render hint do not carry over into whatever the
    // caller paints next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel in on each side leaves room for the smoothed edge and the outline: a box of 16
    // gives a circle 14 wide, with a radius of 7.
    const QRectF circle = box.adjusted(1, 1, -1, -1);
    if (enabled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(circle);
        QPen check(checkColour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(check);
        const QPointF c = circle.center();
        const double r = circle.width() / 2;
        // The tick's corners are fractions of the radius, so it scales with the icon. With a
        // radius of 7 it starts 3.15 left of the centre, goes down to 0.7 left and 2.45 below,
        // then up to 3.15 right and 2.45 above.
        painter.drawPolyline(QList<QPointF> { c + QPointF(-r * 0.45, 0), c + QPointF(-r * 0.1, r * 0.35),
            c + QPointF(r * 0.45, -r * 0.35) });
    } else {
        painter.setPen(QPen(colour, 1.4));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
    }
    painter.restore();
}

/// A row: the state icon, the display name and, when the name is not the type's, the type's
/// name in caption size below it.
class SidebarRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // `initStyleOption` has just filled in the text from the model, so the clearing must come
        // after it. The style then draws the row's background and selection, and the texts and
        // icon are painted by hand below; without this the title would appear twice.
        background.text.clear();
        background.icon = QIcon();
        option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

        const bool selected = option.state & QStyle::State_Selected;
        const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // On a selected row the placeholder colour could be hard to read against the highlight, so
        // the subtitle and icon take the title's colour there.
        const QColor dimmed = selected ? text : option.palette.color(QPalette::PlaceholderText);
        const QRect area = option.rect.adjusted(8, 4, -8, -4);
        const QRectF icon(area.left(), area.center().y() - kIconSize / 2.0, kIconSize, kIconSize);
        // The last colour is that of the tick: it matches the background behind the row, so the
        // tick looks cut out of the filled circle.
        paintStateIcon(*painter, icon, index.data(kEnabledRole).toBool(), dimmed,
            option.palette.color(selected ? QPalette::Highlight : QPalette::Base));

        // The insets, the icon and the gap of 8 are added up again in `sidebarWidthFor`; change
        // them in both places, or names that should fit get elided.
        const QRect textArea = area.adjusted(kIconSize + 8, 0, 0, 0);
        const QString title = index.data(Qt::DisplayRole).toString();
        const QString subtitle = index.data(kSubtitleRole).toString();
        painter->save();
        QFont titleFont = option.font;
        painter->setFont(titleFont);
        painter->setPen(text);
        const QFontMetrics titleMetrics(titleFont);
        if (subtitle.isEmpty()) {
            painter->drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft,
                titleMetrics.elidedText(title, Qt::ElideRight, textArea.width()));
        } else {
            QFont caption = option.font;
            caption.setPointSizeF(caption.pointSizeF() * 0.85);
            const QFontMetrics captionMetrics(caption);
            // The two lines and the 2 pixels between them are centred as one block: heights of 17
            // and 14 make 33, so the title starts 16 above the centre.
            const int height = titleMetrics.height() + 2 + captionMetrics.height();
            const int top = textArea.center().y() - height / 2;
            painter->drawText(QRect(textArea.left(), top, textArea.width(), titleMetrics.height()), Qt::AlignLeft,
                titleMetrics.elidedText(title, Qt::ElideRight, textArea.width()));
            painter->setFont(caption);
            painter->setPen(dimmed);
            painter->drawText(QRect(textArea.left(), top + titleMetrics.height() + 2, textArea.width(),
                                  captionMetrics.height()),
                Qt::AlignLeft, captionMetrics.elidedText(subtitle, Qt::ElideRight, textArea.width()));
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QFontMetrics metrics(option.font);
        const int lines = index.data(kSubtitleRole).toString().isEmpty() ? 1 : 2;
        // With a font height of 17, one line gives 17 + 12 = 29 and two give 34 + 2 + 12 = 48. The
        // 12 covers the 4 pixels that `paint` takes off at the top and at the bottom. The second
        // line is counted at full title height, so the smaller caption fits.
        return { 200, std::max(kIconSize, metrics.height() * lines + 2 * (lines - 1)) + 12 };
    }
};

/// The sidebar list: dropping rows sends the move instead of making it; the list follows the
/// state.
class SidebarList : public QListWidget
{
public:
    // Gets the dragged rows and the row before which they are to go, both counted in the list as
    // it stands before the move. A destination equal to the row count means the end.
    std::function<void(QSet<int>, int)> onMove;

    explicit SidebarList(QWidget *parent)
        : QListWidget(parent)
    {
        setDragDropMode(QAbstractItemView::InternalMove);
        viewport()->setAcceptDrops(true);
        setDefaultDropAction(Qt::MoveAction);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setItemDelegate(new SidebarRowDelegate(this));
        setFrameShape(QFrame::NoFrame);
    }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        // The focus alone picks no channel: before one is picked, Tab goes on past the list to the
        // placeholder beside it, which picking would take away; the arrow keys pick.
        if (currentIndex().isValid() || event->reason() == Qt::MouseFocusReason) {
            QListWidget::focusInEvent(event);
            return;
        }
        // Qt's item view makes a row current when the focus arrives and none is, except when the
        // reason is the mouse. The copied event claims that reason, so the base class does the
        // rest of its work and leaves the current row alone.
        QFocusEvent withoutPicking(event->type(), Qt::MouseFocusReason);
        QListWidget::focusInEvent(&withoutPicking);
    }

    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        // With no row current Qt's list goes to the first row whatever the key: End and Page Down
        // go to the last.
        if (!currentIndex().isValid() && count() > 0 && (action == MoveEnd || action == MovePageDown))
            return model()->index(count() - 1, 0);
        return QListWidget::moveCursor(action, modifiers);
    }

    void paintEvent(QPaintEvent *event) override
    {
        QListWidget::paintEvent(event);
        // With no row current, the style shows the focus nowhere: the list shows it round itself.
        if (!hasFocus() || currentIndex().isValid() || !window()->testAttribute(Qt::WA_KeyboardFocusChange))
            return;
        // An item view paints its contents on the viewport, so the ring must be drawn there too,
        // and after the rows so that they do not cover it.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and reaches 1 pixel to each side of its line, so an inset of 1.5 keeps
        // the whole ring inside the viewport.
        painter.drawRoundedRect(QRectF(viewport()->rect()).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
    }

    // Rows of this list only; an event that carries no source (synthesised) counts by its data.
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        // The base class goes first because it keeps its own drag state and scrolling near the
        // edges; `acceptOwnRows` then has the last word on whether the drag is accepted.
        QListWidget::dragEnterEvent(event);
        acceptOwnRows(event);
    }

    void dragMoveEvent(QDragMoveEvent *event) override
    {
        QListWidget::dragMoveEvent(event);
        acceptOwnRows(event);
    }

    void dropEvent(QDropEvent *event) override
    {
        // The base class is not called, so Qt moves no rows here. The order on screen changes when
        // the store's new state reaches `renderList`.
        QSet<int> sources;
        for (const QListWidgetItem *item : selectedItems())
            sources.insert(row(item));
        const QPoint position = event->position().toPoint();
        const QModelIndex target = indexAt(position);
        // A drop on the empty space goes to the end. Over a row, the half under the pointer
        // decides: on row 2, the upper half gives 2 and the lower half gives 3.
        int destination = count();
        if (target.isValid()) {
            destination = target.row();
            if (position.y() > visualRect(target).center().y())
                ++destination;
        }
        // After a drag that ends as a move, Qt's item view removes the dragged rows from its
        // model. Reporting no action prevents that, while accepting the event still marks the drop
        // as handled.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        if (onMove && !sources.isEmpty())
            onMove(sources, destination);
    }

private:
    void acceptOwnRows(QDragMoveEvent *event)
    {
        const bool ours = event->source() == this
            || (!event->source() && event->mimeData()->hasFormat(model()->mimeTypes().value(0)));
        if (ours) {
            // Set to a move even when a held modifier key proposes a copy, since rows can be
            // reordered here but not duplicated.
            event->setDropAction(Qt::MoveAction);
            event->accept();
        } else {
            event->ignore();
        }
    }
};

/// The master switch: a check box without a text of its own (its label sits beside it, word-wrapped),
/// with room around the box for the ring that shows the keyboard's focus, which the style would draw
/// inside the box, where an unchecked one hardly shows it.
class MasterSwitch : public QCheckBox
{
public:
    using QCheckBox::QCheckBox;

    // The ring's line lies 2.5 outside the box and its pen adds 1 more, so 3.5 of the 4 pixels on
    // each side are used. An indicator of 20 makes a widget of 28.
    QSize sizeHint() const override { return indicatorSize() + QSize(2 * kFocusRoom, 2 * kFocusRoom); }
    // Equal to the size hint, so a tight layout does not squeeze away the room for the ring.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The margin around the box takes clicks as well, which makes the target larger than the
    // indicator that is drawn.
    bool hitButton(const QPoint &position) const override { return rect().contains(position); }

    void paintEvent(QPaintEvent *) override
    {
        // Draws the indicator through the style's primitive instead of the whole check box
        // control, which leaves out the focus mark the style would put inside. The hover, pressed
        // and checked looks still come from the option.
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        QRect box(QPoint(), indicatorSize());
        box.moveCenter(rect().center());
        option.rect = box;
        painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, option);
        if (showsFocusRing()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(box).adjusted(-2.5, -2.5, 2.5, 2.5), 3, 3);
        }
    }

    void focusInEvent(QFocusEvent *event) override
    {
        // Decided anew each time the focus arrives, so coming back with Tab after a click brings
        // the ring back.
        m_focusByPointer = event->reason() == Qt::MouseFocusReason;
        QCheckBox::focusInEvent(event);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // A press on a switch that already has the focus brings no focus event, so the ring has to
        // be taken away here.
        m_focusByPointer = true;
        QCheckBox::mousePressEvent(event);
    }

private:
    static constexpr int kFocusRoom = 4;

public:
    /// The ring shows wherever the focus did not come with a click: also when the window comes
    /// back with the focus on the switch (Settings closed with Escape), before any Tab.
    bool showsFocusRing() const { return hasFocus() && !m_focusByPointer; }

private:
    bool m_focusByPointer = false;

    QSize indicatorSize() const
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        return { style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this),
            style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this) };
    }
};

/// Wide enough for each type's name whole, and the number a second instance of it gets, beside
/// the row's icon, and for the name in caption size under a renamed instance.
int sidebarWidthFor(const QListWidget &list)
{
    // In fractions of a pixel, as eliding measures them.
    const QFontMetricsF title(list.font());
    QFont captionFont = list.font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    const QFontMetricsF caption(captionFont);
    qreal widest = 0;
    for (const ChannelType type : kAllTypes) {
        const QString name = displayName(type);
        const QString numbered = ChannelRegistry::allowsSeveralInstances(type) ? name + QStringLiteral(" 2") : name;
        widest = std::max({ widest, title.horizontalAdvance(numbered), caption.horizontalAdvance(name) });
    }
    // Rounded up with one pixel to spare, so that rounding does not elide the widest name: 131.2
    // becomes 133.
    const int text = int(std::ceil(widest)) + 1;
    // The row's insets and icon, as the delegate paints them, and the list's scroll bar.
    const int row = 8 + kIconSize + 8 + text + 8;
    // The scroll bar is counted even while it is hidden, so the names still fit once the list is
    // long enough to scroll. `sidebarWidth` is the lower limit.
    return std::max(ChannelsTab::sidebarWidth, row + list.verticalScrollBar()->sizeHint().width() + 2 * list.frameWidth());
}

QToolButton *barButton(const QString &symbol, const QString &accessibleName, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setText(symbol);
    // The visible text is a bare symbol, so the spoken name is set apart from it and serves as the
    // tooltip too.
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    button->setAutoRaise(true);
    button->setFixedSize(kButtonSize, kButtonSize);
    return button;
}

} // namespace

RecognitionSwitch RecognitionSwitch::of(MusicRecognitionService &service)
{
    // The callbacks may outlive the service, so they hold a guarded pointer: once the service is
    // gone, the queries answer false or nothing and the commands do nothing.
    const QPointer<MusicRecognitionService> guarded(&service);
    return {
        // On also while the launch is about to start it: that is what will happen.
        .isListening = [guarded] { return guarded && guarded->isSwitchedOn(); },
        .start =
            [guarded] {
                if (guarded)
                    guarded->start();
            },
        .stop =
            [guarded] {
                if (guarded)
                    guarded->stop();
            },
        .observe =
            [guarded](QObject *context, std::function<void(bool)> changed) {
                // With `context` as the receiver, the connection ends when either side is
                // destroyed, so a caller passes the object its callback depends on and need not
                // disconnect.
                if (guarded)
                    QObject::connect(guarded, &MusicRecognitionService::isSwitchedOnChanged, context, changed);
            },
        .isAudioServerMissing = [guarded] { return guarded && guarded->isAudioServerMissing(); },
        .observeAudioServer =
            [guarded](QObject *context, std::function<void(bool)> changed) {
                if (guarded)
                    QObject::connect(guarded, &MusicRecognitionService::isAudioServerMissingChanged, context, changed);
            },
        .serviceProblem = [guarded] { return guarded ? guarded->serviceProblem() : std::nullopt; },
        .observeServiceProblem =
            [guarded](QObject *context, std::function<void()> changed) {
                if (guarded)
                    QObject::connect(guarded, &MusicRecognitionService::serviceProblemChanged, context, changed);
            },
    };
}

QList<ChannelType> ChannelsTab::addableChannelTypes(const QList<ChannelInstance> &instances)
{
    QList<ChannelType> types;
    for (ChannelType type : kAllTypes) {
        const bool present = std::any_of(instances.begin(), instances.end(),
            [type](const ChannelInstance &instance) { return instance.channelType == type; });
        // A type limited to one instance drops out of the list while it has one and returns when
        // that instance is deleted. A type that allows several stays however many there are.
        if (ChannelRegistry::allowsSeveralInstances(type) || !present)
            types.append(type);
    }
    return types;
}

ChannelsTab::ChannelsTab(Environment environment, ChannelsTabFeature feature, QWidget *parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
{
    setObjectName(QStringLiteral("channelsTab"));
    Settings &sharedKeys = m_environment.sharedKeys ? *m_environment.sharedKeys : Settings::inMemory();
    Settings &settings = m_environment.settings ? *m_environment.settings : Settings::standard();
    // The initial state and the feature must work on the same settings object. This replaces
    // whatever pointer the caller had set, and has to happen before the feature is moved into the
    // store on the next line.
    feature.sharedKeys = &sharedKeys;
    m_store = std::make_unique<Store<ChannelsTabFeature>>(ChannelsTabFeature::State::initial(sharedKeys), std::move(feature));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setAutoFillBackground(true);
    QPalette sidebarPalette = sidebar->palette();
    sidebarPalette.setColor(QPalette::Window, sidebarPalette.color(QPalette::AlternateBase));
    sidebar->setPalette(sidebarPalette);
    auto *sidebarLayout = new QVBoxLayout(sidebar);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->setSpacing(0);

    // The master switch, pinned above the list.
    auto *switchBox = new QFrame(sidebar);
    auto *switchLayout = new QVBoxLayout(switchBox);
    switchLayout->setContentsMargins(10, 10, 10, 10);
    // The label wraps: the sidebar is narrow.
    auto *switchRow = new QHBoxLayout;
    auto *switchLabel = new QLabel(masterSwitchLabel(), switchBox);
    switchLabel->setWordWrap(true);
    m_masterSwitch = new MasterSwitch(switchBox);
    m_masterSwitch->setObjectName(QStringLiteral("masterSwitch"));
    m_masterSwitch->setAccessibleName(masterSwitchLabel());
    switchLabel->setBuddy(m_masterSwitch);
    switchRow->addWidget(switchLabel, 1);
    switchRow->addWidget(m_masterSwitch, 0, Qt::AlignVCenter);
    switchLayout->addLayout(switchRow);
    m_audioServerNotice = new QLabel(MusicRecognitionService::audioServerMissingText(), switchBox);
    m_audioServerNotice->setObjectName(QStringLiteral("audioServerNotice"));
    m_audioServerNotice->setWordWrap(true);
    // Both notices start hidden; `updateAudioServerNotice` decides at the end of the constructor,
    // and again on each reported change, whether they show.
    m_audioServerNotice->setHidden(true);
    switchLayout->addWidget(m_audioServerNotice);
    m_serviceProblemNotice = new QLabel(switchBox);
    m_serviceProblemNotice->setObjectName(QStringLiteral("serviceProblemNotice"));
    m_serviceProblemNotice->setWordWrap(true);
    m_serviceProblemNotice->setHidden(true);
    switchLayout->addWidget(m_serviceProblemNotice);
    sidebarLayout->addWidget(switchBox);

    auto *list = new SidebarList(sidebar);
    list->setObjectName(QStringLiteral("channelList"));
    list->setAccessibleName(sidebarName());
    list->setPalette(sidebarPalette);
    list->onMove = [this](QSet<int> sources, int destination) {
        m_store->send(Tab::Reorder { std::move(sources), destination });
    };
    m_list = list;
    sidebarLayout->addWidget(m_list, 1);
    // The width is fixed, so a long display name is elided by the delegate instead of widening the
    // sidebar.
    sidebar->setFixedWidth(sidebarWidthFor(*list));

    // The bottom bar: add, remove, settings.
    auto *divider = new QFrame(sidebar);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    sidebarLayout->addWidget(divider);
    auto *bar = new QWidget(sidebar);
    bar->setObjectName(QStringLiteral("bottomBar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 4, 8, 4);
    m_add = barButton(QStringLiteral("+"), addLabel(), QStringLiteral("addButton"), bar);
    m_addMenu = new QMenu(m_add);
    m_addMenu->setObjectName(QStringLiteral("addMenu"));
    m_add->setMenu(m_addMenu);
    // The whole button opens the menu at once, since adding has no default type that a plain click
    // could use.
    m_add->setPopupMode(QToolButton::InstantPopup);
    // Opened with the keys, its first entry is chosen, as a desktop's menus are: a reader hears
    // the menu and the entry. With none chosen Qt tells nothing of it, and Orca said the window.
    m_addMenu->setAccessibleName(addLabel());
    connect(m_addMenu, &QMenu::aboutToShow, m_addMenu, [menu = m_addMenu] {
        // A mouse button held down means the menu was opened with the pointer, and then no entry
        // is chosen in advance.
        if (QGuiApplication::mouseButtons() != Qt::NoButton)
            return;
        // `aboutToShow` comes before the menu is visible, so the choice waits for the next turn of
        // the event loop. By then the menu may have closed again or may already have an active
        // entry, and either ends it. With the menu as context, the timer is dropped if the menu is
        // destroyed first.
        QTimer::singleShot(0, menu, [menu] {
            if (!menu->isVisible() || menu->activeAction())
                return;
            for (QAction *entry : menu->actions()) {
                if (entry->isVisible() && entry->isEnabled() && !entry->isSeparator()) {
                    menu->setActiveAction(entry);
                    return;
                }
            }
        });
    });
    // A button with a menu gets an arrow from the style, which would crowd the symbol in a button
    // of 24 pixels.
    m_add->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    barLayout->addWidget(m_add);
    // One straight line at any scale: a sunken frame line draws a corner at 150 %.
    auto *barDivider = new QWidget(bar);
    barDivider->setObjectName(QStringLiteral("barDivider"));
    barDivider->setFixedSize(1, 14);
    barDivider->setAutoFillBackground(true);
    barDivider->setBackgroundRole(QPalette::Mid);
    barLayout->addWidget(barDivider);
    m_remove = barButton(QStringLiteral("\u2212"), removeLabel(), QStringLiteral("removeButton"), bar);
    barLayout->addWidget(m_remove);
    barLayout->addStretch(1);
    m_settings = barButton(QStringLiteral("\u2699"), settingsLabel(), QStringLiteral("settingsButton"), bar);
    barLayout->addWidget(m_settings);
    sidebarLayout->addWidget(bar);
    layout->addWidget(sidebar);

    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    layout->addWidget(separator);

    // The pane can still send actions while it is being destroyed. In the destructor below the tab
    // is alive at that point, so they arrive; after the tab is gone the guarded pointer is null
    // and a late call does nothing.
    const QPointer<ChannelsTab> self(this);
    m_detail = new ChannelDetailPane(
        m_environment.pageFactory,
        [self](Tab::Action action) {
            if (self)
                self->m_store->send(std::move(action));
        },
        settings, this);
    layout->addWidget(m_detail, 1);

    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *current) {
        if (m_rendering)
            return;
        // Stays empty when no row is current, which tells the store that nothing is selected.
        std::optional<ChannelInstanceID> selection;
        if (current)
            selection = ChannelInstanceID(current->data(kInstanceRole).toString());
        m_store->send(Tab::Select { selection });
    });
    connect(m_remove, &QToolButton::clicked, this, [this] { m_store->send(Tab::RequestDelete {}); });
    connect(m_settings, &QToolButton::clicked, this, [this] {
        if (m_environment.openSettings)
            m_environment.openSettings();
    });
    // `clicked` follows the user or a call to `click()`, but not `setChecked`. So taking over the
    // service's state, here or in the observer below, does not start or stop the service again.
    connect(m_masterSwitch, &QCheckBox::clicked, this, [this](bool on) {
        if (on && m_environment.recognition.start)
            m_environment.recognition.start();
        else if (!on && m_environment.recognition.stop)
            m_environment.recognition.stop();
        // The switch shows what the service became, not what was asked.
        m_masterSwitch->setChecked(m_environment.recognition.isListening && m_environment.recognition.isListening());
    });
    // The tray's key for its listening entry, here for the window: the tray host never hands keys on.
    m_listeningCommand = new QAction(listeningCommandText(false), this);
    m_listeningCommand->setObjectName(QStringLiteral("listeningCommand"));
    m_listeningCommand->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    addAction(m_listeningCommand);
    connect(m_listeningCommand, &QAction::triggered, this, [this] {
        // Going through `click()` gives the shortcut the same path as the mouse, including the
        // final correction to the service's real state. If the service did not start, the switch
        // is back where it was, the two values match and nothing is announced.
        const bool before = m_masterSwitch->isChecked();
        m_masterSwitch->click();
        // The switch says it itself where it has the focus; elsewhere the change is told.
        if (m_masterSwitch->isChecked() != before && !m_masterSwitch->hasFocus())
            announce(this, listeningAnnouncement(m_masterSwitch->isChecked()));
    });
    // `toggled` also follows `setChecked`, so the text keeps up when the service changes by
    // itself. This must be connected before the first `setChecked` below: the command was created
    // with the text for not listening and would keep it.
    connect(m_masterSwitch, &QCheckBox::toggled, m_listeningCommand,
        [this](bool listening) { m_listeningCommand->setText(listeningCommandText(listening)); });
    if (m_environment.recognition.isListening)
        m_masterSwitch->setChecked(m_environment.recognition.isListening());
    if (m_environment.recognition.observe)
        m_environment.recognition.observe(this, [this](bool listening) {
            m_masterSwitch->setChecked(listening);
            // Both notices depend on whether the service is listening, so they are worked out
            // again after each change of the switch.
            updateAudioServerNotice();
        });
    if (m_environment.recognition.observeAudioServer)
        m_environment.recognition.observeAudioServer(this, [this](bool) { updateAudioServerNotice(); });
    if (m_environment.recognition.observeServiceProblem)
        m_environment.recognition.observeServiceProblem(this, [this] { updateAudioServerNotice(); });
    // The observers tell of later changes, so what already holds when the tab is made is read once
    // here.
    updateAudioServerNotice();

    // Another part of the application may select an instance (publishing selects Files).
    sharedKeys.observe(ChannelsTabFeature::selectedChannelKey(), this, [this](const std::optional<QString> &stored) {
        const std::optional<ChannelInstanceID> selection
            = stored ? std::optional<ChannelInstanceID>(ChannelInstanceID(*stored)) : std::nullopt;
        // Sending only a selection that differs stops a value the state already has from setting
        // off another round of change and render.
        if (selection != m_store->state().selection)
            m_store->send(Tab::Select { selection });
    });

    connect(m_store.get(), &StoreBase::changed, this, &ChannelsTab::render);
    // The store had its initial state before `render` was connected, so the first drawing is
    // started by hand.
    render();
}

ChannelsTab::~ChannelsTab()
{
    // The handlers of both message boxes send to the store, so the boxes go while it still exists.
    // One that has already closed and deleted itself leaves a null pointer, and deleting that does
    // nothing.
    delete m_alert.data();
    delete m_notice.data();
    // The page's last edits still reach the store, which goes before the child widgets would.
    disconnect(m_store.get(), nullptr, this, nullptr);
    // An action sent while the pane goes down still changes the state, but with the store
    // disconnected it no longer leads to `render`, which would use the pane in the middle of its
    // deletion.
    delete m_detail;
    m_detail = nullptr;
}

void ChannelsTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Sent each time the tab is shown, not just the first time, so the handling of this action has
    // to bear repeats.
    m_store->send(Tab::OnAppear {});
}

void ChannelsTab::updateAudioServerNotice()
{
    const RecognitionSwitch &recognition = m_environment.recognition;
    // A missing audio server matters only while the service is meant to listen; with recognition
    // off the notice stays hidden. A callback that is not set counts as no.
    const bool missing = recognition.isListening && recognition.isListening() && recognition.isAudioServerMissing
        && recognition.isAudioServerMissing();
    m_audioServerNotice->setHidden(!missing);
    const bool listening = recognition.isListening && recognition.isListening();
    const std::optional<QString> problem
        = listening && recognition.serviceProblem ? recognition.serviceProblem() : std::nullopt;
    // When the problem is gone the old text stays in the label, which is hidden on the next line
    // anyway.
    if (problem)
        m_serviceProblemNotice->setText(*problem);
    m_serviceProblemNotice->setHidden(!problem);
}

void ChannelsTab::render()
{
    const Tab::State &state = m_store->state();
    // Adding, removing or selecting rows can change the current item while the list is half
    // updated. The flag makes the `currentItemChanged` handler ignore those signals; without it,
    // deleting the last row could select its neighbour in the store.
    m_rendering = true;
    renderList(state);
    m_rendering = false;
    // The delete request is sent without an ID, so the button is off while no channel is selected.
    m_remove->setEnabled(state.selection.has_value());
    rebuildAddMenu(state.instances);
    m_detail->render(state);
    renderAlert(state);
    renderNotice(state);
}

void ChannelsTab::renderList(const ChannelsTabFeature::State &state)
{
    // Items are reused by position and the surplus is taken off the end: going from 5 instances to
    // 3, rows 4 and 3 go and rows 0 to 2 get new data. `takeItem` hands the item over to the
    // caller, hence the delete.
    while (m_list->count() > state.instances.size())
        delete m_list->takeItem(m_list->count() - 1);
    for (qsizetype i = 0; i < state.instances.size(); ++i) {
        const ChannelInstance &instance = state.instances[i];
        QListWidgetItem *item = m_list->item(int(i));
        if (!item) {
            item = new QListWidgetItem;
            // Dropping on an item is left out of the flags, so Qt treats the places between rows
            // as targets and not the rows themselves.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
            m_list->addItem(item);
        }
        const QString typeName = displayName(instance.channelType);
        item->setData(kInstanceRole, instance.instanceID.rawValue);
        item->setData(Qt::DisplayRole, instance.displayName);
        // An empty subtitle makes the delegate use a single centred line, so the type's name is
        // not shown twice for an instance that was not renamed.
        item->setData(kSubtitleRole, instance.displayName == typeName ? QString() : typeName);
        item->setData(kEnabledRole, instance.isEnabled);
        // On screen only the icon tells enabled from disabled, so the spoken text has to say it.
        const QString accessible
            = instance.displayName + (instance.isEnabled ? QStringLiteral(", enabled") : QStringLiteral(", disabled"));
        item->setData(Qt::AccessibleTextRole, accessible);
    }
    // The selection may name an instance that is not in the list. The row then stays at -1, as it
    // does with no selection, and the list shows nothing picked.
    int selectedRow = -1;
    if (state.selection) {
        for (qsizetype i = 0; i < state.instances.size(); ++i) {
            if (state.instances[i].instanceID == *state.selection)
                selectedRow = int(i);
        }
    }
    if (selectedRow < 0) {
        // Qt keeps the current row and the selected rows apart, so both are cleared.
        m_list->setCurrentRow(-1);
        m_list->clearSelection();
    } else if (m_list->currentRow() != selectedRow) {
        // The row follows the ID and not the position: if the selected instance moves from row 3
        // to row 1, row 1 becomes current.
        m_list->setCurrentRow(selectedRow);
    }
    // With no channel picked, Tab into the list tells no item, and making one current would pick
    // it: a reader hears what the list holds instead.
    const qsizetype count = state.instances.size();
    const QString description = selectedRow >= 0 || count == 0 ? QString()
        : count == 1 ? QStringLiteral("1 channel, none selected")
                     : QStringLiteral("%1 channels, none selected").arg(count);
    // Setting a description notifies assistive tools, so an unchanged one is left alone instead of
    // being reported on each render.
    if (m_list->accessibleDescription() != description)
        m_list->setAccessibleDescription(description);
}

void ChannelsTab::rebuildAddMenu(const QList<ChannelInstance> &instances)
{
    const QList<ChannelType> addable = addableChannelTypes(instances);
    // A render that leaves the addable types as they were keeps the existing entries, so it does
    // not clear a menu the user may have open.
    if (addable == m_addable && !m_addMenu->isEmpty())
        return;
    m_addable = addable;
    // `clear` deletes the actions the menu created, and their connections go with them, so no old
    // entry can still send.
    m_addMenu->clear();
    for (ChannelType type : addable) {
        QAction *action = m_addMenu->addAction(displayName(type));
        connect(action, &QAction::triggered, this, [this, type] { m_store->send(Tab::AddInstance { type }); });
    }
}

void ChannelsTab::renderAlert(const ChannelsTabFeature::State &state)
{
    if (!state.deleteConfirmation) {
        // The question is no longer pending in the state, so a box still on screen is closed.
        // Rejecting it runs its `finished` handler, which means `CancelDelete` can be sent from
        // inside a render.
        if (m_alert && m_alert->isVisible())
            m_alert->reject();
        return;
    }
    // A box that is already up is left as it stands, so further renders while the user decides do
    // not stack a second one on it.
    if (m_alert)
        return;
    auto *alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("deleteConfirmation"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    describeAlertIcon(alert);
    keepAlertFocusOnItsButtons(alert);
    giveFocusBackAfterAlert(alert);
    alert->setWindowTitle(QStringLiteral("Delete ") + state.deleteConfirmation->displayName + u'?');
    alert->setText(QStringLiteral("Delete ") + state.deleteConfirmation->displayName + u'?');
    alert->setInformativeText(deleteMessage());
    QPushButton *remove = alert->addButton(deleteButton(), QMessageBox::DestructiveRole);
    QPushButton *removeAll = alert->addButton(deleteAllButton(), QMessageBox::DestructiveRole);
    QPushButton *cancel = alert->addButton(cancelButton(), QMessageBox::RejectRole);
    // Cancel is both the default and the Escape button, so a hasty Return or Escape deletes
    // nothing.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // Cancel is not matched here, because `finished` reports it along with the other ways of
    // closing the box.
    connect(alert, &QMessageBox::buttonClicked, this, [this, remove, removeAll](QAbstractButton *button) {
        if (button == remove)
            m_store->send(Tab::ConfirmDelete { false });
        else if (button == removeAll)
            m_store->send(Tab::ConfirmDelete { true });
    });
    // Any dismissal; after a confirmation it finds nothing pending.
    connect(alert, &QMessageBox::finished, this, [this] { m_store->send(Tab::CancelDelete {}); });
    // Stored before the box opens, so a render set off by showing it finds it and makes no other.
    // `open` returns at once, and the answer comes later through the signals above.
    m_alert = alert;
    alert->open();
}

void ChannelsTab::renderNotice(const ChannelsTabFeature::State &state)
{
    if (!state.notice) {
        // The state has dropped the notice by itself, so the box is closed as its OK button would
        // close it. The `DismissNotice` this sends then finds no notice left.
        if (m_notice && m_notice->isVisible())
            m_notice->accept();
        return;
    }
    if (m_notice) {
        // A new notice takes over the open box instead of stacking another on it, and a render
        // with the same texts leaves the box untouched.
        if (m_notice->text() == state.notice->headline && m_notice->informativeText() == state.notice->detail)
            return;
        m_notice->setText(state.notice->headline);
        m_notice->setInformativeText(state.notice->detail);
        return;
    }
    auto *alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("channelNotice"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    describeAlertIcon(alert);
    keepAlertFocusOnItsButtons(alert);
    giveFocusBackAfterAlert(alert);
    alert->setWindowTitle(state.notice->headline);
    alert->setText(state.notice->headline);
    alert->setInformativeText(state.notice->detail);
    alert->setStandardButtons(QMessageBox::Ok);
    // `finished` comes after the button, Escape and closing the window alike, so the state learns
    // of the dismissal whichever way the user takes. Otherwise the notice would stay in the state,
    // and the next render would open it again.
    connect(alert, &QMessageBox::finished, this, [this] { m_store->send(Tab::DismissNotice {}); });
    m_notice = alert;
    alert->open();
}

} // namespace tunestead

#include "moc_channels_tab.cpp"
