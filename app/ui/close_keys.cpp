#include "app/ui/close_keys.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace tunestead {

void closeOnDesktopKeys(QWidget *window)
{
    // One shortcut per key: two on one key would both stay silent.
    QList<QKeySequence> keys { QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W) };
    for (const QKeySequence &bound : QKeySequence::keyBindings(QKeySequence::Close)) {
        if (!keys.contains(bound))
            keys.append(bound);
    }
    for (const QKeySequence &key : keys)
        new QShortcut(key, window, window, &QWidget::close);
}

} // namespace tunestead
