#pragma once

#include "app/channels/bluesky/bluesky_keychain_client.h"
#include "app/channels/open_graph/public_address_guard.h"
#include "kit/async/clock.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

struct HttpResponse;

/// At least 1 and at most 300 grapheme clusters, at most 3000 UTF-8 bytes.
bool isWithinBlueskyPostLimits(const QString &text);
/// Grapheme clusters by Unicode's current rules, as the server counts them.
int blueskyGraphemeCount(const QString &text);

/// A rich-text facet of a post's text: its UTF-8 byte range (end exclusive) and its feature.
struct BlueskyFacet
{
    enum class Kind { mention, link, tag };
    Kind kind = Kind::link;
    qint64 byteStart = 0;
    qint64 byteEnd = 0;
    /// A mention's handle (without "@"), a link's address, a tag without "#".
    QString value;
    bool operator==(const BlueskyFacet &) const = default;
};

/// The facets of a post's text: mentions (still to be resolved), then links, then tags, each kind
/// in text order. No facet overlaps a link.
QList<BlueskyFacet> detectBlueskyFacets(const QString &text);

/// A valid record key (TID) that is the same for the same listen and instance: the listen's time
/// in microseconds and a clock identifier taken from both identifiers. A repeated delivery
/// thus writes the same record.
QString blueskyRecordKey(const QDateTime &listenedAt, const QUuid &listenID, const QString &instanceID);

/// The servers the client starts from.
struct BlueskyEndpoints
{
    /// The main personal data server; also where handles are resolved.
    QString defaultServer = u"https://bsky.social"_qs;
    /// The directory of "did:plc" identities.
    QString didDirectory = u"https://plc.directory"_qs;
    /// How a link card's page and thumbnail are fetched; tests keep them on loopback, even when
    /// the public-address guard is wrong. None: the one `PublicFetchNetworkDependency` gives
    /// where the client is made.
    PublicFetchNetworkOver publicNetwork;
};

/// The AT Protocol calls of the Bluesky channel, its sign-in and its post dialog, over kit/http.
/// Session tokens live in the keychain entries of the Bluesky instance.
class BlueskyAPI
{
public:
    BlueskyAPI(BlueskyEndpoints endpoints, ChannelKeychain keychain, std::shared_ptr<Clock> clock);
    ~BlueskyAPI();

    /// The personal data server a handle's DID document names, or none.
    QCoro::Task<std::optional<QString>> resolvePDSEndpoint(QString handle) const;
    QCoro::Task<BlueskySession> login(QString handle, QString appPassword) const;
    /// A new session from the stored refresh token (written back to the keychain).
    QCoro::Task<BlueskySession> refreshSession() const;
    QCoro::Task<ValidatedBlueskySession> getSession(QString serviceURL) const;
    QCoro::Task<QString> verifyCredentials() const;
    /// Posts the text with its facets and link card. With a record key, a record that already
    /// exists under it counts as this post: it is asked for before the card is made and again
    /// after a refused create (the server answers a key already taken with a plain 500).
    QCoro::Task<QString> createPost(QString text, std::optional<QString> recordKey) const;

    BlueskyConfigStorage &configStorage() const;

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};

/// The dependency client over one `BlueskyAPI`.
struct BlueskyClient
{
    std::function<QCoro::Task<BlueskySession>(QString handle, QString appPassword)> login;
    std::function<QCoro::Task<BlueskySession>()> refreshSession;
    std::function<QCoro::Task<ValidatedBlueskySession>(QString serviceURL)> getSession;
    std::function<QCoro::Task<QString>()> verifyCredentials;
    std::function<QCoro::Task<QString>(QString text, std::optional<QString> recordKey)> createPost;

    static constexpr const char *dependencyName = "blueskyClient";
    static BlueskyClient liveValue();
    /// Sample answers, no network.
    static BlueskyClient testValue();
    static BlueskyClient over(std::shared_ptr<BlueskyAPI> api);
};

} // namespace tunestead
