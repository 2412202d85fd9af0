#include "testing/x_window_manager.h"

#include "testing/application_instance.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tunestead::testing {

namespace {

template<typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

// Openbox reads its theme and menus before it runs the startup command: seconds on a machine
// busy with other builds. Past this bound something is wrong, not slow.
constexpr int kStartMs = 60000;

} // namespace

bool XWindowManager::runs()
{
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    const auto close = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>(x, &xcb_disconnect);
    if (xcb_connection_has_error(x))
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    static constexpr char name[] = "_NET_SUPPORTING_WM_CHECK";
    const Owned<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, sizeof name - 1, name), nullptr), &std::free);
    if (!atom)
        return false;
    const Owned<xcb_get_property_reply_t> property(
        xcb_get_property_reply(x, xcb_get_property(x, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr),
        &std::free);
    if (!property || xcb_get_property_value_length(property.get()) < int(sizeof(xcb_window_t)))
        return false;
    // One that has ended leaves the property behind, naming a window that is gone.
    const xcb_window_t check = *static_cast<const xcb_window_t *>(xcb_get_property_value(property.get()));
    const Owned<xcb_get_geometry_reply_t> alive(
        xcb_get_geometry_reply(x, xcb_get_geometry(x, check), nullptr), &std::free);
    return bool(alive);
}

QString XWindowManager::ensureRunning()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("needs an X display: run it under xvfb-run, as CTest does");
    if (runs())
        return {};
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty())
        return QStringLiteral("openbox is not installed: scripts/setup installs it");
    if (!m_folder.isValid())
        return QStringLiteral("no temporary folder");
    // Openbox runs the startup command once it is done starting; a window shown while it starts
    // may never be mapped.
    const QString ready = m_folder.filePath(QStringLiteral("ready"));
    m_process.setProgram(openbox);
    m_process.setArguments({ QStringLiteral("--startup"), QStringLiteral("touch ") + ready });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted())
        return QStringLiteral("openbox did not start");
    const QDeadlineTimer deadline(kStartMs);
    // Waiting on the process notices at once that it ended.
    while (!QFileInfo::exists(ready) && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning)
        m_process.waitForFinished(20);
    if (m_process.state() == QProcess::NotRunning)
        return QStringLiteral("openbox ended (status %1) before it ran its startup command").arg(m_process.exitCode());
    if (!QFileInfo::exists(ready))
        return QStringLiteral("openbox did not run its startup command within %1 s").arg(kStartMs / 1000);
    if (!runs())
        return QStringLiteral("openbox ran its startup command but names no window manager check window");
    return {};
}

void XWindowManager::stop()
{
    if (m_process.state() != QProcess::NotRunning)
        stopProcess(m_process);
}

} // namespace tunestead::testing
