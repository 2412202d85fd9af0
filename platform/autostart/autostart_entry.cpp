/*
 * Turns the login item on and off by writing or removing one desktop entry file, and repairs that
 * file when it starts a different program file. Writing goes from contents() through
 * quotedArgument() to writeWhole(); refresh() takes an Exec value apart with unescapedValue() and
 * then firstArgument() before it builds the new line. The two directions have to agree on both
 * levels of escaping, so a change to one needs the matching change in the other. Nothing is
 * cached: isEnabled(), setEnabled() and refresh() look at the disk on each call.
 */
#include "platform/autostart/autostart_entry.h"

#include "kit/deps/unimplemented.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <utility>

namespace tunestead {

namespace {

/// The value of a desktop entry's key without its escapes (\s, \n, \t, \r and \\).
QString unescapedValue(const QString &raw)
{
    QString value;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        // A backslash at the very end has nothing to escape and is kept; this test also keeps the
        // at(++i) below in range.
        if (c != u'\\' || i + 1 == raw.size()) {
            value += c;
            continue;
        }
        const QChar next = raw.at(++i);
        // An unknown escape just loses its backslash, and a doubled backslash becomes one through
        // the same last branch. So \\$ in the file becomes \$ here, which firstArgument() then
        // reduces to $.
        value += next == u's' ? QChar(u' ')
            : next == u'n'    ? QChar(u'\n')
            : next == u't'    ? QChar(u'\t')
            : next == u'r'    ? QChar(u'\r')
                              : next;
    }
    return value;
}

/// The first argument of an Exec value (escapes already taken out), and where the rest begins.
std::pair<QString, qsizetype> firstArgument(const QString &exec)
{
    QString argument;
    qsizetype i = 0;
    if (exec.startsWith(u'"')) {
        for (i = 1; i < exec.size(); ++i) {
            const QChar c = exec.at(i);
            if (c == u'\\' && i + 1 < exec.size()) {
                argument += exec.at(++i);
            } else if (c == u'"') {
                // The break skips the loop's own step, so the index is moved past the closing
                // quote here. For "/a b/t" --hidden the result is /a b/t and 8, and the rest keeps
                // its leading blank.
                ++i;
                break;
            } else {
                argument += c;
            }
        }
    } else {
        while (i < exec.size() && exec.at(i) != u' ' && exec.at(i) != u'\t')
            argument += exec.at(i++);
    }
    // Undoes the doubling of % in quotedArgument(). The index counts in exec, not in the argument,
    // so this shortening does not shift it.
    argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return { argument, i };
}

QString escapedValue(QString value)
{
    // The backslash has to be doubled first: done later, it would also double the backslashes that
    // the next replacements add.
    value.replace(u'\\', QStringLiteral("\\\\"));
    value.replace(u'\n', QStringLiteral("\\n"));
    value.replace(u'\t', QStringLiteral("\\t"));
    value.replace(u'\r', QStringLiteral("\\r"));
    return value;
}

/// Replaces the entry at `path` atomically.
void writeWhole(const QString &path, const QByteArray &bytes)
{
    // QSaveFile fills a temporary file and puts it in the place of the entry only in commit(), so
    // a failure before that leaves the earlier entry whole. A failed write() makes commit() return
    // false, which is why its own result is not tested.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AutostartError(
            QStringLiteral("Could not write the login item ") + path + QStringLiteral(": ") + file.errorString());
    file.write(bytes);
    if (!file.commit())
        throw AutostartError(
            QStringLiteral("Could not write the login item ") + path + QStringLiteral(": ") + file.errorString());
}

bool isSameFile(const QString &one, const QString &other)
{
    if (one == other)
        return true;
    // Resolves symbolic links. The path is empty for a missing file, and without the isEmpty()
    // test two different missing files would count as the same.
    const QString canonical = QFileInfo(one).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(other).canonicalFilePath();
}

} // namespace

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
    // Runs after the loop so that it also doubles the backslashes added there: a$b is a\$b after
    // the loop and a\\$b here, and one backslash in the path ends up as four.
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
    // A folder or a dangling link of that name counts as off.
    return QFileInfo(filePath()).isFile();
}

void AutostartEntry::setEnabled(bool enabled) const
{
    const QString path = filePath();
    if (!enabled) {
        // QFile::remove() fails on a missing file, so the exists() test is what makes switching
        // off twice succeed.
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw AutostartError(QStringLiteral("Could not remove the login item ") + path);
        return;
    }
    if (!QDir().mkpath(m_folder))
        throw AutostartError(QStringLiteral("Could not create the folder ") + m_folder);
    writeWhole(path, contents(m_executable));
}

bool AutostartEntry::refresh() const
{
    const QString path = filePath();
    if (!isEnabled())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AutostartError(
            QStringLiteral("Could not read the login item ") + path + QStringLiteral(": ") + file.errorString());
    // Splitting and joining at the same character keeps the other lines, blank ones and the final
    // line feed included.
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    file.close();
    bool inMainGroup = false;
    for (QString &line : lines) {
        // Each group header sets the flag anew, so an Exec key in a group such as [Desktop Action
        // x] is passed over.
        if (line.startsWith(u'[')) {
            inMainGroup = line.trimmed() == u"[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // The whole key has to match: TryExec= and #Exec= are skipped, while blanks around the
        // equals sign are accepted.
        if (!inMainGroup || equals < 0 || line.first(equals).trimmed() != u"Exec")
            continue;
        const QString exec = unescapedValue(line.mid(equals + 1).trimmed());
        const auto [program, restStart] = firstArgument(exec);
        // A bare command is found on the PATH: that choice is the user's.
        if (!QDir::isAbsolutePath(program) || isSameFile(program, m_executable))
            return false;
        // The rest is cut from the unescaped text, where restStart counts, and so has to be
        // escaped again. It brings its own leading blank, so none is added after the quoted path.
        line = QStringLiteral("Exec=") + quotedArgument(m_executable) + escapedValue(exec.mid(restStart));
        writeWhole(path, lines.join(u'\n').toUtf8());
        return true;
    }
    return false;
}

LoginItemClient LoginItemClient::over(AutostartEntry entry)
{
    // Both closures hold their own copy of the entry, so the client does not depend on the
    // lifetime of the argument. The copies cannot disagree, since the state is the file on disk.
    return {
        .isEnabled = [entry] { return entry.isEnabled(); },
        .setEnabled = [entry](bool enabled) { entry.setEnabled(enabled); },
    };
}

LoginItemClient LoginItemClient::liveValue()
{
    // applicationFilePath() needs an existing QCoreApplication, so call this after it is made. The
    // folder is settled here; a later change of the environment does not reach the client.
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
