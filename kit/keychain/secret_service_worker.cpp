#include "kit/keychain/secret_service_worker.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <libsecret/secret.h>

#include <atomic>
#include <functional>

namespace tunestead {

namespace {

constexpr const char kServiceAttribute[] = "service";
constexpr const char kAccountAttribute[] = "account";

const SecretSchema &itemSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s {};
        s.name = TUNESTEAD_BUNDLE_ID ".Item";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = { kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING };
        s.attributes[1] = { kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING };
        return s;
    }();
    return schema;
}

struct ErrorHolder
{
    GError *error = nullptr;
    ~ErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
    QString message() const { return error ? QString::fromUtf8(error->message) : QString(); }
};

/// Attributes that point into byte arrays the caller keeps alive for the call.
struct Attributes
{
    QByteArray service;
    QByteArray account;
    GHashTable *table = g_hash_table_new(g_str_hash, g_str_equal);

    Attributes(const QString &serviceName, const std::optional<QString> &accountName)
        : service(serviceName.toUtf8())
    {
        g_hash_table_insert(table, const_cast<char *>(kServiceAttribute), service.data());
        if (accountName) {
            account = accountName->toUtf8();
            g_hash_table_insert(table, const_cast<char *>(kAccountAttribute), account.data());
        }
    }
    Attributes() = default;
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;
};

bool isUnreachable(const GError *error)
{
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            return true;
        default:
            return false;
        }
    }
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)
        || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

KeychainError mapError(const GError *error)
{
    const QString message = QString::fromUtf8(error->message);
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        return KeychainError::locked(message);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return KeychainError::cancelled(message);
    if (isUnreachable(error))
        return KeychainError::unavailable(message);
    return KeychainError::failed(message);
}

} // namespace

struct SecretRequest::Private
{
    GCancellable *cancellable = g_cancellable_new();
    ~Private() { g_object_unref(cancellable); }
};

SecretRequest::SecretRequest()
    : d(std::make_unique<Private>())
{
}

SecretRequest::~SecretRequest() = default;

void SecretRequest::cancel()
{
    g_cancellable_cancel(d->cancellable);
}

struct SecretRequestAccess
{
    static GCancellable *cancellable(SecretRequest &request) { return request.d->cancellable; }
};

/// Worker-thread state. Only jobs touch the service and the main context, and jobs run on the
/// worker thread one at a time.
struct SecretServiceWorker::Shared
{
    QObject *receiver = nullptr;
    GCancellable *stopping = g_cancellable_new();
    std::atomic<bool> stopped { false };
    // The service's D-Bus signal subscriptions belong to this context. Opened synchronously they
    // would belong to a temporary one that is never run again, and their clean-up would leak.
    GMainContext *mainContext = g_main_context_new();
    SecretService *service = nullptr;

    ~Shared()
    {
        disconnect();
        g_object_unref(stopping);
        g_main_context_unref(mainContext);
    }

    /// Delivers what the service's signals and clean-ups left for this thread.
    void drain()
    {
        while (g_main_context_iteration(mainContext, FALSE)) { }
    }

    void disconnect()
    {
        if (service) {
            g_object_unref(service);
            service = nullptr;
        }
        drain();
    }

    bool connect(GCancellable *cancellable, GError **error)
    {
        drain();
        if (service && !g_dbus_connection_is_closed(g_dbus_proxy_get_connection(G_DBUS_PROXY(service))))
            return true;
        disconnect();

        struct Opening
        {
            bool done = false;
            SecretService *service = nullptr;
            GError *error = nullptr;
        } opening;
        auto onOpened = [](GObject *, GAsyncResult *result, gpointer data) {
            auto *state = static_cast<Opening *>(data);
            state->service = secret_service_open_finish(result, &state->error);
            state->done = true;
        };
        // Our own service object, not libsecret's process-wide one: it lives and dies on this thread.
        g_main_context_push_thread_default(mainContext);
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, onOpened, &opening);
        while (!opening.done)
            g_main_context_iteration(mainContext, TRUE);
        g_main_context_pop_thread_default(mainContext);

        if (!opening.service) {
            if (opening.error)
                g_propagate_error(error, opening.error);
            else
                g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "no Secret Service session could be opened");
            return false;
        }
        service = opening.service;
        // A session bus that goes away must not end the whole program.
        g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), FALSE);
        return true;
    }
};

namespace {

using Job = std::function<void(SecretService *, GCancellable *, SecretRequest &, GError **)>;

void cancelChained(GCancellable *, gpointer request)
{
    g_cancellable_cancel(G_CANCELLABLE(request));
}

void runJob(SecretServiceWorker::Shared &shared, SecretRequest &request, GCancellable *cancellable, const Job &job)
{
    request.started.open();
    // Stopping the worker aborts whatever runs now (a prompt, a hung call) as well.
    const gulong handler = g_cancellable_connect(shared.stopping, G_CALLBACK(cancelChained), cancellable, nullptr);
    ErrorHolder failure;
    if (shared.stopped || g_cancellable_is_cancelled(cancellable)) {
        request.error = KeychainError::cancelled(QStringLiteral("the request was abandoned"));
    } else if (!shared.connect(cancellable, &failure.error)) {
        request.error = KeychainError::unavailable(failure.message());
    } else {
        request.reached.open();
        job(shared.service, cancellable, request, &failure.error);
        if (failure.error) {
            request.error = mapError(failure.error);
            // Drop the service so the next request reaches a restarted keyring afresh.
            shared.disconnect();
        }
    }
    g_cancellable_disconnect(shared.stopping, handler);
    request.reached.open();
    request.done.open();
}

std::shared_ptr<SecretRequest> post(const std::shared_ptr<SecretServiceWorker::Shared> &shared, Job job)
{
    auto request = std::make_shared<SecretRequest>();
    if (shared->stopped) {
        request->error = KeychainError::cancelled(QStringLiteral("the keychain store was closed"));
        request->started.open();
        request->reached.open();
        request->done.open();
        return request;
    }
    QMetaObject::invokeMethod(
        shared->receiver,
        [shared, request, job = std::move(job)] {
            runJob(*shared, *request, SecretRequestAccess::cancellable(*request), job);
        },
        Qt::QueuedConnection);
    return request;
}

} // namespace

SecretServiceWorker::SecretServiceWorker()
    : m_shared(std::make_shared<Shared>())
    , m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("SecretService"));
    m_shared->receiver = new QObject;
    m_shared->receiver->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, m_shared->receiver, &QObject::deleteLater);
    m_thread->start();
}

SecretServiceWorker::~SecretServiceWorker()
{
    stop();
}

void SecretServiceWorker::stop()
{
    if (m_shared->stopped.exchange(true))
        return;
    g_cancellable_cancel(m_shared->stopping);
    // Queued requests run first (and fail at once); then the service is released on its own thread.
    QMetaObject::invokeMethod(
        m_shared->receiver,
        [shared = m_shared] {
            shared->disconnect();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    m_thread->wait();
}

std::shared_ptr<SecretRequest> SecretServiceWorker::searchAll()
{
    return post(
        m_shared, [](SecretService *service, GCancellable *cancellable, SecretRequest &request, GError **error) {
            Attributes attributes;
            const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
            GList *found
                = secret_service_search_sync(service, &itemSchema(), attributes.table, flags, cancellable, error);
            for (GList *entry = found; entry; entry = entry->next) {
                SecretItem *item = SECRET_ITEM(entry->data);
                SecretValue *value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
                if (!value) {
                    ++request.lockedItems;
                    continue;
                }
                GHashTable *itemAttributes = secret_item_get_attributes(item);
                const auto *itemService
                    = static_cast<const char *>(g_hash_table_lookup(itemAttributes, kServiceAttribute));
                const auto *account = static_cast<const char *>(g_hash_table_lookup(itemAttributes, kAccountAttribute));
                if (itemService && account) {
                    gsize length = 0;
                    const gchar *bytes = secret_value_get(value, &length);
                    request.items.append({ QString::fromUtf8(itemService), QString::fromUtf8(account),
                        QByteArray(bytes, qsizetype(length)) });
                }
                g_hash_table_unref(itemAttributes);
                secret_value_unref(value);
            }
            g_list_free_full(found, g_object_unref);
        });
}

std::shared_ptr<SecretRequest> SecretServiceWorker::store(
    const QString &service, const QString &account, const QString &label, const QByteArray &value)
{
    return post(m_shared,
        [service, account, label, value](
            SecretService *secretService, GCancellable *cancellable, SecretRequest &, GError **error) {
            Attributes attributes(service, account);
            SecretValue *secret = secret_value_new(value.constData(), gssize(value.size()), "text/plain");
            // No collection: the Secret Service's default one ("login" in GNOME Keyring).
            secret_service_store_sync(secretService, &itemSchema(), attributes.table, nullptr,
                label.toUtf8().constData(), secret, cancellable, error);
            secret_value_unref(secret);
        });
}

std::shared_ptr<SecretRequest> SecretServiceWorker::clear(const QString &service, const std::optional<QString> &account)
{
    return post(m_shared,
        [service, account](
            SecretService *secretService, GCancellable *cancellable, SecretRequest &request, GError **error) {
            Attributes attributes(service, account);
            request.removedAny
                = secret_service_clear_sync(secretService, &itemSchema(), attributes.table, cancellable, error);
        });
}

QString SecretServiceWorker::schemaName()
{
    return QString::fromUtf8(itemSchema().name);
}

} // namespace tunestead
