#pragma once

#include <QString>

#include <functional>

namespace tunestead {

/// The application's own URL scheme and the hosts it serves.
namespace URLScheme {

/// "tunestead-beta".
QString name();
/// "x-scheme-handler/tunestead-beta": what the desktop file registers.
QString mimeType();

/// Runs `work` on the application thread from its event loop, after the caller has returned.
void onMainThread(std::function<void()> work);

} // namespace URLScheme

} // namespace tunestead
