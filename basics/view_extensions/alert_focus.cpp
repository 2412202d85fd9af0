#include "basics/view_extensions/alert_focus.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>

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

} // namespace tunestead
