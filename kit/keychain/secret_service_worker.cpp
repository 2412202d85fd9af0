#include "kit/keychain/secret_service_worker.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

// For the calls that read items by object path: the stable API has none that takes an item
// known only by its path.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <QSet>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <functional>
#include <utility>

namespace tunestead {

namespace {

constexpr const char kServiceAttribute[] = "service";
constexpr const char kAccountAttribute[] = "account";
// How long a prompt that went unanswered is given to take its dismissal.
constexpr int kDismissWaitMs = 2000;
// Openings of a session the service refuses its key for, before its refusal stands.
constexpr int kSessionOpenings = 3;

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

bool isUnanswered(const GError *error)
{
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT)
        || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

KeychainError mapError(const GError *error, const std::optional<QString> &lockedKeyring)
{
    const QString message = QString::fromUtf8(error->message);
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        return KeychainError::locked(message, lockedKeyring);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return KeychainError::cancelled(message);
    // A keyring that is there but keeps a dialog open (KeePassXC's unlock or access request)
    // runs into D-Bus's time limit: it did not answer, it is not missing.
    if (isUnanswered(error))
        return KeychainError::notAnswering(message, lockedKeyring);
    if (isUnreachable(error))
        return KeychainError::unavailable(message);
    return KeychainError::failed(message);
}

/// Whether the request may have failed on a session the service no longer knows (a keyring
/// restarted behind a bus connection that stayed open): worth one more try on a new session.
/// What libsecret answers for an item another program removed after a search found it.
bool itemVanished(const GError *error)
{
    return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

/// Whether the call reached no one: the store's name has no owner, or the bus connection is gone.
bool isGone(const GError *error)
{
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED)
        || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

/// Whether the service says it does not know the session the call named. kwalletd5 forgets about
/// one new client's session in a hundred or two as soon as it has opened it ("Can't find session",
/// under QtDBus's own error name); libsecret hands on its words without the name.
bool sessionForgotten(const GError *error)
{
    if (g_dbus_error_is_remote_error(error)) {
        gchar *name = g_dbus_error_get_remote_error(error);
        const bool unknown = g_strcmp0(name, "org.freedesktop.Secret.Error.NoSession") == 0;
        g_free(name);
        if (unknown)
            return true;
    }
    return g_str_has_prefix(error->message, "Can't find session ")
        || g_strrstr(error->message, ": Can't find session ") != nullptr;
}

bool mayBeStale(const GError *error)
{
    return !g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)
        && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && !isUnanswered(error);
}

/// Plain D-Bus calls to the service the worker is connected to, for what libsecret does not
/// ask: the keyrings' Locked state and label, and searches that also answer locked items.
class Probe
{
public:
    /// `expiry`, when given, ends the wait on a prompt once set: the request's time is up.
    Probe(SecretService *service, GCancellable *cancellable, const std::atomic<bool> *expiry = nullptr)
        : m_bus(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)))
        , m_name(g_dbus_proxy_get_name(G_DBUS_PROXY(service)))
        , m_cancellable(cancellable)
        , m_expiry(expiry)
    {
    }
    ~Probe()
    {
        if (m_gone)
            g_error_free(m_gone);
    }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    /// Whether a call found the store gone from the bus (a restart or a crash, which the session
    /// kept may not have heard of yet); that failure is then handed to `error`, once.
    bool lost(GError **error) const
    {
        if (!m_gone)
            return false;
        if (error && !*error)
            g_propagate_error(error, std::exchange(m_gone, nullptr));
        return true;
    }

    struct Keyring
    {
        QString path;
        QString label;
        bool locked = false;
    };

    /// The collection the "default" alias names; empty when there is none (no keyring yet).
    QString defaultKeyring() const
    {
        GVariant *reply = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
            g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"));
        if (!reply)
            return {};
        const gchar *path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        const QString text = QString::fromUtf8(path);
        g_variant_unref(reply);
        return text == u"/" ? QString() : text;
    }

    QList<Keyring> keyrings() const
    {
        QList<Keyring> found;
        GVariant *paths = property("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Collections");
        if (!paths)
            return found;
        if (g_variant_is_of_type(paths, G_VARIANT_TYPE("ao"))) {
            GVariantIter iter;
            g_variant_iter_init(&iter, paths);
            const gchar *path = nullptr;
            while (g_variant_iter_next(&iter, "&o", &path))
                found.append(keyring(QString::fromUtf8(path)));
        }
        g_variant_unref(paths);
        return found;
    }

    Keyring keyring(const QString &path) const
    {
        Keyring ring { path, {}, false };
        const QByteArray objectPath = path.toUtf8();
        if (GVariant *locked = property(objectPath.constData(), "org.freedesktop.Secret.Collection", "Locked")) {
            ring.locked = g_variant_is_of_type(locked, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(locked);
            g_variant_unref(locked);
        }
        if (GVariant *label = property(objectPath.constData(), "org.freedesktop.Secret.Collection", "Label")) {
            if (g_variant_is_of_type(label, G_VARIANT_TYPE_STRING))
                ring.label = QString::fromUtf8(g_variant_get_string(label, nullptr));
            g_variant_unref(label);
        }
        if (ring.label.isEmpty())
            ring.label = nameFromPath(path);
        return ring;
    }

    struct Found
    {
        QStringList unlocked;
        QSet<QString> locked;
    };

    /// The Service's search: the items it answers open and locked. Only where no keyring is
    /// locked: KeePassXC shows its unlock dialog for a locked one and holds the call meanwhile.
    Found searchService(const QMap<QByteArray, QByteArray> &attributes) const
    {
        Found found;
        GVariant *reply = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
            g_variant_new("(@a{ss})", attributeTable(attributes)), G_VARIANT_TYPE("(aoao)"));
        if (!reply)
            return found;
        GVariantIter *unlockedPaths = nullptr;
        GVariantIter *lockedPaths = nullptr;
        g_variant_get(reply, "(aoao)", &unlockedPaths, &lockedPaths);
        const gchar *path = nullptr;
        while (g_variant_iter_next(unlockedPaths, "&o", &path))
            found.unlocked.append(QString::fromUtf8(path));
        while (g_variant_iter_next(lockedPaths, "&o", &path))
            found.locked.insert(QString::fromUtf8(path));
        g_variant_iter_free(unlockedPaths);
        g_variant_iter_free(lockedPaths);
        g_variant_unref(reply);
        return found;
    }

    /// One open keyring's search, which no store answers with a dialog.
    QStringList searchKeyring(const QString &keyring, const QMap<QByteArray, QByteArray> &attributes) const
    {
        QStringList found;
        const QByteArray objectPath = keyring.toUtf8();
        GVariant *reply = call(objectPath.constData(), "org.freedesktop.Secret.Collection", "SearchItems",
            g_variant_new("(@a{ss})", attributeTable(attributes)), G_VARIANT_TYPE("(ao)"));
        if (!reply)
            return found;
        GVariantIter *paths = nullptr;
        g_variant_get(reply, "(ao)", &paths);
        const gchar *path = nullptr;
        while (g_variant_iter_next(paths, "&o", &path))
            found.append(QString::fromUtf8(path));
        g_variant_iter_free(paths);
        g_variant_unref(reply);
        return found;
    }

    /// What `attributes` find in the keyrings as they are now, without a dialog: the Service's
    /// search when none is locked, otherwise each open keyring's own, whose answer does not tell
    /// the items it has not granted (KeePassXC) from the others: each item's Locked property does.
    Found search(const QList<Keyring> &keyrings, const QMap<QByteArray, QByteArray> &attributes) const
    {
        if (std::none_of(keyrings.begin(), keyrings.end(), [](const Keyring &ring) { return ring.locked; }))
            return searchService(attributes);
        Found found;
        for (const Keyring &ring : keyrings) {
            if (ring.locked)
                continue;
            for (const QString &item : searchKeyring(ring.path, attributes)) {
                if (itemLocked(item))
                    found.locked.insert(item);
                else
                    found.unlocked.append(item);
            }
        }
        return found;
    }

    bool itemLocked(const QString &item) const
    {
        const QByteArray objectPath = item.toUtf8();
        GVariant *locked = property(objectPath.constData(), "org.freedesktop.Secret.Item", "Locked");
        if (!locked)
            return false;
        const bool answer = g_variant_is_of_type(locked, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(locked);
        g_variant_unref(locked);
        return answer;
    }

    enum class Prompted
    {
        /// The store unlocked what it could, with or without a prompt.
        completed,
        /// The user dismissed the prompt.
        dismissed,
        /// The store dismissed the prompt itself, showing nothing: it keeps a refusal.
        refusedUnseen,
        /// The prompt got no answer before the request's time was up and was dismissed.
        unanswered,
    };

    bool expired() const { return m_expiry && m_expiry->load(); }

    /// Asks the Service to unlock `targets` and, when it answers with a prompt, shows the prompt
    /// and waits for its Completed until the request's time is up; a prompt left without an
    /// answer is then dismissed. Runs the thread's default context meanwhile (the worker's own).
    /// False, with `error` set, when the call failed or the request was cancelled.
    bool unlock(const QStringList &targets, Prompted &outcome, GError **error) const
    {
        outcome = Prompted::completed;
        if (expired()) {
            outcome = Prompted::unanswered;
            return true;
        }
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
        for (const QString &target : targets) {
            const QByteArray path = target.toUtf8();
            g_variant_builder_add(&paths, "o", path.constData());
        }
        GVariant *reply = g_dbus_connection_call_sync(m_bus, m_name, "/org/freedesktop/secrets",
            "org.freedesktop.Secret.Service", "Unlock", g_variant_new("(ao)", &paths), G_VARIANT_TYPE("(aoo)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, m_cancellable, error);
        if (!reply)
            return false;
        GVariant *promptPath = g_variant_get_child_value(reply, 1);
        const QByteArray prompt(g_variant_get_string(promptPath, nullptr));
        g_variant_unref(promptPath);
        g_variant_unref(reply);
        if (prompt == "/")
            return true;

        struct Waiting
        {
            bool completed = false;
            bool dismissed = false;
        };
        // Freed when the subscription goes: a signal already queued may still look for it.
        auto *waiting = new Waiting;
        GDBusSignalCallback onCompleted = [](GDBusConnection *, const gchar *, const gchar *, const gchar *,
                                              const gchar *, GVariant *parameters, gpointer data) {
            auto *state = static_cast<Waiting *>(data);
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)")))
                return;
            gboolean dismissed = FALSE;
            GVariant *result = nullptr;
            g_variant_get(parameters, "(bv)", &dismissed, &result);
            g_variant_unref(result);
            state->completed = true;
            state->dismissed = dismissed;
        };
        // Subscribed before the prompt shows: the store may complete it at once.
        const guint subscription = g_dbus_connection_signal_subscribe(m_bus, nullptr, "org.freedesktop.Secret.Prompt",
            "Completed", prompt.constData(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onCompleted, waiting,
            [](gpointer data) { delete static_cast<Waiting *>(data); });
        const auto shownAt = std::chrono::steady_clock::now();
        GVariant *shown = g_dbus_connection_call_sync(m_bus, m_name, prompt.constData(), "org.freedesktop.Secret.Prompt",
            "Prompt", g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, m_cancellable, error);
        if (!shown) {
            g_dbus_connection_signal_unsubscribe(m_bus, subscription);
            return false;
        }
        g_variant_unref(shown);

        GMainContext *context = g_main_context_get_thread_default();
        // Wakes the wait when the request is cancelled (the worker stops); its expiry wakes the
        // context itself.
        GSource *stopping = g_cancellable_source_new(m_cancellable);
        g_source_set_callback(stopping, G_SOURCE_FUNC(+[](GCancellable *, gpointer) -> gboolean { return G_SOURCE_CONTINUE; }),
            nullptr, nullptr);
        g_source_attach(stopping, context);
        while (!waiting->completed && !expired() && !g_cancellable_is_cancelled(m_cancellable))
            g_main_context_iteration(context, TRUE);
        const auto answeredAfter = std::chrono::steady_clock::now() - shownAt;
        g_source_destroy(stopping);
        g_source_unref(stopping);
        const bool completed = waiting->completed;
        const bool dismissed = waiting->dismissed;
        g_dbus_connection_signal_unsubscribe(m_bus, subscription);
        if (completed) {
            // KeePassXC answers a request its user told it to refuse for good ("Deny All & Future")
            // at once and shows nothing: such a refusal is not asked for again.
            outcome = !dismissed                                    ? Prompted::completed
                : answeredAfter < SecretServiceWorker::kUnseenAnswer ? Prompted::refusedUnseen
                                                                    : Prompted::dismissed;
            return true;
        }
        // Closes the store's dialog where it still shows one; a store that does not answer this
        // either is not waited for.
        GVariant *closed = g_dbus_connection_call_sync(m_bus, m_name, prompt.constData(),
            "org.freedesktop.Secret.Prompt", "Dismiss", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            kDismissWaitMs, nullptr, nullptr);
        if (closed)
            g_variant_unref(closed);
        if (g_cancellable_set_error_if_cancelled(m_cancellable, error))
            return false;
        outcome = Prompted::unanswered;
        return true;
    }

    /// An item's collection: its path's parent, as the Secret Service lays them out.
    static QString collectionOf(const QString &itemPath) { return itemPath.left(itemPath.lastIndexOf(u'/')); }

    /// Whether KWallet holds `wallet` open. A wallet opened before this program asked (by a login,
    /// or in a wallet manager) is still called locked by its Secret Service, and no signal comes
    /// later; any other store has no such object and answers false.
    bool walletIsOpen(const QString &wallet) const
    {
        const QByteArray name = wallet.toUtf8();
        GVariant *reply = call("/modules/kwalletd5", "org.kde.KWallet", "isOpen", g_variant_new("(s)", name.constData()),
            G_VARIANT_TYPE("(b)"));
        if (!reply)
            return false;
        gboolean open = FALSE;
        g_variant_get(reply, "(b)", &open);
        g_variant_unref(reply);
        return open;
    }
private:
    static GVariant *attributeTable(const QMap<QByteArray, QByteArray> &attributes)
    {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
        for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
            g_variant_builder_add(&builder, "{ss}", it.key().constData(), it.value().constData());
        return g_variant_builder_end(&builder);
    }

    /// The last part of an object path with D-Bus's "_XX" escapes undone ("Default_20keyring").
    static QString nameFromPath(const QString &path)
    {
        const QString last = path.mid(path.lastIndexOf(u'/') + 1);
        QByteArray name;
        for (qsizetype i = 0; i < last.size(); ++i) {
            bool ok = false;
            const int code = i + 2 < last.size() && last.at(i) == u'_' ? last.mid(i + 1, 2).toInt(&ok, 16) : 0;
            if (ok && code > 0) {
                name.append(char(code));
                i += 2;
            } else {
                name.append(last.at(i).toLatin1());
            }
        }
        return QString::fromUtf8(name);
    }

    GVariant *property(const char *path, const char *interface, const char *name) const
    {
        GVariant *reply = call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
            G_VARIANT_TYPE("(v)"));
        if (!reply)
            return nullptr;
        GVariant *value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    GVariant *call(const char *path, const char *interface, const char *method, GVariant *parameters,
        const GVariantType *replyType) const
    {
        // A store that answers none of this (or not yet) is read as libsecret reads it; one that
        // has left the bus is remembered, so that it is not read as an empty open keyring.
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(m_bus, m_name, path, interface, method, parameters, replyType,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, m_cancellable, &error);
        if (error) {
            if (!m_gone && isGone(error))
                m_gone = error;
            else
                g_error_free(error);
        }
        return reply;
    }

    GDBusConnection *m_bus;
    const char *m_name;
    GCancellable *m_cancellable;
    const std::atomic<bool> *m_expiry;
    mutable GError *m_gone = nullptr;
};

} // namespace

struct SecretRequest::Private
{
    GCancellable *cancellable = g_cancellable_new();
    std::atomic<bool> expired { false };
    // The worker's context while the request runs there, woken by an expiry.
    std::mutex running;
    GMainContext *context = nullptr;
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

void SecretRequest::expire()
{
    d->expired = true;
    std::lock_guard lock(d->running);
    if (d->context)
        g_main_context_wakeup(d->context);
}

struct SecretRequestAccess
{
    static GCancellable *cancellable(SecretRequest &request) { return request.d->cancellable; }
    static const std::atomic<bool> *expiry(SecretRequest &request) { return &request.d->expired; }
    static void runOn(SecretRequest &request, GMainContext *context)
    {
        std::lock_guard lock(request.d->running);
        request.d->context = context;
    }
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
    // Who owned the service's bus name when the session was opened.
    QByteArray owner;
    // Whether the last connect() opened a new session rather than keeping one.
    bool openedNow = false;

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
        owner.clear();
        drain();
    }

    bool connect(GCancellable *cancellable, GError **error)
    {
        drain();
        openedNow = false;
        if (service && !g_dbus_connection_is_closed(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)))
            && currentOwner() == owner && !owner.isEmpty())
            return true;
        disconnect();
        openedNow = true;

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
        // kwalletd5 refuses a session whose Diffie-Hellman key is shorter than 128 bytes, and
        // libsecret sends one byte less for one key in 256 (it drops a leading zero): each opening
        // makes a new key, so a refused session is asked for again.
        for (int attempt = 1;; ++attempt) {
            opening = {};
            // Our own service object, not libsecret's process-wide one: it lives and dies on this thread.
            g_main_context_push_thread_default(mainContext);
            secret_service_open(
                SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, onOpened, &opening);
            while (!opening.done)
                g_main_context_iteration(mainContext, TRUE);
            g_main_context_pop_thread_default(mainContext);
            if (opening.service || attempt == kSessionOpenings
                || !g_error_matches(opening.error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS))
                break;
            g_clear_error(&opening.error);
        }

        if (!opening.service) {
            if (opening.error)
                g_propagate_error(error, opening.error);
            else
                g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "no Secret Service session could be opened");
            return false;
        }
        service = opening.service;
        owner = currentOwner();
        // A session bus that goes away must not end the whole program.
        g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), FALSE);
        // A store started again (KeePassXC) announces its collections with CollectionCreated to a
        // proxy that dropped the properties of the one before, and libsecret's own handler of that
        // signal reads the dropped "Collections" and crashes. Nothing here reads libsecret's copy
        // (the store's state is asked for each time): such a signal stops before that handler.
        g_signal_connect(service, "g-signal",
            G_CALLBACK(+[](GDBusProxy *proxy, const gchar *, const gchar *signal, GVariant *, gpointer) {
                if (g_strcmp0(signal, "CollectionCreated") != 0 && g_strcmp0(signal, "CollectionDeleted") != 0)
                    return;
                GVariant *known = g_dbus_proxy_get_cached_property(proxy, "Collections");
                if (known)
                    g_variant_unref(known);
                else
                    g_signal_stop_emission_by_name(proxy, "g-signal");
            }),
            nullptr);
        return true;
    }

    /// The bus name's owner as the service's proxy last saw it (it follows NameOwnerChanged).
    QByteArray currentOwner() const
    {
        if (!service)
            return {};
        gchar *name = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service));
        QByteArray text(name);
        g_free(name);
        return text;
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
        SecretRequestAccess::runOn(request, shared.mainContext);
        bool keptSession = !shared.openedNow;
        g_main_context_push_thread_default(shared.mainContext);
        job(shared.service, cancellable, request, &failure.error);
        // The keyring may have been restarted behind the open bus connection and no longer know
        // the session: once more on a new one. A session the service forgot as it opened it is
        // asked for again as often as a refused one.
        for (int opening = 1; failure.error && !shared.stopped; ++opening) {
            const bool stale = keptSession && mayBeStale(failure.error);
            if (!stale && !(sessionForgotten(failure.error) && opening < kSessionOpenings))
                break;
            keptSession = false;
            g_clear_error(&failure.error);
            request.error.reset();
            shared.disconnect();
            g_main_context_pop_thread_default(shared.mainContext);
            const bool connected = shared.connect(cancellable, &failure.error);
            g_main_context_push_thread_default(shared.mainContext);
            if (!connected)
                break;
            job(shared.service, cancellable, request, &failure.error);
        }
        g_main_context_pop_thread_default(shared.mainContext);
        SecretRequestAccess::runOn(request, nullptr);
        request.newSession = shared.openedNow;
        if (failure.error) {
            request.error = mapError(failure.error, request.lockedKeyring);
            // Drop the service so the next request reaches a restarted keyring afresh.
            shared.disconnect();
        } else if (request.unservedItems > 0) {
            // kwalletd5 may serve no secret again to a session opened before its wallet was
            // closed and opened (seen for 15 s and more, while a new session was served at once):
            // the read after one that went unserved opens a new session.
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

namespace {

/// Which keyring explains items we cannot read: an open one holding items of ours that stayed
/// locked (their secrets were not granted: the user can act on what we know is there), then a
/// locked one, the default first, then one holding locked items of ours, then any other (KeePassXC
/// shows nothing of a locked one). Answers the chosen keyring's path.
QString noteLockedKeyring(SecretRequest &request, const QList<Probe::Keyring> &keyrings, const QString &defaultPath,
    const QSet<QString> &holders)
{
    request.lockedKeyring.reset();
    request.lockedKeyringPath.clear();
    request.keyringPaths.clear();
    request.lockedPaths.clear();
    request.ungrantedKeyrings.clear();
    request.defaultLocked = false;
    request.accessDenied = false;
    const Probe::Keyring *chosen = nullptr;
    int chosenRank = 4;
    for (const Probe::Keyring &ring : keyrings) {
        request.keyringPaths.insert(ring.path);
        if (ring.locked)
            request.lockedPaths.insert(ring.path);
        else if (holders.contains(ring.path))
            request.ungrantedKeyrings.insert(ring.path);
        const int rank = !ring.locked ? (holders.contains(ring.path) ? 0 : 4)
            : ring.path == defaultPath ? 1
            : holders.contains(ring.path) ? 2
                                          : 3;
        if (ring.locked && ring.path == defaultPath)
            request.defaultLocked = true;
        if (rank < chosenRank) {
            chosen = &ring;
            chosenRank = rank;
        }
    }
    request.accessDenied = chosenRank == 0;
    if (!chosen)
        return {};
    request.lockedKeyring = chosen->label;
    request.lockedKeyringPath = chosen->path;
    return chosen->path;
}

QMap<QByteArray, QByteArray> schemaOnly()
{
    return { { "xdg:schema", QByteArray(itemSchema().name) } };
}

QSet<QString> collectionsOf(const QSet<QString> &items)
{
    QSet<QString> collections;
    for (const QString &item : items)
        collections.insert(Probe::collectionOf(item));
    return collections;
}

/// The locked keyrings, the default one (where new items go) first.
QStringList lockedKeyrings(const QList<Probe::Keyring> &keyrings, const QString &defaultPath)
{
    QStringList locked;
    for (const Probe::Keyring &ring : keyrings) {
        if (!ring.locked)
            continue;
        if (ring.path == defaultPath)
            locked.prepend(ring.path);
        else
            locked.append(ring.path);
    }
    return locked;
}

/// Whether `name` can be passed on as the C string libsecret takes: one with a NUL would be cut
/// short there and name another item.
bool passesWhole(const QString &name)
{
    return !name.contains(QChar(u'\0'));
}

} // namespace

std::shared_ptr<SecretRequest> SecretServiceWorker::searchAll(
    Asking asking, const QSet<QString> &answered, std::function<void()> granted)
{
    return post(m_shared, [asking, answered, granted](SecretService *service, GCancellable *cancellable, SecretRequest &request, GError **error) {
        request.items.clear();
        request.lockedItems = 0;
        request.unlockRefused = false;
        request.accessRefused = false;
        request.promptUnanswered = false;
        request.unansweredKeyring.reset();
        request.accessAskedIn.clear();
        request.accessUnanswered.clear();
        request.refusedUnseen.clear();
        const Probe probe(service, cancellable, SecretRequestAccess::expiry(request));
        QList<Probe::Keyring> keyrings = probe.keyrings();
        const QString defaultPath = probe.defaultKeyring();
        // Named now, so a store that stops answering while it shows a dialog is named too.
        noteLockedKeyring(request, keyrings, defaultPath, {});
        if (probe.lost(error))
            return;

        // One prompt per keyring: KeePassXC shows one dialog for several keyrings and never
        // completes that prompt. A failed unlock leaves what it asked for locked, which the read
        // after it finds; only a cancelled request ends here.
        Probe::Prompted outcome = Probe::Prompted::completed;
        const auto ask = [&](const QStringList &targets) {
            outcome = Probe::Prompted::completed;
            GError *unlockError = nullptr;
            if (!probe.unlock(targets, outcome, &unlockError)) {
                if (g_cancellable_is_cancelled(cancellable)) {
                    g_propagate_error(error, unlockError);
                    return false;
                }
                g_clear_error(&unlockError);
                return true;
            }
            if (outcome == Probe::Prompted::unanswered) {
                request.promptUnanswered = true;
                // The keyring whose dialog was left: the ones after it were not asked at all.
                if (!request.unansweredKeyring)
                    request.unansweredKeyring = probe.keyring(targets.first()).label;
            }
            return true;
        };

        {
            // Only KWallet tells of a wallet opened, and it answers a search at once.
            std::optional<QSet<QString>> lockedItems;
            bool asked = false;
            for (const Probe::Keyring &ring : std::as_const(keyrings)) {
                if (!ring.locked || !probe.walletIsOpen(ring.label))
                    continue;
                if (!lockedItems)
                    lockedItems = probe.searchService(schemaOnly()).locked;
                QStringList targets { ring.path };
                for (const QString &item : std::as_const(*lockedItems)) {
                    if (Probe::collectionOf(item) == ring.path)
                        targets.append(item);
                }
                if (!ask(targets))
                    return;
                asked = true;
            }
            if (asked)
                keyrings = probe.keyrings();
        }

        Probe::Found found = probe.search(keyrings, schemaOnly());
        if (probe.lost(error))
            return;
        // The keyrings whose Access Request was answered: not asked again by this request.
        QSet<QString> settled = answered;
        // The items an open keyring holds but has not granted, and that keyring, as KeePassXC asks
        // for them in its Access Request (it answers an open keyring's unlock with nothing).
        const auto askForAccess = [&](const std::optional<QStringList> &only) {
            QMap<QString, QStringList> byKeyring;
            for (const QString &item : std::as_const(found.locked)) {
                const QString keyring = Probe::collectionOf(item);
                if (!settled.contains(keyring) && (!only || only->contains(keyring)))
                    byKeyring[keyring].append(item);
            }
            if (byKeyring.isEmpty())
                return true;
            for (auto it = byKeyring.constBegin(); it != byKeyring.constEnd(); ++it) {
                if (!ask(QStringList { it.key() } + it.value()))
                    return false;
                request.accessAskedIn.insert(it.key());
                if (outcome == Probe::Prompted::unanswered)
                    request.accessUnanswered.insert(it.key());
                if (outcome == Probe::Prompted::refusedUnseen)
                    request.refusedUnseen.insert(it.key());
                // No store signals a grant: what it granted is read now, not after the dialogs to come.
                if (outcome == Probe::Prompted::completed && granted)
                    granted();
            }
            keyrings = probe.keyrings();
            const QSet<QString> askedFor = found.locked;
            found = probe.search(keyrings, schemaOnly());
            const QSet<QString> refused = collectionsOf(QSet<QString>(found.locked).intersect(askedFor));
            request.accessRefused = std::any_of(refused.begin(), refused.end(), [&](const QString &keyring) {
                return request.accessAskedIn.contains(keyring) && !request.accessUnanswered.contains(keyring);
            });
            settled.unite(request.accessAskedIn);
            return true;
        };
        if ((asking == Asking::access || asking == Asking::everything) && !askForAccess(std::nullopt))
            return;
        if (asking == Asking::everything || asking == Asking::keyrings) {
            const QStringList targets = lockedKeyrings(keyrings, defaultPath);
            for (const QString &target : targets) {
                if (!ask({ target }))
                    return;
                if (probe.keyring(target).locked)
                    continue;
                // What the keyring just opened holds but has not granted, asked for while its
                // user is at it.
                keyrings = probe.keyrings();
                found = probe.search(keyrings, schemaOnly());
                if (!askForAccess(QStringList { target }))
                    return;
            }
            if (!targets.isEmpty()) {
                keyrings = probe.keyrings();
                const QStringList stillLocked = lockedKeyrings(keyrings, defaultPath);
                request.unlockRefused = std::any_of(targets.begin(), targets.end(),
                    [&](const QString &target) { return stillLocked.contains(target); });
                found = probe.search(keyrings, schemaOnly());
            }
        }
        if (probe.lost(error))
            return;

        // Each item on its own: libsecret's search fails whole when one item it found is
        // removed by another program before it is read, and that item is only left out here.
        GList *items = nullptr;
        for (const QString &path : std::as_const(found.unlocked)) {
            GError *itemError = nullptr;
            const QByteArray objectPath = path.toUtf8();
            SecretItem *item = secret_item_new_for_dbus_path_sync(
                service, objectPath.constData(), SECRET_ITEM_NONE, cancellable, &itemError);
            if (item) {
                items = g_list_prepend(items, item);
            } else if (itemError && !itemVanished(itemError)) {
                g_propagate_error(error, itemError);
                break;
            } else {
                g_clear_error(&itemError);
            }
        }
        items = g_list_reverse(items);
        // Only the items the store answered open: asking for a locked one's secret may show a dialog.
        GList *open = nullptr;
        for (GList *entry = items; entry; entry = entry->next) {
            SecretItem *item = SECRET_ITEM(entry->data);
            if (secret_item_get_locked(item))
                found.locked.insert(QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))));
            else
                open = g_list_prepend(open, item);
        }
        open = g_list_reverse(open);
        if (!*error && open)
            secret_item_load_secrets_sync(open, cancellable, error);
        if (*error) {
            g_list_free(open);
            g_list_free_full(items, g_object_unref);
            return;
        }
        for (GList *entry = open; entry; entry = entry->next) {
            SecretItem *item = SECRET_ITEM(entry->data);
            // Without its secret in an open keyring: removed before the secret was read, or not
            // yet served by a wallet just opened. A read after it tells which.
            SecretValue *value = secret_item_get_secret(item);
            if (!value) {
                ++request.unservedItems;
                continue;
            }
            GHashTable *itemAttributes = secret_item_get_attributes(item);
            const auto *itemService = static_cast<const char *>(g_hash_table_lookup(itemAttributes, kServiceAttribute));
            const auto *account = static_cast<const char *>(g_hash_table_lookup(itemAttributes, kAccountAttribute));
            if (itemService && account) {
                gsize length = 0;
                const gchar *bytes = secret_value_get(value, &length);
                request.items.append(
                    { QString::fromUtf8(itemService), QString::fromUtf8(account), QByteArray(bytes, qsizetype(length)) });
            }
            g_hash_table_unref(itemAttributes);
            secret_value_unref(value);
        }
        g_list_free(open);
        g_list_free_full(items, g_object_unref);
        request.lockedItems = int(found.locked.size());
        // The states as they are after the search: a store may have been unlocked meanwhile.
        const QString named
            = noteLockedKeyring(request, probe.keyrings(), probe.defaultKeyring(), collectionsOf(found.locked));
        // Refused for the keyring now named: what it holds of ours is what the user can grant.
        request.accessRefused = request.accessDenied && request.accessAskedIn.contains(named)
            && !request.accessUnanswered.contains(named);
        probe.lost(error);
    });
}

std::shared_ptr<SecretRequest> SecretServiceWorker::store(
    const QString &service, const QString &account, const QString &label, const QByteArray &value)
{
    return post(m_shared,
        [service, account, label, value](
            SecretService *secretService, GCancellable *cancellable, SecretRequest &request, GError **error) {
            if (!passesWhole(service) || !passesWhole(account)) {
                request.error = KeychainError::failed(
                    QStringLiteral("the item's service or account holds a NUL character, which no keyring can store"));
                return;
            }
            Attributes attributes(service, account);
            SecretValue *secret = secret_value_new(value.constData(), gssize(value.size()), "text/plain");
            // No collection: the Secret Service's default one ("login" in GNOME Keyring).
            const bool stored = secret_service_store_sync(secretService, &itemSchema(), attributes.table, nullptr,
                label.toUtf8().constData(), secret, cancellable, error);
            secret_value_unref(secret);
            if (stored || !*error || g_cancellable_is_cancelled(cancellable))
                return;
            const Probe probe(secretService, cancellable);
            const QString defaultPath = probe.defaultKeyring();
            if (defaultPath.isEmpty()) {
                // The store asked to create a first keyring and none came of it.
                request.error = KeychainError::noKeyring(QString::fromUtf8((*error)->message));
                g_clear_error(error);
                return;
            }
            const Probe::Keyring ring = probe.keyring(defaultPath);
            if (ring.locked)
                request.lockedKeyring = ring.label;
        });
}

std::shared_ptr<SecretRequest> SecretServiceWorker::clear(const QString &service, const std::optional<QString> &account)
{
    return post(m_shared,
        [service, account](
            SecretService *secretService, GCancellable *cancellable, SecretRequest &request, GError **error) {
            // No keyring holds an item by such a name, and cut short it would name another.
            if (!passesWhole(service) || (account && !passesWhole(*account)))
                return;
            // What a locked keyring holds is neither found nor removed: a removal is only done
            // when no keyring that may hold one of the items is locked. Its state is read, not
            // searched: KeePassXC answers a search with its unlock dialog.
            const Probe probe(secretService, cancellable);
            const QList<Probe::Keyring> keyrings = probe.keyrings();
            noteLockedKeyring(request, keyrings, probe.defaultKeyring(), {});
            if (probe.lost(error))
                return;
            if (request.lockedKeyring) {
                g_set_error(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "a keyring that may hold the items is locked");
                return;
            }
            Attributes attributes(service, account);
            request.removedAny
                = secret_service_clear_sync(secretService, &itemSchema(), attributes.table, cancellable, error);
            if (*error)
                return;
            QMap<QByteArray, QByteArray> wanted { { kServiceAttribute, service.toUtf8() } };
            if (account)
                wanted.insert(kAccountAttribute, account->toUtf8());
            const Probe::Found left = probe.search(probe.keyrings(), wanted);
            noteLockedKeyring(request, probe.keyrings(), probe.defaultKeyring(), collectionsOf(left.locked));
            if (probe.lost(error))
                return;
            if (!left.locked.isEmpty() || (request.lockedKeyring && !request.accessDenied)) {
                g_set_error(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "%d items of the service stayed locked",
                    int(left.locked.size()));
            }
        });
}

QString SecretServiceWorker::schemaName()
{
    return QString::fromUtf8(itemSchema().name);
}

} // namespace tunestead
