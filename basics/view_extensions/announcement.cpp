#include "basics/view_extensions/announcement.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QLabel>

namespace tunestead {

namespace {

const auto kObjectName = QStringLiteral("announcement");

/// Drawn nowhere: its words are for a screen reader. A label, so that the factory of plain
/// widgets leaves it to ours.
class Announcement : public QLabel
{
    Q_OBJECT

public:
    explicit Announcement(QWidget *window)
        : QLabel(window)
    {
        setObjectName(kObjectName);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(0, 0, 1, 1);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Told once: a window shown again would show it again, and a reader would say it again.
        if (watched == parent() && event->type() == QEvent::Hide)
            hide();
        return QLabel::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override { }
};

class AnnouncementAccessible : public QAccessibleWidget
{
public:
    explicit AnnouncementAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Notification)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return static_cast<const QLabel *>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface *announcementFactory(const QString &className, QObject *object)
{
    if (className == QLatin1StringView(Announcement::staticMetaObject.className()) && object
        && object->isWidgetType())
        return new AnnouncementAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

Announcement *announcementOf(const QWidget *within)
{
    return within ? within->window()->findChild<Announcement *>(kObjectName, Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace

void announce(QWidget *within, const QString &text)
{
    if (!within)
        return;
    static const bool installed = [] {
        QAccessible::installFactory(announcementFactory);
        return true;
    }();
    Q_UNUSED(installed);
    Announcement *shown = announcementOf(within);
    if (!shown)
        shown = new Announcement(within->window());
    // Shown again, so that the same words said twice are said again.
    shown->hide();
    shown->setText(text);
    if (text.isEmpty())
        return;
    shown->raise();
    shown->show();
}

QString lastAnnouncement(const QWidget *within)
{
    const Announcement *shown = announcementOf(within);
    return shown && !shown->isHidden() ? shown->text() : QString();
}

} // namespace tunestead

#include "announcement.moc"
