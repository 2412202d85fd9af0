/*
 * Records what one source file and one logging category write while a test runs. The constructor
 * marks the current end of the diagnostics log and installs a Qt message handler, which takes the
 * category's messages out of the normal output. Qt's handler is a plain function, so it finds the
 * capture through one static pointer; only one capture may live at a time.
 */
#pragma once

// Shared by the lifecycle tests: both copies of the lines one logging category writes.

#include "basics/diagnosing/diagnostics_manager.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QStringList>

namespace tunestead::lifecycle_testing {

/// The diagnostics-log texts written from `sourceFile` while it lives, and the system-log copies
/// of `category` as "info: ..." or "error: ...".
class LogCapture
{
public:
    LogCapture(QByteArray category, QString sourceFile)
        : m_category(std::move(category))
        , m_sourceFile(std::move(sourceFile))
    {
        if (!DiagnosticsManager::logger())
            DiagnosticsManager::create({}, std::nullopt, {}, QStringLiteral("support@tunestead.org"));
        // Skips what earlier code logged: with 5 entries present, reading starts at index 5.
        m_mark = DiagnosticsManager::logger()->entries().size();
        // Set before the handler is installed, so the first message already finds its capture.
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        // Restored before the pointer is cleared, since handle() drops messages when there is no
        // capture.
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList diagnostics() const
    {
        QStringList texts;
        const auto entries = DiagnosticsManager::logger()->entries();
        for (qsizetype i = m_mark; i < entries.size(); ++i) {
            // The ":L" ends the file name: "main.cpp" matches "main.cpp:L42" but not
            // "main.cpp.in:L42".
            if (entries[i].location.startsWith(m_sourceFile + u":L"))
                texts << entries[i].message;
        }
        return texts;
    }
    QStringList system() const { return m_system; }

private:
    static LogCapture *&current()
    {
        static LogCapture *capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        LogCapture *capture = current();
        if (capture && context.category && capture->m_category == context.category) {
            // Only critical messages become "error: "; warnings and debug output count as "info: "
            // too.
            capture->m_system << (type == QtCriticalMsg ? u"error: " : u"info: ") + message;
            return;
        }
        if (capture && capture->m_previous)
            capture->m_previous(type, context, message);
    }

    QByteArray m_category;
    QString m_sourceFile;
    qsizetype m_mark = 0;
    QStringList m_system;
    QtMessageHandler m_previous = nullptr;
};

} // namespace tunestead::lifecycle_testing
