#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/generators.h"
#include "kit/http/http_session.h"
#include "platform/recognition/session_result.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tunestead {

class KeychainStore;
class Settings;

/// Sends a sample to the recognition service the settings choose, with the credentials in the
/// keychain, and turns the answer into a session result. Settings and credentials are read at
/// each call, so a change applies to the next sample. Nothing here logs: the request carries a
/// token or key and the audio.
class SampleIdentifier
{
public:
    struct Sources
    {
        Settings *settings = nullptr;
        std::shared_ptr<KeychainStore> keychain;
        /// ACRCloud's request timestamps.
        DateGenerator date;
    };

    SampleIdentifier(Sources sources, HttpSession http);

    /// Never throws: every failure is an error result. When `token` fires, the request is
    /// aborted and the answer is no match.
    QCoro::Task<SessionResult> identify(QByteArray wav, CancellationToken token) const;

    /// The address of a service host setting: a bare host name means https; http is taken for
    /// the local machine only, since the request carries credentials. None when unusable.
    static std::optional<QUrl> serviceURL(const QString &setting);

    /// What the user still has to enter before samples can be sent, as a short line for the
    /// tray menu ("Add your AudD API token in Settings…"); none when the chosen service has its
    /// credentials, and while the keychain is still loading.
    static std::optional<QString> missingSetup(const Settings &settings, const KeychainStore &keychain);
    /// Whether the chosen service's credentials are missing only because the keyring is locked:
    /// an unlock brings them.
    static bool credentialsWaitForUnlock(const Settings &settings, const KeychainStore &keychain);

private:
    struct Prepared
    {
        HttpRequest request;
        SessionResult (*parse)(const HttpResponse &);
    };
    struct Failure
    {
        SessionResult result;
        /// A token, key or secret was not found in the keychain.
        bool credentialMissing = false;
    };
    /// The request for the chosen service, or none with `failure` set.
    std::optional<Prepared> prepare(const QByteArray &wav, Failure &failure) const;

    Sources m_sources;
    HttpSession m_http;
};

} // namespace tunestead
