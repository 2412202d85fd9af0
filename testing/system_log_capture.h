#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tunestead::testing {

/// Takes the lines logged to one category while it lives, from any thread; their info and error
/// levels come through whatever the logging rules say. Lines of other categories go on to the
/// message handler that was there before. Captures nest (each takes its own category) and end
/// in the reverse order of their start.
class SystemLogCapture
{
public:
    struct Line
    {
        QString message;
        QtMsgType level = QtInfoMsg;
    };

    /// `category` is the category's full name, e.g. "org.tunestead.Tunestead.TrackStore".
    explicit SystemLogCapture(QByteArray category);
    ~SystemLogCapture();
    SystemLogCapture(const SystemLogCapture &) = delete;
    SystemLogCapture &operator=(const SystemLogCapture &) = delete;

    /// The lines in the order they were logged.
    QList<Line> lines() const;
    /// Each line as "<level>: <message>"; the levels are "debug", "info", "warning", "error"
    /// (critical) and "fatal".
    QStringList texts() const;

private:
    friend struct SystemLogCaptureHooks;

    QByteArray m_category;
    SystemLogCapture *m_outer = nullptr;
    QList<Line> m_lines;
};

} // namespace tunestead::testing
