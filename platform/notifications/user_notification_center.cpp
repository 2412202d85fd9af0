/*
 * Default authorization answers true straight away, without asking the user anything.
 */
#include "platform/notifications/user_notification_center.h"

namespace tunestead {

QCoro::Task<bool> UserNotificationCenter::requestAuthorization()
{
    co_return true;
}

} // namespace tunestead

#include "moc_user_notification_center.cpp"
