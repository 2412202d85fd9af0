#pragma once

// What the tests on an X display ask the X server of the windows Qt made, over Qt's own
// connection.

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tunestead::testing {

/// An X reply, freed as xcb asks.
template<typename Reply> using XReply = std::unique_ptr<Reply, decltype(&std::free)>;

inline xcb_connection_t *xConnection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

inline xcb_window_t xRootWindow()
{
    return xcb_setup_roots_iterator(xcb_get_setup(xConnection())).data->root;
}

inline xcb_window_t xWindowOf(const QWidget &window)
{
    return xcb_window_t(window.windowHandle()->winId());
}

} // namespace tunestead::testing
