#include "app/ui/settings_window/settings_form.h"

#include "app/channels/channel_configuration_state.h"
#include "app/channels/channel_registry.h"
#include "app/ui/hint.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>

namespace tunestead {

FittedScrollArea::FittedScrollArea(QWidget *parent)
    : QScrollArea(parent)
{
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page is no stop of its own: Tab goes straight to its first control, and the area
    // still scrolls each control that takes the focus into view.
    setFocusPolicy(Qt::NoFocus);
}

void FittedScrollArea::setContent(QWidget *content)
{
    // The area filters its widget's events from here on (QScrollArea installs itself).
    setWidget(content);
    fit();
}

bool FittedScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    // Rows shown or hidden ask the content to lay out again; it is in no layout of ours, so
    // nobody else gives it its new height.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        fit();
        // The width the content needs may have changed with it.
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

QSize FittedScrollArea::minimumSizeHint() const
{
    const QSize area = QScrollArea::minimumSizeHint();
    const QWidget *content = widget();
    if (!content)
        return area;
    const int contentWidth
        = content->layout() ? content->layout()->totalMinimumSize().width() : content->minimumSizeHint().width();
    const int width = contentWidth + verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
    return { std::max(area.width(), width), area.height() };
}

void FittedScrollArea::fit()
{
    QWidget *content = widget();
    if (!content)
        return;
    // The viewport may not have followed a resize yet; leave room for the scroll bar.
    const QLayout *layout = content->layout();
    const int least = layout ? layout->totalMinimumSize().width() : content->minimumSizeHint().width();
    const int width
        = std::max({ viewport()->width(), contentsRect().width() - verticalScrollBar()->sizeHint().width(), least });
    const int needed
        = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : content->sizeHint().height();
    content->resize(width, std::max(needed, viewport()->height()));
}

void FittedScrollArea::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    fit();
}

void FittedScrollArea::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    fit();
}

} // namespace tunestead

namespace tunestead::settings_form {

QHBoxLayout *labelled(const QString &label, QWidget *control)
{
    auto *row = new QHBoxLayout;
    auto *text = new QLabel(label);
    text->setBuddy(control);
    row->addWidget(text);
    row->addWidget(control, 1);
    return row;
}

QLabel *heading(const QString &text, double scale, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *note(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QWidget *hint(const QString &text, Settings &settings, QWidget *parent)
{
    return new Hint(text, settings, parent);
}

SettingKey<QStringList> enabledChannels()
{
    return ChannelRegistry::enabledChannelsSetting();
}

namespace {

QCoro::Task<void> rebuildOnceLoaded(
    click_action_options::WaitUntilReady waitUntilReady, QPointer<QObject> section, std::function<void()> rebuild)
{
    QCoro::Task<void> loaded = waitUntilReady();
    co_await std::move(loaded);
    if (section)
        rebuild();
}

} // namespace

void followEnabledChannels(QObject *section, Settings &settings,
    const click_action_options::WaitUntilReady &waitUntilReady, std::function<void()> rebuild)
{
    // The channels tab writes the list before the registry has stored the change; the
    // configuration counter rises after it.
    settings.observe(enabledChannels(), section, [rebuild](const QStringList &) { rebuild(); });
    QObject::connect(dependency<ChannelConfigurationStateKey>(),
        &ChannelConfigurationState::configurationVersionChanged, section, rebuild);
    // Until the instances load, the stored list stands in for them (a fresh install has none).
    if (waitUntilReady)
        spawn(rebuildOnceLoaded(waitUntilReady, section, std::move(rebuild)), QStringLiteral("followEnabledChannels"));
}

} // namespace tunestead::settings_form

#include "moc_settings_form.cpp"
