#include "app/ui/wheel_focus.h"

#include <QAbstractSpinBox>
#include <QChildEvent>
#include <QComboBox>
#include <QEvent>
#include <QSlider>
#include <QWidget>

namespace tunestead::wheel_focus {

namespace {

bool takesTheWheel(const QObject *object)
{
    // Not scroll bars: a scroll area scrolls by handing its wheel events to them.
    return qobject_cast<const QComboBox *>(object) || qobject_cast<const QAbstractSpinBox *>(object)
        || qobject_cast<const QSlider *>(object);
}

/// Watches every widget under its root: new children are adopted once they are polished (fully
/// made), and a wheel over a control without focus is left to the control's parents.
class WheelFocusFilter : public QObject
{
public:
    explicit WheelFocusFilter(QWidget *root)
        : QObject(root)
    {
        setObjectName(filterName());
        adopt(root);
    }

    static QString filterName() { return QStringLiteral("wheelFocusFilter"); }

    void adopt(QWidget *widget)
    {
        watch(widget);
        for (QWidget *descendant : widget->findChildren<QWidget *>())
            watch(descendant);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Wheel:
            if (takesTheWheel(watched) && !static_cast<QWidget *>(watched)->hasFocus()) {
                // Ignored and filtered: the event goes on to the parents, which scroll.
                event->ignore();
                return true;
            }
            break;
        case QEvent::ChildPolished:
            if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                adopt(child);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watch(QWidget *widget)
    {
        // Installing again only moves the filter to the front.
        widget->installEventFilter(this);
        if (takesTheWheel(widget) && widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
    }
};

} // namespace

void guardControls(QWidget *root)
{
    if (!root->findChild<QObject *>(WheelFocusFilter::filterName(), Qt::FindDirectChildrenOnly))
        new WheelFocusFilter(root);
}

} // namespace tunestead::wheel_focus
