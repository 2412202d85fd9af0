#include "basics/data_extensions/data_extensions.h"

#include <QStringDecoder>

namespace tunestead {

IntentFile toIntentFile(const QByteArray &data, const QMimeType &contentType, const std::optional<QString> &filename)
{
    return IntentFile { data, filename.value_or(defaultIntentFileName()), contentType };
}

std::optional<QString> toString(const QByteArray &data)
{
    // All the bytes at once (a sequence cut off at the end is an error), a leading byte-order
    // mark kept as a character.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace tunestead
