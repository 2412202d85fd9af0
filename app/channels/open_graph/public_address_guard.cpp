/*
 * Fetches a URL once its scheme and the addresses of its host have passed a check, and repeats
 * that check for each redirect the network hands back. `fetchFromPublicAddress` races
 * `guardedFetch` against a timer; `guardedFetch` loops over the hops, awaiting `checkHost` before
 * it calls the network's `connect`. Resolver and sender are injected functions, so the same loop
 * runs over the system's network or a test's. The loopback flag is the one piece of shared state:
 * it covers every fetch in the process and is read as addresses are checked.
 */
#include "app/channels/open_graph/public_address_guard.h"

#include "kit/async/cancellation.h"
#include "kit/async/race.h"
#include "kit/async/ready_latch.h"
#include "kit/deps/dependencies.h"
#include "kit/http/http_error.h"
#include "kit/http/http_session.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>

#include <atomic>
#include <memory>

namespace tunestead {

namespace {

std::atomic_bool g_loopbackAllowed { false };

// Hops count from 0, so ten redirects are followed with eleven requests. A further redirect is not
// an error: its response goes back to the caller.
constexpr int kMaxHops = 10;

bool inRange(quint32 address, quint32 network, int prefix)
{
    const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    return (address & mask) == (network & mask);
}

bool isPublicIPv4(quint32 a)
{
    // Unspecified, "this network", private, carrier NAT, loopback, link-local, IETF protocol
    // assignments, documentation, benchmarking, multicast and reserved.
    static constexpr std::pair<quint32, int> blocked[] = {
        { 0x00000000, 8 }, { 0x0A000000, 8 }, { 0x64400000, 10 }, { 0x7F000000, 8 }, { 0xA9FE0000, 16 },
        { 0xAC100000, 12 }, { 0xC0000000, 24 }, { 0xC0000200, 24 }, { 0xC0A80000, 16 }, { 0xC6120000, 15 },
        { 0xC6336400, 24 }, { 0xCB007100, 24 }, { 0xE0000000, 4 }, { 0xF0000000, 4 },
    };
    for (const auto &[network, prefix] : blocked) {
        if (inRange(a, network, prefix))
            return false;
    }
    return true;
}

bool isLoopback(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? inRange(v4, 0x7F000000, 8) : address.isLoopback();
}

// Shared by the waiting coroutine and the resolver's callback, so a callback that arrives after a
// cancelled wait still writes to a live object.
struct Lookup
{
    QHostInfo info;
    ReadyLatch done;
};

QCoro::Task<QList<QHostAddress>> lookUp(QString host, CancellationToken token)
{
    auto lookup = std::make_shared<Lookup>();
    // The result is stored before the latch opens, because the waiter reads it as soon as it
    // resumes.
    QHostInfo::lookupHost(host, [lookup](const QHostInfo &info) {
        lookup->info = info;
        lookup->done.open();
    });
    const bool resolved = co_await lookup->done.wait(token);
    if (!resolved)
        throw CancelledError();
    if (lookup->info.error() != QHostInfo::NoError || lookup->info.addresses().isEmpty())
        throw HttpError::transport(UrlErrorCode::cannotFindHost, QUrl(u"http://"_qs + host));
    co_return lookup->info.addresses();
}

// Returns normally only when the URL may be fetched; every refusal is a throw, so a caller cannot
// overlook a result.
QCoro::Task<void> checkHost(const PublicFetchNetwork &network, QUrl url, CancellationToken token)
{
    const QString scheme = url.scheme().toLower();
    if ((scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        throw RefusedFetchError("only http and https addresses are fetched");
    QList<QHostAddress> addresses;
    QHostAddress literal;
    if (literal.setAddress(url.host())) {
        addresses = { literal };
    } else {
        QCoro::Task<QList<QHostAddress>> resolving = network.resolve(url.host(), token);
        addresses = co_await std::move(resolving);
    }
    // An injected resolver may return an empty list; without this test the loop would check
    // nothing and the host would pass.
    if (addresses.isEmpty())
        throw HttpError::transport(UrlErrorCode::cannotFindHost, url);
    for (const QHostAddress &address : addresses) {
        const bool allowed = isPublicAddress(address) || (g_loopbackAllowed && isLoopback(address));
        if (!allowed)
            throw RefusedFetchError("the host resolves to a non-public address");
    }
}

// Other 3xx statuses, 304 for one, count as final answers and go to the caller.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "Text/HTML; charset=UTF-8" becomes "text/html", so a filter can compare with plain lower-case
// names.
QByteArray mediaType(const HttpResponse &response)
{
    QByteArray type = response.headers.value("Content-Type");
    const qsizetype semicolon = type.indexOf(';');
    if (semicolon >= 0)
        type.truncate(semicolon);
    return type.trimmed().toLower();
}

// The parameters are taken by value: they live in the coroutine's frame and stay valid across
// every suspension.
QCoro::Task<HttpResponse> guardedFetch(
    PublicFetchNetwork network, QUrl url, PublicFetchLimits limits, CancellationToken token)
{
    for (int hop = 0;; ++hop) {
        co_await checkHost(network, url, token);
        HttpRequestOptions options;
        options.cancellation = token;
        options.maxAnswerBytes = limits.maxBytes;
        const HttpRequest request = HttpRequest::get(url);
        // Redirects to another origin come back here and are checked before they are followed.
        QCoro::Task<HttpResponse> sending = network.connect(request, options);
        HttpResponse response = co_await std::move(sending);
        if (!isRedirect(response.statusCode)) {
            // Only a successful answer is filtered by type; a 404 with any content type is
            // returned as it is.
            if (response.isSuccess() && limits.acceptsContentType && !limits.acceptsContentType(mediaType(response)))
                throw RefusedFetchError("the answer has a refused content type");
            co_return response;
        }
        const QByteArray location = response.headers.value("Location");
        const QUrl next = response.url.resolved(QUrl::fromEncoded(location));
        if (location.isEmpty() || !next.isValid() || hop >= kMaxHops)
            co_return response;
        if (url.scheme().toLower() == u"https" && next.scheme().toLower() != u"https")
            throw RefusedFetchError("a redirect from https to plain http is not followed");
        url = next;
    }
}

} // namespace

bool isPublicAddress(const QHostAddress &address)
{
    if (address.isNull())
        return false;
    // This comes before the IPv6 tests so that a mapped address is judged by the IPv4 table.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return isPublicIPv4(v4);
    if (address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast() || address.isSiteLocal()
        || address.isMulticast() || address == QHostAddress(QHostAddress::AnyIPv6))
        return false;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    // NAT64 and 6to4 carry an IPv4 address that decides.
    if (bytes[0] == 0x00 && bytes[1] == 0x64 && bytes[2] == 0xff && bytes[3] == 0x9b)
        return isPublicIPv4(quint32(bytes[12]) << 24 | quint32(bytes[13]) << 16 | quint32(bytes[14]) << 8 | bytes[15]);
    if (bytes[0] == 0x20 && bytes[1] == 0x02)
        return isPublicIPv4(quint32(bytes[2]) << 24 | quint32(bytes[3]) << 16 | quint32(bytes[4]) << 8 | bytes[5]);
    return true;
}

void setLoopbackAllowedForTests(bool allowed)
{
    g_loopbackAllowed = allowed;
}

bool isLoopbackAllowedForTests()
{
    return g_loopbackAllowed;
}

PublicFetchNetwork PublicFetchNetwork::live(const HttpSession &session)
{
    PublicFetchNetwork network;
    network.resolve = [](QString host, CancellationToken token) { return lookUp(std::move(host), token); };
    // The session is captured by value, so the returned network does not depend on the reference
    // passed in.
    network.connect = [session](HttpRequest request, HttpRequestOptions options) {
        // The session then follows redirects within the origin only: a host already checked.
        options.carriesCredentials = true;
        options.answersRedirects = true;
        return session.send(std::move(request), std::move(options));
    };
    return network;
}

PublicFetchNetworkOver PublicFetchNetworkDependency::liveValue()
{
    return &PublicFetchNetwork::live;
}

PublicFetchNetworkOver PublicFetchNetworkDependency::testValue()
{
    return [](const HttpSession &) {
        PublicFetchNetwork network;
        network.resolve = unimplemented<QCoro::Task<QList<QHostAddress>>(QString, CancellationToken)>(
            u"PublicFetchNetwork.resolve"_qs);
        network.connect = unimplemented<QCoro::Task<HttpResponse>(HttpRequest, HttpRequestOptions)>(
            u"PublicFetchNetwork.connect"_qs);
        return network;
    };
}

// Not a coroutine itself: the dependency is looked up and the network built during the call,
// before the returned task is awaited.
QCoro::Task<HttpResponse> fetchFromPublicAddress(
    const HttpSession &session, Clock &clock, QUrl url, PublicFetchLimits limits)
{
    const PublicFetchNetworkOver network = dependency<PublicFetchNetworkDependency>();
    return fetchFromPublicAddress(network(session), clock, std::move(url), std::move(limits));
}

// `clock` is held by reference and must outlive the returned task.
QCoro::Task<HttpResponse> fetchFromPublicAddress(
    PublicFetchNetwork network, Clock &clock, QUrl url, PublicFetchLimits limits)
{
    const Duration deadline = limits.deadline;
    std::function<QCoro::Task<HttpResponse>(CancellationToken)> fetch
        = [network, url, limits](CancellationToken token) { return guardedFetch(network, url, limits, token); };
    std::function<QCoro::Task<HttpResponse>(CancellationToken)> timer
        = [&clock, deadline](CancellationToken token) -> QCoro::Task<HttpResponse> {
        // A false result means the sleep was cut short by its token. Both outcomes throw, so this
        // side of the race never supplies a response.
        const bool elapsed = co_await clock.sleep(deadline, token);
        if (!elapsed)
            throw CancelledError();
        throw RefusedFetchError("the fetch ran past its deadline");
    };
    HttpResponse response = co_await race<HttpResponse>(std::move(fetch), std::move(timer));
    co_return response;
}

} // namespace tunestead
