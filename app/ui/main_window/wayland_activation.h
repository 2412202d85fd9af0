#pragma once

#include <QByteArray>

namespace tunestead::wayland {

/// An activation token of the program's own, asked of the compositor over xdg-activation for
/// `appId`, for a window to be activated with where no launch or panel handed one over: the
/// compositor then activates the window or at least marks it. Empty where the compositor offers
/// no xdg-activation or gives no token.
QByteArray ownActivationToken(const QByteArray &appId);

} // namespace tunestead::wayland
