/*
 * Builds the welcome window: a header, a row of four columns and a "Let's go!" button, on a page
 * inside a scroll area. The window's fixed size is computed from the page's layout and the room
 * the caller reports, so scrolling is left for rooms that are too small. Column buttons act
 * through the environment's callbacks or its shared keys. "Let's go!" records the window as seen,
 * closes it and opens the main window, followed by the permission settings when an authorization
 * is missing.
 */
#include "app/ui/welcome_window/welcome_window_content.h"

#include "app/ui/close_keys.h"

#include "app/dependencies/microphone_permission_checker.h"
#include "app/dependencies/music_kit_authorization_checker.h"
#include "app/services/app_settings.h"
#include "app/ui/settings_window/about_tab.h"
#include "app/ui/settings_window/settings_form.h"
#include "app/ui/settings_window/settings_tab_id.h"
#include "app/ui/window_visibility.h"
#include "basics/app_details/app_details.h"
#include "basics/custom_views/link_label.h"
#include "basics/opening/opening.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace tunestead {

namespace {

/// The column's picture: the application has no artwork of its own for these, so each is a
/// rounded panel with the column's symbol, 200 points high.
class ColumnPicture : public QWidget
{
public:
    ColumnPicture(QString imageName, QString glyph, QColor colour, QWidget *parent)
        : QWidget(parent)
        , m_glyph(std::move(glyph))
        , m_colour(colour)
    {
        setObjectName(imageName);
        setFixedHeight(200);
        // Takes the width its column gets while the height stays at 200, so the headings below the
        // pictures start level across the row.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath rounded;
        rounded.addRoundedRect(rect(), 8, 8);
        // Also holds the glyph inside the rounded shape when a narrow column leaves too little
        // room for it.
        painter.setClipPath(rounded);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        // Brightness goes from 1.3 times the column's colour at the top left to the colour divided
        // by 1.3 at the bottom right.
        gradient.setColorAt(0, m_colour.lighter(130));
        gradient.setColorAt(1, m_colour.darker(130));
        painter.fillPath(rounded, gradient);
        QFont font = painter.font();
        // In pixels, so the glyph keeps its proportion to the 200 high panel whatever the
        // desktop's font size.
        font.setPixelSize(84);
        painter.setFont(font);
        painter.setPen(QColor(255, 255, 255, 230));
        painter.drawText(rect(), Qt::AlignCenter, m_glyph);
    }

private:
    QString m_glyph;
    QColor m_colour;
};

// Stacks picture, heading, description, optional button and link in a widget owned by parent. The
// stretch after the description takes up spare height, so in a row of equally high columns the
// links line up at the bottom however long the texts are.
QWidget *columnView(const WelcomeColumn &column, const QString &glyph, const QColor &colour, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(column.imageName + QStringLiteral("Column"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new ColumnPicture(column.imageName, glyph, colour, box));
    QLabel *title = settings_form::heading(column.title, 1.3, box);
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    auto *description = new QLabel(column.description, box);
    description->setObjectName(QStringLiteral("description"));
    // Stops Qt from detecting rich text, so the blank line in the tray description is kept and
    // markup characters would show as typed.
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(description);
    layout->addStretch();
    // Both are needed: a title whose callback was left empty gives no button, rather than one that
    // does nothing when clicked.
    if (column.buttonTitle && column.buttonAction) {
        auto *button = new QPushButton(*column.buttonTitle, box);
        button->setObjectName(QStringLiteral("columnButton"));
        QObject::connect(button, &QPushButton::clicked, box, column.buttonAction);
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    auto *learnMore = new LinkLabel(QStringLiteral("Learn more…"), column.learnMoreURL.toString(), box);
    learnMore->setObjectName(QStringLiteral("learnMore"));
    learnMore->setAlignment(Qt::AlignHCenter);
    // Four links read "Learn more…": each says where it goes.
    learnMore->setAccessibleDescription(QStringLiteral("The documentation about ") + column.title);
    QObject::connect(learnMore, &QLabel::linkActivated, box, [](const QString &link) { Opening::openURL(link); });
    // As wide as its words: its focus frame and its click are the link's.
    layout->addWidget(learnMore, 0, Qt::AlignHCenter);
    return box;
}

} // namespace

// sharedKeys must point to live settings already here, userDefaults by the time "Let's go!" is
// pressed. The callbacks may be empty: without showMainWindow or openSettings the matching column
// has no button, and without openMenu a shared key is set instead.
WelcomeWindowContent::WelcomeWindowContent(WelcomeWindowEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
{
    setObjectName(identifier());
    setWindowTitle(windowTitle());
    // Closed as with Alt+F4: it shows again at the next launch until "Let's go!" is pressed.
    closeOnDesktopKeys(this);
    // On a screen too small for it, the content scrolls rather than reach past the screen.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroller = new QScrollArea(this);
    m_scroller->setObjectName(QStringLiteral("scroller"));
    m_scroller->setFrameShape(QFrame::NoFrame);
    // Lets the page follow the viewport's width, so the columns share the space there is; below
    // the page's minimum width it scrolls.
    m_scroller->setWidgetResizable(true);
    // Its buttons and links are the stops of the keyboard, as before it scrolled.
    m_scroller->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(m_scroller);
    m_page = new QWidget(m_scroller);
    m_page->setObjectName(QStringLiteral("page"));
    auto *layout = new QVBoxLayout(m_page);
    layout->setContentsMargins(32, 16, 32, 32);
    layout->setSpacing(24);

    auto *header = new QHBoxLayout;
    header->addStretch();
    auto *icon = new QLabel(m_page);
    // An application that set no window icon gets the style's play symbol, so the header still has
    // a picture.
    const QIcon appIcon = QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_MediaPlay)
                                                              : QApplication::windowIcon();
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setPixmap(appIcon.pixmap(64, 64));
    icon->setAccessibleName(AboutTab::iconDescription(AppDetails::name()));
    header->addWidget(icon);
    auto *names = new QVBoxLayout;
    names->setSpacing(4);
    QLabel *name = settings_form::heading(AppDetails::name(), 1.6, m_page);
    names->addStretch();
    names->addWidget(name);
    auto *line = new QLabel(tagline(), m_page);
    line->setForegroundRole(QPalette::PlaceholderText);
    names->addWidget(line);
    names->addStretch();
    header->addLayout(names);
    header->addStretch();
    layout->addLayout(header);

    auto *columnsRow = new QHBoxLayout;
    columnsRow->setSpacing(24);
    const QList<WelcomeColumn> all = columns();
    const QString glyphs[] = { QStringLiteral("♫"), QStringLiteral("☰"), QStringLiteral("⚙"), QStringLiteral("▣") };
    const QColor colours[] = { QColor(0x2d, 0x4f, 0x7c), QColor(0x3e, 0x6b, 0x48), QColor(0x6b, 0x4e, 0x7c),
        QColor(0x8a, 0x5a, 0x2b) };
    // Glyphs and colours belong to columns by position, so a column added to or moved within
    // columns() needs the same change in both arrays. The stretch of 1 gives the columns equal
    // shares of the width.
    for (qsizetype i = 0; i < all.size(); ++i)
        columnsRow->addWidget(columnView(all[i], glyphs[i], colours[i], m_page), 1);
    layout->addLayout(columnsRow, 1);

    auto *letsGoButton = new QPushButton(QStringLiteral("Let's go!"), m_page);
    letsGoButton->setObjectName(QStringLiteral("letsGo"));
    // Larger and bold, not the default button: the style draws a default button as it draws the
    // focus, and the focus could not be seen on it. (Outside a dialog a default button takes no
    // Return either.)
    letsGoButton->setMinimumSize(160, 36);
    QFont large = letsGoButton->font();
    large.setPointSizeF(large.pointSizeF() * 1.2);
    large.setBold(true);
    letsGoButton->setFont(large);
    connect(letsGoButton, &QPushButton::clicked, this, &WelcomeWindowContent::letsGo);
    layout->addWidget(letsGoButton, 0, Qt::AlignHCenter);

    // Handed over once its layout is filled; the scroll area owns the page from here on.
    m_scroller->setWidget(m_page);

    new WindowVisibilityTracker(
        this, WindowVisibility::isWelcomeWindowVisibleKey(), *m_environment.sharedKeys, m_environment.clock);
    // Comes last because it measures the finished page.
    fitToContent();
}

// Keeps the room for the fit and applies it at once. An invalid size lifts the limit, as
// fitToContent then takes the largest size a widget can have.
void WelcomeWindowContent::fitWithin(const QSize &room)
{
    m_room = room;
    fitToContent();
}

// Picks the width first, then the height that the wrapped texts need at that width, then makes up
// for scroll bars. If the design were 1000 wide, the page's minimum 900 and the room 800, the
// window would be 800 wide, but the height would be measured at 900, because the page does not
// shrink below its minimum.
void WelcomeWindowContent::fitToContent()
{
    // The descriptions wrap: the height they need follows from the width and the font. Where
    // the screen is narrower, the columns narrow and wrap more; where it is lower, the content
    // scrolls.
    QLayout *content = m_page->layout();
    // Brings the layout's cached sizes up to date before they are read below.
    content->activate();
    const QSize room = m_room.isValid() ? m_room : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const int minimumWidth = content->totalMinimumSize().width();
    int width = std::min(std::max(designedSize().width(), minimumWidth), room.width());
    int height = std::max(designedSize().height(), content->totalHeightForWidth(std::max(width, minimumWidth)));
    if (height > room.height()) {
        height = room.height();
        // The scroll bar takes its width beside the content.
        const int bar = m_scroller->verticalScrollBar()->sizeHint().width();
        // Widens the window by the bar so the columns keep their width as far as the room allows.
        // With a bar of 15, a width of 1000 becomes 1015 in a room of 1200, but 1005 in a room of
        // 1005, which leaves 990 for the page.
        width = std::min(room.width(), width + bar);
        // Measured again for the width left beside the bar; if that fits the room, the window
        // takes just the height needed.
        if (content->totalHeightForWidth(std::max(width - bar, minimumWidth)) <= height)
            height = content->totalHeightForWidth(std::max(width - bar, minimumWidth));
    }
    // The page is then wider than the window, and the horizontal bar would cover its lowest part,
    // so the bar's height is added as far as the room allows.
    if (width < minimumWidth)
        height = std::min(room.height(), height + m_scroller->horizontalScrollBar()->sizeHint().height());
    // Minimum and maximum become equal, so the user cannot resize the window; a later fitWithin
    // sets a new size.
    setFixedSize(width, height);
}

// Expects a page without a leading slash, as the base already ends in one.
QString WelcomeWindowContent::documentationAddress(const QString &page)
{
    return QStringLiteral("https://tunestead.org/docs/") + page;
}

// Compares the exact visible text of every push button below this widget, "Let's go!" included,
// and returns the first match or null. Renaming a button therefore means changing the text its
// callers look up too.
QPushButton *WelcomeWindowContent::columnButton(const QString &title) const
{
    for (QPushButton *button : findChildren<QPushButton *>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

// Builds a new list at each call. The tray column's action captures this and looks its button up
// at the click, when the columns exist, so it must not be run after the window is gone. The other
// actions are copies of the environment's callbacks.
QList<WelcomeColumn> WelcomeWindowContent::columns() const
{
    // Captured by the tray action for use when there is no openMenu: it then marks the menu as
    // presented in the shared settings.
    Settings *sharedKeys = m_environment.sharedKeys;
    return {
        {
            .imageName = QStringLiteral("welcomeMenuBar"),
            .title = QStringLiteral("System Tray"),
            .description = QStringLiteral("This is where Tunestead lives. Click the icon to start or stop listening, to "
                                          "see your recently recognized tracks, or to open the main window or "
                                          "settings. \n\nThe icon sits in your panel's system tray and may be tucked "
                                          "away in its overflow area, so if you don't see it, check there first, "
                                          "please. Without a system tray the main window opens at launch instead."),
            .buttonTitle = QStringLiteral("Open Menu"),
            .buttonAction =
                [this, sharedKeys] {
                    // A panel's menu cannot be opened from here, so the menu comes under the button.
                    if (m_environment.openMenu)
                        m_environment.openMenu(columnButton(QStringLiteral("Open Menu")));
                    else
                        sharedKeys->setValue(AppSettings::isMenuBarMenuPresented(), true);
                },
            .learnMoreURL = QUrl(documentationAddress(QStringLiteral("basics/"))),
        },
        {
            .imageName = QStringLiteral("welcomeMainWindow"),
            .title = QStringLiteral("Main Window"),
            .description = QStringLiteral("Here, you set up your channels — the services your recognized tracks get "
                                          "scrobbled to, like Last.fm, ListenBrainz, Bluesky, or your own workflows. "
                                          "Add channels in the sidebar and configure them."),
            .buttonTitle = QStringLiteral("Open Main Window"),
            .buttonAction = m_environment.showMainWindow,
            .learnMoreURL = QUrl(documentationAddress(QStringLiteral("main-window/"))),
        },
        {
            .imageName = QStringLiteral("welcomeSettings"),
            .title = QStringLiteral("Settings"),
            .description = QStringLiteral("Find general preferences, startup behavior, widget and notifications "
                                          "options, timing settings like the publish delay, and the recognition "
                                          "service here. "),
            .buttonTitle = QStringLiteral("Open Settings"),
            .buttonAction = m_environment.openSettings,
            .learnMoreURL = QUrl(documentationAddress(QStringLiteral("settings/"))),
        },
        {
            .imageName = QStringLiteral("welcomeWidgets"),
            .title = QStringLiteral("Widgets & Notifications"),
            .description = QStringLiteral("A \"Now Playing\" widget for your desktop (the tunestead-widget program) "
                                          "and system notifications to see what's playing — if you want them."),
            .buttonTitle = std::nullopt,
            .buttonAction = {},
            .learnMoreURL = QUrl(documentationAddress(QStringLiteral("widgets/"))),
        },
    };
}

// The main window opens whatever the permissions are; the settings follow when either check
// reports anything but authorized.
void WelcomeWindowContent::letsGo()
{
    m_environment.userDefaults->setValue(AppSettings::hasSeenWelcomeWindow(), true);
    // Even a window set to delete itself on close is deleted later by Qt's event loop, so
    // m_environment can still be used below.
    close();
    if (m_environment.showMainWindow)
        m_environment.showMainWindow();
    const bool microphone = dependency<MicrophonePermissionCheckerKey>().authorizationStatus()
        == MicrophoneAuthorizationStatus::authorized;
    const bool catalog
        = dependency<MusicKitAuthorizationCheckerKey>().currentStatus() == MusicKitAuthorizationStatus::authorized;
    // One missing authorization is enough to go on: an authorized microphone with an unauthorized
    // catalog still leads to the settings.
    if (microphone && catalog)
        return;
    // Selected before the settings are opened, so the tab is already in the shared keys when they
    // come up; it is stored even if openSettings is empty.
    settings_tab_id::select(*m_environment.sharedKeys, SettingsTabID::permissions);
    if (m_environment.openSettings)
        m_environment.openSettings();
}

} // namespace tunestead

#include "moc_welcome_window_content.cpp"
