#include "platform/autostart/autostart_entry.h"

#include "kit/deps/unimplemented.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tunestead {

AutostartEntry::AutostartEntry(QString folder, QString executable)
    : m_folder(std::move(folder))
    , m_executable(std::move(executable))
{
}

QString AutostartEntry::defaultFolder()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = !configured.isEmpty() && QDir::isAbsolutePath(configured)
        ? configured
        : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

QString AutostartEntry::fileName()
{
    return QStringLiteral(TUNESTEAD_BUNDLE_ID ".desktop");
}

QString AutostartEntry::quotedArgument(const QString &executable)
{
    // Inside double quotes the desktop entry format reserves ", `, $ and \, and a literal % is
    // written twice; the key's value then takes one more level of backslash escaping.
    QString quoted;
    for (const QChar c : executable) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
        if (c == u'%')
            quoted += u'%';
    }
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
}

QByteArray AutostartEntry::contents(const QString &executable)
{
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=" TUNESTEAD_APP_NAME "\n"
                                        "Exec=")
        + quotedArgument(executable)
        + QStringLiteral(" --hidden\n"
                         "Icon=" TUNESTEAD_BUNDLE_ID "\n"
                         "Terminal=false\n"
                         "X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

QString AutostartEntry::filePath() const
{
    return m_folder + u'/' + fileName();
}

bool AutostartEntry::isEnabled() const
{
    return QFileInfo(filePath()).isFile();
}

void AutostartEntry::setEnabled(bool enabled) const
{
    const QString path = filePath();
    if (!enabled) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw AutostartError(QStringLiteral("Could not remove the login item ") + path);
        return;
    }
    if (!QDir().mkpath(m_folder))
        throw AutostartError(QStringLiteral("Could not create the folder ") + m_folder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AutostartError(QStringLiteral("Could not write the login item ") + path + QStringLiteral(": ")
            + file.errorString());
    file.write(contents(m_executable));
    if (!file.commit())
        throw AutostartError(QStringLiteral("Could not write the login item ") + path + QStringLiteral(": ")
            + file.errorString());
}

LoginItemClient LoginItemClient::over(AutostartEntry entry)
{
    return {
        .isEnabled = [entry] { return entry.isEnabled(); },
        .setEnabled = [entry](bool enabled) { entry.setEnabled(enabled); },
    };
}

LoginItemClient LoginItemClient::liveValue()
{
    return over(AutostartEntry(AutostartEntry::defaultFolder(), QCoreApplication::applicationFilePath()));
}

LoginItemClient LoginItemClient::testValue()
{
    return {
        .isEnabled = unimplemented<bool()>(QStringLiteral("LoginItemClient.isEnabled")),
        .setEnabled = unimplemented<void(bool)>(QStringLiteral("LoginItemClient.setEnabled")),
    };
}

} // namespace tunestead
