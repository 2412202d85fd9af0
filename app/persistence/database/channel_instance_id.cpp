/*
 * Derives a channel kind from an identifier's text and builds new identifiers with a random
 * suffix.
 */
#include "app/persistence/database/channel_instance_id.h"

#include <QRandomGenerator>

namespace tunestead {

std::optional<ChannelType> ChannelInstanceID::channelType() const
{
    // In "lbCompatible:07be" the colon is at 12, so the first 12 characters are looked up.
    const qsizetype colon = rawValue.indexOf(QLatin1Char(':'));
    const QString prefix = colon < 0 ? rawValue : rawValue.left(colon);
    return fromRawValue<ChannelType>(prefix);
}

ChannelInstanceID ChannelInstanceID::generate(ChannelType type)
{
    static const char digits[] = "0123456789abcdef";
    QString suffix;
    for (int i = 0; i < 4; ++i)
        suffix += QLatin1Char(digits[QRandomGenerator::system()->bounded(16)]);
    // The qualified name is needed because the member rawValue hides the free function here.
    return ChannelInstanceID(tunestead::rawValue(type) + QLatin1Char(':') + suffix);
}

} // namespace tunestead
