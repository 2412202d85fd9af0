/*
 * Reads the bytes of compiled-in JSON resources and builds the exception that reports a failure.
 * The exception carries the name as the caller gave it, without the ":/" prefix.
 */
#include "basics/json_extensions/json_extensions.h"

#include <QFileInfo>

namespace tunestead {

namespace {

const char *kindName(JSONDecoderCustomError::Kind kind)
{
    switch (kind) {
    case JSONDecoderCustomError::Kind::unableToLocateJSONFile:
        return "unableToLocateJSONFile";
    case JSONDecoderCustomError::Kind::unableToLoadJSONFile:
        return "unableToLoadJSONFile";
    case JSONDecoderCustomError::Kind::unableToDecodeJSONFile:
        return "unableToDecodeJSONFile";
    }
    return "";
}

} // namespace

// The message uses m_file because `file` has already been moved from, so m_file must stay declared
// before m_what. A missing track.json gives "unableToLocateJSONFile(file: track.json)".
JSONDecoderCustomError::JSONDecoderCustomError(Kind kind, QString file)
    : m_kind(kind)
    , m_file(std::move(file))
    , m_what(QByteArray(kindName(kind)) + "(file: " + m_file.toUtf8() + ')')
{
}

namespace detail {

QByteArray readJsonResource(const QString &file)
{
    // Resources are compiled into the program, so no name can reach outside them.
    const QString path = u":/" + file;
    if (file.isEmpty() || !QFileInfo::exists(path))
        throw JSONDecoderCustomError(JSONDecoderCustomError::Kind::unableToLocateJSONFile, file);
    QFile resource(path);
    // A directory passes the existence check above, so it is reported here as a load failure.
    if (QFileInfo(path).isDir() || !resource.open(QIODevice::ReadOnly))
        throw JSONDecoderCustomError(JSONDecoderCustomError::Kind::unableToLoadJSONFile, file);
    return resource.readAll();
}

} // namespace detail

} // namespace tunestead
