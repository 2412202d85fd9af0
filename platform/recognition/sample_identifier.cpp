#include "platform/recognition/sample_identifier.h"

#include "kit/keychain/keychain_error.h"
#include "kit/keychain/keychain_store.h"
#include "kit/settings/settings.h"
#include "platform/recognition/acrcloud_recognition.h"
#include "platform/recognition/audd_recognition.h"
#include "platform/recognition/recognition_error.h"
#include "platform/recognition/recognition_service_settings.h"

#include <QHostAddress>

namespace tunestead {

namespace {

using Keys = RecognitionServiceSettings;

QString credential(const KeychainStore &keychain, const QString &account)
{
    return keychain.string(Keys::keychainService(), account).value_or(QString()).trimmed();
}

SessionResult missing(const QString &description)
{
    return RecognitionError::local(RecognitionError::Code::missingCredentials, description);
}

// A keyring that could not be read (locked, absent, only partly read) explains a missing
// credential better than "not set".
SessionResult missingCredential(const KeychainStore &keychain, const QString &description)
{
    if (const auto error = keychain.unavailableError())
        return missing(
            QStringLiteral("The recognition credentials could not be read from the keyring: ") + error->message());
    return missing(description);
}

QString lockedKeyringHint()
{
    return QStringLiteral("Unlock the keyring to use your recognition credentials…");
}

// What the menu says instead of asking for a token the keyring holds but does not show.
std::optional<QString> keyringHint(const KeychainStore &keychain)
{
    const auto error = keychain.unavailableError();
    if (!error)
        return std::nullopt;
    if (error->code() == KeychainError::Code::Locked)
        return lockedKeyringHint();
    return QStringLiteral("The keyring cannot be read: start or unlock it to use your recognition credentials…");
}

SessionResult invalid(const QString &description)
{
    return RecognitionError::local(RecognitionError::Code::invalidConfiguration, description);
}

QCoro::Task<void> readQuietly(std::shared_ptr<KeychainStore> keychain)
{
    try {
        co_await keychain->load();
    } catch (const std::exception &) {
        // The keychain's own status says why; the next sample names it.
    }
}

// The credentials may have been stored since the keyring was read (through another store of
// the program): the next sample finds them. Never awaited here: a keyring can hold a read for as
// long as its unlock dialog stays open, and a sample that waits on it passes for a stalled
// capture. Only an open keyring is read again; a locked or absent one says itself when it opens
// or comes, and reading it would open its dialog again.
void readAgainForTheNextSample(const std::shared_ptr<KeychainStore> &keychain)
{
    if (keychain->status() != KeychainStatus::Available || keychain->unavailableError())
        return;
    // Not spawned: what waits for every spawned task must not wait on the keyring's user.
    QCoro::Task<void> reading = readQuietly(keychain);
    Q_UNUSED(reading);
}

bool isLocalHost(const QString &host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

SampleIdentifier::SampleIdentifier(Sources sources, HttpSession http)
    : m_sources(std::move(sources))
    , m_http(std::move(http))
{
}

std::optional<QUrl> SampleIdentifier::serviceURL(const QString &setting)
{
    const QString trimmed = setting.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QUrl url = trimmed.contains(u"://") ? QUrl(trimmed, QUrl::StrictMode)
                                        : QUrl(QStringLiteral("https://") + trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    if (url.scheme() != u"https" && !(url.scheme() == u"http" && isLocalHost(url.host())))
        return std::nullopt;
    url.setPath({});
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

std::optional<QString> SampleIdentifier::missingSetup(const Settings &settings, const KeychainStore &keychain)
{
    if (keychain.status() == KeychainStatus::Loading)
        return std::nullopt;
    const QString service = settings.value(Keys::recognitionService()).trimmed();
    if (service == Keys::auddServiceName()) {
        if (credential(keychain, Keys::auddTokenAccount()).isEmpty())
            return keyringHint(keychain).value_or(QStringLiteral("Add your AudD API token in Settings…"));
        return std::nullopt;
    }
    if (service == Keys::acrcloudServiceName()) {
        if (settings.value(Keys::acrcloudHost()).trimmed().isEmpty())
            return QStringLiteral("Add your ACRCloud host, access key and secret in Settings…");
        if (credential(keychain, Keys::acrAccessKeyAccount()).isEmpty()
            || credential(keychain, Keys::acrSecretAccount()).isEmpty())
            return keyringHint(keychain).value_or(
                QStringLiteral("Add your ACRCloud host, access key and secret in Settings…"));
        return std::nullopt;
    }
    return QStringLiteral("Choose a recognition service in Settings…");
}

bool SampleIdentifier::credentialsWaitForUnlock(const Settings &settings, const KeychainStore &keychain)
{
    return missingSetup(settings, keychain) == lockedKeyringHint();
}

std::optional<SampleIdentifier::Prepared> SampleIdentifier::prepare(const QByteArray &wav, Failure &failure) const
{
    const QString service = m_sources.settings->value(Keys::recognitionService()).trimmed();
    const KeychainStore &keychain = *m_sources.keychain;

    if (service == Keys::auddServiceName()) {
        const QString token = credential(keychain, Keys::auddTokenAccount());
        if (token.isEmpty()) {
            failure = { missingCredential(keychain,
                            QStringLiteral("No AudD API token is set: enter your AudD API token in the recognition "
                                           "settings")),
                true };
            return std::nullopt;
        }
        const auto api = serviceURL(m_sources.settings->value(Keys::auddHost()));
        if (!api) {
            failure.result
                = invalid(QStringLiteral("The AudD address in the settings (\"auddHost\") is not a usable https "
                                         "address"));
            return std::nullopt;
        }
        return Prepared { AudDRecognition::makeRequest(*api, token, wav), &AudDRecognition::parseAnswer };
    }

    if (service == Keys::acrcloudServiceName()) {
        const QString hostSetting = m_sources.settings->value(Keys::acrcloudHost());
        if (hostSetting.trimmed().isEmpty()) {
            failure.result
                = missing(QStringLiteral("No ACRCloud host is set: enter the host of your ACRCloud project (like "
                                         "identify-eu-west-1.acrcloud.com) in the recognition settings"));
            return std::nullopt;
        }
        const ACRCloudRecognition::Credentials credentials {
            credential(keychain, Keys::acrAccessKeyAccount()),
            credential(keychain, Keys::acrSecretAccount()),
        };
        if (credentials.accessKey.isEmpty() || credentials.secret.isEmpty()) {
            failure = { missingCredential(keychain,
                            QStringLiteral("The ACRCloud access key and secret are not both set: enter the access "
                                           "key and secret of your ACRCloud project in the recognition settings")),
                true };
            return std::nullopt;
        }
        const auto host = serviceURL(hostSetting);
        if (!host) {
            failure.result
                = invalid(QStringLiteral("The ACRCloud host in the settings (\"acrcloudHost\") is not a usable "
                                         "host name or https address"));
            return std::nullopt;
        }
        const qint64 timestamp = m_sources.date().toSecsSinceEpoch();
        return Prepared { ACRCloudRecognition::makeRequest(*host, credentials, timestamp, wav),
            &ACRCloudRecognition::parseAnswer };
    }

    failure.result = invalid(QStringLiteral("The recognition service \"") + service
        + QStringLiteral("\" is not known: choose \"audd\" or \"acrcloud\" in the recognition settings"));
    return std::nullopt;
}

QCoro::Task<SessionResult> SampleIdentifier::identify(QByteArray wav, CancellationToken token) const
{
    // The first read of the keyring may be waiting on its unlock dialog for as long as the user
    // takes: the sample says so at once rather than hang, which would pass for a stalled capture.
    if (m_sources.keychain->status() == KeychainStatus::Loading) {
        co_return missing(QStringLiteral("Waiting for the keyring to be unlocked: the recognition credentials are "
                                         "read once it is"));
    }

    Failure failure;
    const std::optional<Prepared> prepared = prepare(wav, failure);
    if (!prepared) {
        if (failure.credentialMissing)
            readAgainForTheNextSample(m_sources.keychain);
        co_return failure.result;
    }
    // No retry policy: the sample may already have reached the service and counted against
    // the quota. The next attempt comes soon enough.
    HttpRequestOptions options;
    options.cancellation = token;
    options.carriesCredentials = true;
    SessionResult result;
    try {
        const HttpResponse response = co_await m_http.send(prepared->request, options);
        result = prepared->parse(response);
    } catch (const CancelledError &) {
        result = SessionResult::noMatch();
    } catch (const HttpError &error) {
        if (token.isCancelled())
            result = SessionResult::noMatch();
        else
            result = RecognitionError::local(RecognitionError::Code::serviceUnreachable,
                QStringLiteral("The recognition service could not be reached: ") + error.description());
    }
    co_return result;
}

} // namespace tunestead
