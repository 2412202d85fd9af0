/*
 * Builds the body as one growing byte array: each part is a boundary line, its headers, a blank
 * line and the raw content. The closing boundary is added by body() to a copy, so further parts
 * can still follow a call to it.
 */
#include "platform/recognition/multipart_form_data.h"

#include <QRandomGenerator>

namespace tunestead {

namespace {

// 16 random bytes become 32 hex digits, 42 characters with the prefix, within the 70 that
// multipart allows. The content is not searched for the boundary, so uniqueness rests on this
// randomness.
QByteArray randomBoundary()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArrayLiteral("tunestead-") + QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

// Names are ours and plain, but a quote or line break would end the header early.
QByteArray quoted(QByteArray text)
{
    text.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + text + '"';
}

} // namespace

MultipartFormData::MultipartFormData()
    : MultipartFormData(randomBoundary())
{
}

MultipartFormData::MultipartFormData(QByteArray boundary)
    : m_boundary(std::move(boundary))
{
}

void MultipartFormData::addField(const QByteArray &name, const QByteArray &value)
{
    openPart("form-data; name=" + quoted(name));
    m_body += value;
    m_body += "\r\n";
}

void MultipartFormData::addFile(
    const QByteArray &name, const QByteArray &fileName, const QByteArray &contentType, const QByteArray &content)
{
    openPart("form-data; name=" + quoted(name) + "; filename=" + quoted(fileName), contentType);
    m_body += content;
    m_body += "\r\n";
}

QByteArray MultipartFormData::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

QByteArray MultipartFormData::body() const
{
    return m_body + "--" + m_boundary + "--\r\n";
}

void MultipartFormData::openPart(const QByteArray &disposition, const QByteArray &contentType)
{
    m_body += "--" + m_boundary + "\r\nContent-Disposition: " + disposition + "\r\n";
    if (!contentType.isEmpty())
        m_body += "Content-Type: " + contentType + "\r\n";
    // The blank line ends the headers, and is needed even when no Content-Type is given.
    m_body += "\r\n";
}

} // namespace tunestead
