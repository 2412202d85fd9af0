/*
 * Collects the messages logged under one Qt logging category while a capture object lives, in
 * place of printing them. Captures form a stack linked through m_outer, with shared state behind
 * one mutex. The outermost installs the process-wide message handler and puts the former one back
 * at its end, so captures must be destroyed in reverse order of creation.
 */
#include "testing/system_log_capture.h"

#include <QLoggingCategory>
#include <QMutex>

#include <cstdio>
#include <utility>

namespace tunestead::testing {

namespace {

struct CaptureState
{
    QMutex mutex;
    SystemLogCapture *innermost = nullptr;
    QtMessageHandler previousHandler = nullptr;
    QLoggingCategory::CategoryFilter previousFilter = nullptr;
};

CaptureState &state()
{
    static CaptureState shared;
    return shared;
}

QString levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("debug");
    case QtInfoMsg:
        return QStringLiteral("info");
    case QtWarningMsg:
        return QStringLiteral("warning");
    case QtCriticalMsg:
        return QStringLiteral("error");
    case QtFatalMsg:
        return QStringLiteral("fatal");
    }
    return QStringLiteral("other");
}

} // namespace

struct SystemLogCaptureHooks
{
    /// The capture of `category` nearest the innermost, or null. Called with the lock held.
    static SystemLogCapture *captureOf(const char *category)
    {
        // Two captures of one category may nest: the inner one then takes the line and the outer
        // gets nothing.
        for (SystemLogCapture *capture = state().innermost; capture; capture = capture->m_outer) {
            if (capture->m_category == category)
                return capture;
        }
        return nullptr;
    }

    static void filter(QLoggingCategory *category)
    {
        CaptureState &s = state();
        if (s.previousFilter)
            s.previousFilter(category);
        QMutexLocker lock(&s.mutex);
        if (captureOf(category->categoryName())) {
            // Debug and warning levels stay as they were set before.
            category->setEnabled(QtInfoMsg, true);
            category->setEnabled(QtCriticalMsg, true);
        }
    }

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        CaptureState &s = state();
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker lock(&s.mutex);
            if (context.category) {
                if (SystemLogCapture *capture = captureOf(context.category)) {
                    capture->m_lines.append({ message, type });
                    // A captured message stops here and does not reach the previous handler.
                    return;
                }
            }
            // Copied out so that the previous handler runs without the lock held.
            previous = s.previousHandler;
        }
        if (previous)
            previous(type, context, message);
        else
            fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
};

SystemLogCapture::SystemLogCapture(QByteArray category)
    : m_category(std::move(category))
{
    CaptureState &s = state();
    {
        // Released before the filter is installed below: that call runs filter(), which takes this
        // non-recursive mutex and would deadlock.
        QMutexLocker lock(&s.mutex);
        m_outer = s.innermost;
        s.innermost = this;
    }
    // A nested capture would get handle() back as the previous handler, and passing a message on
    // would then recurse without end.
    if (!m_outer)
        s.previousHandler = qInstallMessageHandler(&SystemLogCaptureHooks::handle);
    // Installing the filter again runs it over every category, so this one's levels open up.
    const QLoggingCategory::CategoryFilter previous = QLoggingCategory::installFilter(&SystemLogCaptureHooks::filter);
    if (!m_outer)
        s.previousFilter = previous;
}

SystemLogCapture::~SystemLogCapture()
{
    CaptureState &s = state();
    {
        QMutexLocker lock(&s.mutex);
        Q_ASSERT(s.innermost == this);
        s.innermost = m_outer;
    }
    if (m_outer) {
        // Runs the filter over the categories again, now without this capture.
        QLoggingCategory::installFilter(&SystemLogCaptureHooks::filter);
        return;
    }
    QLoggingCategory::installFilter(std::exchange(s.previousFilter, nullptr));
    qInstallMessageHandler(std::exchange(s.previousHandler, nullptr));
}

QList<SystemLogCapture::Line> SystemLogCapture::lines() const
{
    // Returns a copy, so callers can iterate while other threads still log.
    QMutexLocker lock(&state().mutex);
    return m_lines;
}

QStringList SystemLogCapture::texts() const
{
    QStringList texts;
    // A critical message "disk full" becomes "error: disk full".
    for (const Line &line : lines())
        texts << levelName(line.level) + QStringLiteral(": ") + line.message;
    return texts;
}

} // namespace tunestead::testing
