#include "basics/view_extensions/alert_focus.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QMenuBar>
#include <QPointer>

namespace tunestead {

namespace {

/// Takes the proxy off again after each of Qt's layouts: once the alert is shown (a message box
/// lays out the OK it adds in its show event), and at the layout request every later layout of
/// the buttons posts.
class ButtonsWithoutProxy : public QObject
{
public:
    explicit ButtonsWithoutProxy(QDialogButtonBox *buttons)
        : QObject(buttons)
        , m_buttons(buttons)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::LayoutRequest)
            m_buttons->setFocusProxy(nullptr);
        return QObject::eventFilter(watched, event);
    }

private:
    QDialogButtonBox *m_buttons;
};

bool takesFocus(const QWidget *control)
{
    return control && control->isVisible() && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus)
        && !qobject_cast<const QMenuBar *>(control);
}

QWidget *firstControl(QWidget *window)
{
    for (QWidget *control = window->nextInFocusChain(); control && control != window;
         control = control->nextInFocusChain()) {
        if (control->window() == window && takesFocus(control))
            return control;
    }
    return nullptr;
}

} // namespace

void keepAlertFocusOnItsButtons(QDialog *alert)
{
    for (QDialogButtonBox *buttons : alert->findChildren<QDialogButtonBox *>()) {
        buttons->setFocusProxy(nullptr);
        auto *filter = new ButtonsWithoutProxy(buttons);
        alert->installEventFilter(filter);
        buttons->installEventFilter(filter);
    }
}

void giveFocusBackAfterAlert(QDialog *alert)
{
    QWidget *under = alert->parentWidget() ? alert->parentWidget()->window() : QApplication::activeWindow();
    if (!under || under == alert)
        return;
    const QPointer<QWidget> window(under);
    const QPointer<QWidget> before(window->focusWidget());
    QObject::connect(alert, &QDialog::finished, window, [window, before] {
        QWidget *control = takesFocus(before) && before->window() == window ? before.data() : firstControl(window);
        // Set on the window even while it is not active yet: Qt focuses it when the window is.
        if (control)
            control->setFocus(Qt::ActiveWindowFocusReason);
    });
}

} // namespace tunestead
