#pragma once

#include <QByteArray>
#include <QString>

namespace tunestead {

/// A multipart/form-data body (RFC 7578), built field by field in order.
class MultipartFormData
{
public:
    /// A random boundary.
    MultipartFormData();
    explicit MultipartFormData(QByteArray boundary);

    void addField(const QByteArray &name, const QByteArray &value);
    void addField(const QByteArray &name, const QString &value) { addField(name, value.toUtf8()); }
    void addFile(
        const QByteArray &name, const QByteArray &fileName, const QByteArray &contentType, const QByteArray &content);

    /// "multipart/form-data; boundary=...".
    QByteArray contentType() const;
    /// The body with its closing boundary.
    QByteArray body() const;
    const QByteArray &boundary() const { return m_boundary; }

private:
    void openPart(const QByteArray &disposition, const QByteArray &contentType = {});

    QByteArray m_boundary;
    QByteArray m_body;
};

} // namespace tunestead
