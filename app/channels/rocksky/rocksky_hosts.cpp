/*
 * Pairs each Rocksky address setting with its public default, so the client reads one value
 * whether or not the setting has been changed.
 */
#include "app/channels/rocksky/rocksky_hosts.h"

namespace tunestead::RockskyHosts {

SettingKey<QString> apiBaseURL()
{
    return { QStringLiteral("rockskyAPIBaseURL"), QStringLiteral("https://audioscrobbler.rocksky.app") };
}

SettingKey<QString> xrpcBaseURL()
{
    return { QStringLiteral("rockskyXRPCBaseURL"), QStringLiteral("https://api.rocksky.app") };
}

SettingKey<QString> siteURL()
{
    return { QStringLiteral("rockskySiteURL"), QStringLiteral("https://rocksky.app") };
}

} // namespace tunestead::RockskyHosts
