/*
 * Makes the accessible toggle action of a checkable button go through click(), so that code
 * listening for clicks runs as it does for a mouse. A factory wraps the interface Qt would give
 * the button, and the wrapper passes the other actions on to it.
 */
#include "basics/view_extensions/button_actions.h"

#include "basics/view_extensions/qt_own_accessible.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QPointer>

namespace tunestead {

namespace {

/// Qt's own interface of a checkable button, whose toggle action clicks it.
class ClickingButton : public QtOwnAccessible, public QAccessibleActionInterface
{
public:
    ClickingButton(QAbstractButton *button, QAccessibleInterface *qtOwn)
        : QtOwnAccessible(qtOwn)
        , m_button(button)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Actions are offered only where Qt's interface has them, which is why the forwarding
        // methods use qtActions() without a check. The cast matters: the caller gets a bare
        // pointer, and with two bases it must point at the action part.
        if (type == QAccessible::ActionInterface)
            return qtActions() ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
        return QtOwnAccessible::interface_cast(type);
    }

    QStringList actionNames() const override { return qtActions()->actionNames(); }
    QString localizedActionName(const QString &name) const override { return qtActions()->localizedActionName(name); }
    QString localizedActionDescription(const QString &name) const override
    {
        return qtActions()->localizedActionDescription(name);
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        return qtActions()->keyBindingsForAction(name);
    }
    void doAction(const QString &name) override
    {
        // A click toggles too, and keeps a radio button of an exclusive group checked.
        if (name == toggleAction() && m_button && m_button->isCheckable()) {
            // A disabled button swallows the request here; it isn't handed on to Qt's own toggle.
            if (m_button->isEnabled())
                m_button->click();
            return;
        }
        qtActions()->doAction(name);
    }

private:
    QAccessibleActionInterface *qtActions() const { return qtOwn()->actionInterface(); }

    // Becomes null when the button is destroyed, which doAction() tests before using it.
    QPointer<QAbstractButton> m_button;
};

// While true, the factory declines, so that asking for the button's other interface doesn't lead
// back into this factory without end.
bool askingQtForButton = false;

QAccessibleInterface *clickingButtonFactory(const QString &, QObject *object)
{
    auto *button = qobject_cast<QAbstractButton *>(object);
    if (askingQtForButton || !button)
        return nullptr;
    QAccessibleInterface *qtOwn = othersInterface(object, askingQtForButton);
    // Asked once per button: one that becomes checkable later still toggles through a click.
    return qtOwn ? new ClickingButton(button, qtOwn) : nullptr;
}

} // namespace

// The static initialiser runs on the first call alone, so calling again installs nothing more.
void installClickingButtonActions()
{
    static const bool installed = [] {
        QAccessible::installFactory(&clickingButtonFactory);
        return true;
    }();
    Q_UNUSED(installed)
}

} // namespace tunestead
