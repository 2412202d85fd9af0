/*
 * Keeps named JSON values in one file that another program reads as well. Nothing is cached: a
 * lookup parses the file anew, and a change loads the whole object, edits it and writes it back,
 * so the next call sees what another process has stored. File access goes through read, which
 * turns failure into an empty object, and write, which reports it as false.
 */
#include "kit/settings/shared_suite.h"

#include "kit/settings/application_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QSaveFile>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcSuite, TUNESTEAD_BUNDLE_ID ".SharedSuite")
}

SharedSuite::SharedSuite()
    : SharedSuite(ApplicationPaths::sharedSuiteFilePath())
{
}

SharedSuite::SharedSuite(QString filePath)
    : m_filePath(std::move(filePath))
{
}

QJsonObject SharedSuite::read() const
{
    QFile file(m_filePath);
    // A missing file is the normal state before the first write, so it is not logged.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSuite) << "Could not open the shared suite" << m_filePath << file.errorString();
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // An empty file ends here too, since no text at all is not valid JSON.
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcSuite) << "The shared suite is not valid JSON; reading it as empty:" << m_filePath
                           << error.errorString();
        return {};
    }
    if (!document.isObject()) {
        qCWarning(lcSuite) << "The shared suite is not a JSON object; reading it as empty:" << m_filePath;
        return {};
    }
    return document.object();
}

bool SharedSuite::write(const QJsonObject &values) const
{
    // The folder is made at write time, so constructing or reading a suite creates nothing.
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!ApplicationPaths::ensurePrivateFolder(folder)) {
        qCWarning(lcSuite) << "Could not create the folder of the shared suite" << folder;
        return false;
    }
    // QSaveFile writes beside the target and renames over it, so a reader sees the old file or
    // the new one, never a part.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcSuite) << "Could not write the shared suite" << m_filePath << file.errorString();
        return false;
    }
    // What is playing is the user's alone, and the file that replaces an older one is new.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The result needs no check here: QSaveFile remembers a failed write, and commit then returns
    // false and leaves the old file.
    file.write(QJsonDocument(values).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        qCWarning(lcSuite) << "Could not write the shared suite" << m_filePath << file.errorString();
        return false;
    }
    return true;
}

QJsonValue SharedSuite::value(const QString &name) const
{
    return read().value(name);
}

bool SharedSuite::setValue(const QString &name, const QJsonValue &value) const
{
    // Undefined means no value, so it removes the name; through remove, an absent name costs no
    // write.
    if (value.isUndefined())
        return remove(name);
    // If the file was unreadable this starts from an empty object, and the write leaves just the
    // new entry.
    QJsonObject values = read();
    values.insert(name, value);
    return write(values);
}

bool SharedSuite::remove(const QString &name) const
{
    QJsonObject values = read();
    // Already absent counts as success, and leaving the file untouched wakes nobody who watches
    // the folder.
    if (!values.contains(name))
        return true;
    values.remove(name);
    return write(values);
}

std::optional<QByteArray> SharedSuite::jsonData(const QString &name) const
{
    const QJsonValue stored = value(name);
    if (stored.isObject())
        return QJsonDocument(stored.toObject()).toJson(QJsonDocument::Compact);
    if (stored.isArray())
        return QJsonDocument(stored.toArray()).toJson(QJsonDocument::Compact);
    // A plain value such as 2 ends here just like a missing name.
    return std::nullopt;
}

bool SharedSuite::setJsonData(const QString &name, const QByteArray &json) const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        qCWarning(lcSuite) << "Refusing to store text that is not JSON under" << name << error.errorString();
        return false;
    }
    // A parsed document holds either an object or an array, so what is not an object is an array.
    return setValue(name, document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
}

} // namespace tunestead
