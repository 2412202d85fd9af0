#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace tunestead {

/// The defaults suite shared with the widget program: one JSON object (name → value) in a file
/// of the data folder. It is read and written whole, and written atomically, so the widget, which
/// watches the folder, never sees half a file. A missing or unreadable file reads as empty.
class SharedSuite
{
public:
    /// The suite at `ApplicationPaths::sharedSuiteFilePath()`.
    SharedSuite();
    explicit SharedSuite(QString filePath);

    QString filePath() const { return m_filePath; }

    QJsonObject read() const;
    /// Replaces the whole file; false (and the old file kept) when it could not be written.
    bool write(const QJsonObject &values) const;

    /// The value under `name`; undefined when there is none.
    QJsonValue value(const QString &name) const;
    bool setValue(const QString &name, const QJsonValue &value) const;
    bool remove(const QString &name) const;

    /// The compact JSON text of the object or array stored under `name`; nullopt when nothing
    /// (or a plain value) is stored there.
    std::optional<QByteArray> jsonData(const QString &name) const;
    /// Stores the JSON text `json` (an object or array) under `name`. Text that is not an object
    /// or array is refused and nothing changes.
    bool setJsonData(const QString &name, const QByteArray &json) const;

private:
    QString m_filePath;
};

} // namespace tunestead
