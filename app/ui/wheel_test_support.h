#pragma once

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

namespace tunestead::testing {

/// One notch of the mouse wheel, down, over the middle of `control`; whether it kept the event
/// (an event left unaccepted goes on to the parents, which scroll).
inline bool turnWheel(QWidget *control)
{
    const QPointF position(control->width() / 2.0, control->height() / 2.0);
    QWheelEvent event(position, control->mapToGlobal(position), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(control, &event);
    return event.isAccepted();
}

} // namespace tunestead::testing
