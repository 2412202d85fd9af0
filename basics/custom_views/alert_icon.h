#pragma once

#include <QLabel>
#include <QMessageBox>

namespace tunestead {

/// Names an alert's icon for a screen reader by the kind of alert it marks ("Warning"): Qt
/// leaves the picture unnamed. Call once the icon is set.
inline void describeAlertIcon(QMessageBox *box)
{
    auto *icon = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
    if (!icon)
        return;
    switch (box->icon()) {
    case QMessageBox::Information:
        icon->setAccessibleName(QMessageBox::tr("Information"));
        break;
    case QMessageBox::Warning:
        icon->setAccessibleName(QMessageBox::tr("Warning"));
        break;
    case QMessageBox::Critical:
        icon->setAccessibleName(QMessageBox::tr("Error"));
        break;
    case QMessageBox::Question:
        icon->setAccessibleName(QMessageBox::tr("Question"));
        break;
    case QMessageBox::NoIcon:
        break;
    }
}

} // namespace tunestead
