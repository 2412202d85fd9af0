#include "app/channels/web_service/channel_credentials.h"

#include "kit/keychain/keychain_error.h"

namespace tunestead {

namespace ChannelCredentials {

std::optional<QString> required(const std::optional<ChannelKeychain> &keychain, const QString &key)
{
    if (!keychain)
        return std::nullopt;
    try {
        return keychain->requiredString(key);
    } catch (const KeychainError &error) {
        if (error.code() == KeychainError::Code::ItemNotFound || error.code() == KeychainError::Code::DecodeFailed)
            return std::nullopt;
        throw;
    }
}

std::optional<QString> optional(const std::optional<ChannelKeychain> &keychain, const QString &key)
{
    if (!keychain)
        return std::nullopt;
    return keychain->string(key);
}

bool isPresent(const std::optional<ChannelKeychain> &keychain, const QString &key)
{
    return optional(keychain, key).has_value();
}

QCoro::Task<void> clear(std::optional<ChannelKeychain> keychain)
{
    if (keychain)
        co_await keychain->removeAllEntries();
}

} // namespace ChannelCredentials

QCoro::Task<void> writeThrough(ChannelPointer channel, TrackWithContext context)
{
    co_await channel->write(std::move(context));
}

} // namespace tunestead
