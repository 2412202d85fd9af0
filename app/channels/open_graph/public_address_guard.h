#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/http/http_request.h"
#include "kit/http/http_response.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QUrl>

#include <functional>
#include <stdexcept>

namespace tunestead {

class HttpSession;

/// True for an address anyone on the internet can reach: not loopback, private, link-local,
/// shared (carrier NAT), multicast, broadcast or unspecified. IPv4-mapped IPv6 addresses are
/// judged as the IPv4 address they carry.
bool isPublicAddress(const QHostAddress &address);

/// Lets the guard accept loopback addresses, for tests whose fake servers run on 127.0.0.1.
/// Private and link-local addresses stay refused.
void setLoopbackAllowedForTests(bool allowed);
bool isLoopbackAllowedForTests();

/// A page or image that the guard would not fetch: a scheme other than http(s), a host that
/// resolves to a non-public address, a body over the cap, a refused content type, or the
/// overall deadline passed.
class RefusedFetchError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct PublicFetchLimits
{
    /// The longest body read.
    qint64 maxBytes = 1024 * 1024;
    /// For the whole fetch: resolution, every redirect and the body.
    Duration deadline = std::chrono::seconds(10);
    /// Tests the Content-Type header (lower-cased, without parameters); any type when empty.
    std::function<bool(const QByteArray &)> acceptsContentType;
};

/// How the guard reaches the network. Tests give their own, so that an address the guard must
/// refuse is never connected to, even when the guard is wrong.
struct PublicFetchNetwork
{
    /// The addresses of a host name (never called for a literal address).
    std::function<QCoro::Task<QList<QHostAddress>>(QString host, CancellationToken token)> resolve;
    /// Sends one request to a host the guard has checked, following redirects within the
    /// request's origin only and handing back the others.
    std::function<QCoro::Task<HttpResponse>(HttpRequest request, HttpRequestOptions options)> connect;

    /// The system's resolver, and `session`.
    static PublicFetchNetwork live(const HttpSession &session);
};

/// The network a fetcher's guard uses over the fetcher's session.
using PublicFetchNetworkOver = std::function<PublicFetchNetwork(const HttpSession &session)>;

/// The network of a fetcher given none (dependency "publicFetchNetwork"): `PublicFetchNetwork::live`
/// in the program. In tests every call of it reports "PublicFetchNetwork.resolve" or
/// "PublicFetchNetwork.connect" unimplemented, which fails the test, so a fetch a test gave no
/// network of its own neither asks the system resolver nor connects anywhere.
struct PublicFetchNetworkDependency
{
    using Value = PublicFetchNetworkOver;
    static constexpr const char *dependencyName = "publicFetchNetwork";
    static Value liveValue();
    static Value testValue();
};

/// GETs a URL that outside data named (a link in a post, an image of a page): only over http(s),
/// only from hosts whose every resolved address is public, checked again on every redirect
/// to another origin. Any answered status comes back as the response; the rest of the guard's
/// refusals throw `RefusedFetchError`, transport failures `HttpError`.
QCoro::Task<HttpResponse> fetchFromPublicAddress(
    PublicFetchNetwork network, Clock &clock, QUrl url, PublicFetchLimits limits);
/// The same through `session`, over the network `PublicFetchNetworkDependency` gives.
QCoro::Task<HttpResponse> fetchFromPublicAddress(
    const HttpSession &session, Clock &clock, QUrl url, PublicFetchLimits limits);

} // namespace tunestead
