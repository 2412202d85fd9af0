#include "app/dependencies/microphone_permission_checker.h"

#include "kit/deps/unimplemented.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>

namespace tunestead {

namespace {

bool hasAudioInput()
{
    // The multimedia backend belongs to the application thread; callers elsewhere wait for it.
    auto *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return !QMediaDevices::audioInputs().isEmpty();
    bool found = false;
    QMetaObject::invokeMethod(
        app, [&found] { found = !QMediaDevices::audioInputs().isEmpty(); }, Qt::BlockingQueuedConnection);
    return found;
}

} // namespace

MicrophonePermissionChecker MicrophonePermissionCheckerKey::liveValue()
{
    return { .authorizationStatus = [] {
        return hasAudioInput() ? MicrophoneAuthorizationStatus::authorized : MicrophoneAuthorizationStatus::restricted;
    } };
}

MicrophonePermissionChecker MicrophonePermissionCheckerKey::testValue()
{
    return { .authorizationStatus = unimplemented<MicrophoneAuthorizationStatus()>(
                 QStringLiteral("MicrophonePermissionChecker.authorizationStatus"),
                 MicrophoneAuthorizationStatus::authorized) };
}

} // namespace tunestead
