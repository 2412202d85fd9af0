#pragma once

#include "basics/view_extensions/alert_pixmap.h"

#include <QLabel>
#include <QMessageBox>
#include <QStyle>

namespace tunestead {

/// Names an alert's icon for a screen reader by the kind of alert it marks ("Warning"): Qt
/// leaves the picture unnamed. And draws it sharp at the screen's scale, where Qt shows the
/// style's 32-pixel bitmap enlarged. Call once the icon is set.
inline void describeAlertIcon(QMessageBox *box)
{
    auto *icon = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
    if (!icon)
        return;
    QStyle::StandardPixmap picture = QStyle::SP_MessageBoxInformation;
    switch (box->icon()) {
    case QMessageBox::Information:
        icon->setAccessibleName(QMessageBox::tr("Information"));
        break;
    case QMessageBox::Warning:
        icon->setAccessibleName(QMessageBox::tr("Warning"));
        picture = QStyle::SP_MessageBoxWarning;
        break;
    case QMessageBox::Critical:
        icon->setAccessibleName(QMessageBox::tr("Error"));
        picture = QStyle::SP_MessageBoxCritical;
        break;
    case QMessageBox::Question:
        icon->setAccessibleName(QMessageBox::tr("Question"));
        picture = QStyle::SP_MessageBoxQuestion;
        break;
    case QMessageBox::NoIcon:
        return;
    }
    const int size = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
    icon->setPixmap(alertPixmap(picture, size, box->devicePixelRatio()));
}

} // namespace tunestead
