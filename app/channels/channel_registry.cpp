/*
 * Supplies the parts of the registry that need no instance cache: its errors, the identifiers of
 * new instances, the deletion of an instance's rows, the live wiring and the value used in tests.
 * The live value gathers its collaborators into an environment and hands that to `makeLive`, which
 * builds the closures around one shared state. Row deletion and identifier drawing reach those
 * closures as functions in the environment, so a different environment can replace either without
 * touching the registry logic.
 */
#include "app/channels/channel_registry.h"

#include "app/persistence/database/records.h"
#include "app/persistence/database/track_database.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/unimplemented.h"
#include "kit/settings/settings.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace tunestead {

// Leaves the payload and `m_what` empty. Each factory below sets its payload first and renders the
// text second, because `description()` dereferences the optional that belongs to the case.
ChannelRegistryError::ChannelRegistryError(Case errorCase)
    : m_case(errorCase)
{
}

ChannelRegistryError ChannelRegistryError::singletonAlreadyExists(ChannelType type)
{
    ChannelRegistryError error(Case::singletonAlreadyExists);
    error.m_type = type;
    // The text is stored in the error because `what()` hands out a pointer into it and is
    // noexcept; rendering there would return a pointer to a temporary.
    error.m_what = error.description().toUtf8();
    return error;
}

ChannelRegistryError ChannelRegistryError::instanceNotFound(ChannelInstanceID instanceID)
{
    ChannelRegistryError error(Case::instanceNotFound);
    error.m_instanceID = std::move(instanceID);
    error.m_what = error.description().toUtf8();
    return error;
}

ChannelRegistryError ChannelRegistryError::unsupportedChannelType(QString text)
{
    ChannelRegistryError error(Case::unsupportedChannelType);
    error.m_text = std::move(text);
    error.m_what = error.description().toUtf8();
    return error;
}

QString ChannelRegistryError::description() const
{
    switch (m_case) {
    case Case::singletonAlreadyExists:
        return QStringLiteral("singletonAlreadyExists(") + rawValue(*m_type) + QLatin1Char(')');
    case Case::instanceNotFound:
        return QStringLiteral("instanceNotFound(") + m_instanceID->rawValue + QLatin1Char(')');
    case Case::unsupportedChannelType:
        // Leaves the switch for the return below it, so every path through the function returns a
        // value.
        break;
    }
    return QStringLiteral("unsupportedChannelType(") + m_text + QLatin1Char(')');
}

bool ChannelRegistry::allowsSeveralInstances(ChannelType type)
{
    return type == ChannelType::lbCompatible || type == ChannelType::customRocksky;
}

ChannelInstanceID ChannelRegistry::drawInstanceID(ChannelType type)
{
    // Identifiers are written with upper-case digits ("lbCompatible:0A1B") wherever they appear.
    const QString drawn = ChannelInstanceID::generate(type).rawValue;
    // Only the part after the colon is raised, as the type's raw value is case-sensitive: for
    // "lbCompatible:0a1b" the colon is at 12, `left(13)` keeps "lbCompatible:" and `mid(13)`
    // becomes "0A1B".
    const qsizetype colon = drawn.indexOf(QLatin1Char(':'));
    return ChannelInstanceID(drawn.left(colon + 1) + drawn.mid(colon + 1).toUpper());
}

SettingKey<QStringList> ChannelRegistry::enabledChannelsSetting()
{
    // `isEnabled` looks for `rawValue(type)` in this list, so entries must be spelled exactly like
    // the raw values.
    return { QStringLiteral("enabledChannels"), { QStringLiteral("appleMusic"), QStringLiteral("files") } };
}

// The parameters are taken by value because the coroutine may suspend before it uses them, when a
// caller's references could already be gone.
QCoro::Task<void> deleteChannelInstanceRows(
    PersistenceContext context, ChannelInstanceID instanceID, bool deleteAssociatedData)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    // Captures copies, so the closure does not depend on this coroutine's frame once it is moved
    // into `write`.
    auto work = [instanceID, deleteAssociatedData](SQLite::Database &db) {
        const auto deleteWhere = [&](const char *sql) {
            SQLite::Statement statement(db, sql);
            records::bindAll(statement, { instanceID.rawValue });
            statement.exec();
        };
        deleteWhere("DELETE FROM channel_outbox WHERE channel_id = ?");
        // Without the flag the publications stay under the old identifier. A one-instance type
        // gets its raw value as identifier again when it is added anew, so those rows then match
        // the new instance.
        if (deleteAssociatedData)
            deleteWhere("DELETE FROM channel_publications WHERE channel_id = ?");
        deleteWhere("DELETE FROM channel_instances WHERE instance_id = ?");
    };
    co_await database->write(std::move(work));
}

ChannelRegistryEnvironment ChannelRegistryEnvironment::live()
{
    // Taken once here and copied into the closure, so each later deletion asks this same context
    // for the database.
    const PersistenceContext context = PersistenceContext::live();
    return {
        .persistence = dependency<ChannelInstancePersistence>(),
        .deleteInstanceRows =
            [context](ChannelInstanceID instanceID, bool deleteAssociatedData) {
                return deleteChannelInstanceRows(context, std::move(instanceID), deleteAssociatedData);
            },
        .factory = ChannelFactory::live(),
        .settings = &Settings::standard(),
        .date = DateGenerator::live(),
        .generateInstanceID = &ChannelRegistry::drawInstanceID,
    };
}

ChannelRegistry ChannelRegistry::liveValue()
{
    return makeLive(ChannelRegistryEnvironment::live());
}

namespace {
// Completes without suspending, so code under test that first waits for the registry proceeds even
// though no load has run.
QCoro::Task<void> readyAtOnce()
{
    co_return;
}
} // namespace

ChannelRegistry ChannelRegistry::testValue()
{
    return {
        .availableChannels = [] { return QList<ChannelKindPointer>(); },
        .channel = [](ChannelType) { return ChannelPointer(); },
        .isEnabled = [](ChannelType) { return false; },
        .isConfigured = [](ChannelType) { return false; },
        .loadInstances = unimplemented<QCoro::Task<void>()>(QStringLiteral("ChannelRegistry.loadInstances")),
        .waitUntilReady = readyAtOnce,
        .allInstances = [] { return QList<ChannelPointer>(); },
        .enabledInstances = [] { return QList<ChannelPointer>(); },
        .instance = [](ChannelInstanceID) { return ChannelPointer(); },
        .instancesOfType = [](ChannelType) { return QList<ChannelPointer>(); },
        .addInstance = unimplemented<QCoro::Task<ChannelInstanceID>(ChannelType, QString, TextMap)>(
            QStringLiteral("ChannelRegistry.addInstance")),
        .removeInstance
        = unimplemented<QCoro::Task<void>(ChannelInstanceID, bool)>(QStringLiteral("ChannelRegistry.removeInstance")),
        .updateInstance
        = unimplemented<QCoro::Task<void>(ChannelInstance)>(QStringLiteral("ChannelRegistry.updateInstance")),
        .allChannelInstances = [] { return QList<ChannelInstance>(); },
        .setEnabled
        = unimplemented<QCoro::Task<void>(ChannelInstanceID, bool)>(QStringLiteral("ChannelRegistry.setEnabled")),
        .regenerateAllExportFiles = unimplemented<QCoro::Task<void>()>(
            QStringLiteral("ChannelRegistry.regenerateAllExportFiles"), returnNormally),
    };
}

} // namespace tunestead
