/*
 * Checks how the channel factory picks a kind for a channel type, builds channels, and decides
 * whether a type counts as configured before an instance is loaded. The tests share an in-memory
 * keychain and in-memory settings, which `init` replaces before every test function and data row,
 * so nothing stored by one leaks into the next. A test first fills those stores, then calls
 * `factory`, which wires them into a new factory together with the fake kinds the test wants
 * installed. The table-driven checks write their rows into the same stores and compare one answer
 * per row.
 */
#include "app/channels/channel_error.h"
#include "app/channels/channel_factory.h"
#include "app/channels/fake_channels.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/channels/placeholder_channel.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

using Entries = QList<QStringList>; // {instance, key, value}

// Builds an enabled instance with sort order 0 and a fixed UTC creation time, so no test depends
// on the clock. The name derives from the identifier: "lastfm" becomes "Name of lastfm", which the
// tests compare against.
ChannelInstance record(const QString &id, ChannelType type, TextMap config = {})
{
    return { ChannelInstanceID(id), type, u"Name of "_s + id, true, std::move(config), 0,
        QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC) };
}

// A kind whose channels share one object per instance, as the Spotify token provider does.
struct TokenProvider
{
};

class SharingKind : public FakeChannelKind
{
public:
    using FakeChannelKind::FakeChannelKind;

    // Asks for the shared object under the instance's identifier, notes what it got, then lets the
    // base class build the channel. The identifier is the only key, so a changed display name or
    // configuration must still lead to the same object.
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override
    {
        providers.append(context.collaborators->obtain<TokenProvider>(
            instance.instanceID, [] { return std::make_shared<TokenProvider>(); }));
        return FakeChannelKind::makeChannel(instance, context);
    }

    // Mutable because `makeChannel` is const. The list also keeps each provider alive, so a later
    // one cannot reuse the address of an earlier one and compare equal by accident.
    mutable QList<std::shared_ptr<TokenProvider>> providers;
};

} // namespace

class ChannelFactoryTest : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<MemoryKeychainStore> m_keychain;
    std::unique_ptr<Settings> m_settings;

    // Kinds passed in are installed for their types; with the default empty list the factory has
    // to supply them all itself. The factory gets a plain pointer to the settings, so it must not
    // be used after `init` has replaced them.
    std::unique_ptr<ChannelFactory> factory(QList<ChannelKindPointer> kinds = {})
    {
        return std::make_unique<ChannelFactory>(
            std::move(kinds), ChannelFactory::Sources { m_keychain, m_settings.get(), {} });
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row.
    void init()
    {
        m_keychain = std::make_shared<MemoryKeychainStore>();
        m_settings = Settings::createInMemory();
    }

    void kindsComeInTheirFixedOrder()
    {
        const auto made = factory();
        QList<ChannelType> types;
        for (const ChannelKindPointer &kind : made->availableChannels())
            types.append(kind->channelType());
        // Comparing with `kindOrder` alone would still pass if that order itself were changed, so
        // the size and several positions are also pinned by hand.
        QCOMPARE(types, ChannelFactory::kindOrder());
        QCOMPARE(types.size(), 13);
        QCOMPARE(types.at(4), ChannelType::spotify);
        QCOMPARE(types.at(3), ChannelType::appleMusic);
        QCOMPARE(types.at(5), ChannelType::deezer);
        QCOMPARE(types.last(), ChannelType::customRocksky);
        // Two calls must hand out the very same kind object, since comparing shared pointers
        // compares addresses.
        QCOMPARE(made->availableChannels().first(), made->availableChannels().first());
    }

    void anInstalledKindServesItsType()
    {
        auto behaviour = std::make_shared<FakeChannelBehaviour>();
        auto lastfm = std::make_shared<FakeChannelKind>(ChannelType::lastfm, behaviour);
        const auto made = factory({ lastfm });
        QCOMPARE(made->kind(ChannelType::lastfm), ChannelKindPointer(lastfm));
        // A type without an installed kind is still served, by a placeholder, so `kind` gives an
        // object here and not null.
        QVERIFY(dynamic_cast<const PlaceholderChannelKind *>(made->kind(ChannelType::maloja).get()));

        const ChannelPointer channel = made->makeChannel(record(u"lastfm"_s, ChannelType::lastfm));
        const auto *fake = dynamic_cast<const FakeChannel *>(channel.get());
        QVERIFY(fake);
        // The channel's keychain must be bound to the identifier of its own instance and must use
        // the store handed to the factory, not another one.
        QCOMPARE(fake->buildContext().keychain.instanceID().rawValue, u"lastfm"_s);
        QCOMPARE(fake->buildContext().keychain.store(), std::shared_ptr<KeychainStore>(m_keychain));
        QCOMPARE(channel->displayName(), u"Name of lastfm"_s);
    }

    void placeholdersAreNeverConfigured()
    {
        const auto made = factory();
        const TextMap config { { u"autoPublish"_s, u"true"_s } };
        const ChannelPointer appleMusic = made->makeChannel(record(u"appleMusic"_s, ChannelType::appleMusic, config));
        // Same configuration as the Apple Music channel above, but this placeholder keeps it.
        // Having a configuration still does not make it configured, which the checks below show
        // for both the channel and its kind.
        const ChannelPointer files = made->makeChannel(record(u"files"_s, ChannelType::files, config));

        QCOMPARE(appleMusic->channelType(), ChannelType::appleMusic);
        QCOMPARE(appleMusic->config(), TextMap()); // Apple Music keeps no configuration
        QCOMPARE(files->config(), config);
        QVERIFY(!files->isConfigured());
        QVERIFY(!made->kind(ChannelType::files)->isTypeConfigured());

        // A write waits for the build that brings the type instead of using up its attempts.
        std::exception_ptr failure;
        // The exception is carried out of the handler and checked afterwards. If the write
        // returned normally, `failure` would stay null and the first check below would fail.
        try {
            waitForTask(files->write({}));
        } catch (...) {
            failure = std::current_exception();
        }
        QVERIFY(failure);
        QVERIFY(isTransientFailure(failure));
        // Unlike the write, this has to finish quietly; an exception would leave the test function
        // and fail it.
        waitForTask(files->updateNowPlaying({}));
    }

    void compatibleServerNameFollowsTheSetting_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<QString>("name");
        // An invalid variant marks the row in which the setting is never written at all, as
        // opposed to being written with blank text.
        QTest::newRow("unset") << QVariant() << u"ListenBrainz-compatible"_s;
        QTest::newRow("spaces only") << QVariant(u"  \n"_s) << u"ListenBrainz-compatible"_s;
        QTest::newRow("named") << QVariant(u"My Koito"_s) << u"My Koito"_s;
    }

    void compatibleServerNameFollowsTheSetting()
    {
        QFETCH(QVariant, setting);
        QFETCH(QString, name);
        // Skipping the write keeps the setting truly absent for the "unset" row.
        if (setting.isValid())
            m_settings->setRawValue(LegacyChannelSettings::lbCompatible1DisplayName().name, setting);
        QCOMPARE(factory()->kind(ChannelType::lbCompatible)->defaultDisplayName(), name);
        // The stored name belongs to the compatible server alone, so another kind keeps its own
        // name in all three rows.
        QCOMPARE(factory()->kind(ChannelType::files)->defaultDisplayName(), u"Files"_s);
    }

    // Each row lists keychain entries and raw settings to store, then the expected answer. Rows
    // that differ by one entry or setting show exactly which piece turns the answer from false to
    // true.
    void typeChecksBeforeInstancesLoad_data()
    {
        QTest::addColumn<ChannelType>("type");
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<bool>("configured");

        QTest::newRow("Apple Music always") << ChannelType::appleMusic << Entries() << QVariantMap() << true;
        QTest::newRow("Deezer always") << ChannelType::deezer << Entries() << QVariantMap() << true;
        // The token is there on purpose: the answer stays false even with a credential stored.
        QTest::newRow("custom Rocksky never")
            << ChannelType::customRocksky << Entries { { u"customRocksky"_s, u"userToken"_s, u"t"_s } } << QVariantMap()
            << false;
        QTest::newRow("Last.fm without session") << ChannelType::lastfm << Entries() << QVariantMap() << false;
        QTest::newRow("Last.fm with session")
            << ChannelType::lastfm << Entries { { u"lastfm"_s, u"sessionKey"_s, u"s"_s } } << QVariantMap() << true;
        // The entry is stored under the service of "lastfm:0001", so the check, which concerns the
        // plain "lastfm" identifier, must not find it.
        QTest::newRow("Last.fm session of another instance")
            << ChannelType::lastfm << Entries { { u"lastfm:0001"_s, u"sessionKey"_s, u"s"_s } } << QVariantMap()
            << false;
        QTest::newRow("ListenBrainz") << ChannelType::listenbrainz
                                      << Entries { { u"listenbrainz"_s, u"userToken"_s, u"t"_s } } << QVariantMap()
                                      << true;
        // A token alone is not enough here; the next row adds the address setting and flips the
        // answer.
        QTest::newRow("compatible server without address")
            << ChannelType::lbCompatible << Entries { { u"lbCompatible"_s, u"userToken"_s, u"t"_s } } << QVariantMap()
            << false;
        QTest::newRow("compatible server")
            << ChannelType::lbCompatible << Entries { { u"lbCompatible"_s, u"userToken"_s, u"t"_s } }
            << QVariantMap { { LegacyChannelSettings::lbCompatible1BaseURL().name, u"https://lb.example.org"_s } }
            << true;
        // Text of nothing but spaces counts as no bookmark.
        QTest::newRow("Files with blank bookmark")
            << ChannelType::files << Entries()
            << QVariantMap { { LegacyChannelSettings::filesExportFolderBookmark().name, u"   "_s } } << false;
        QTest::newRow("Files with bookmark")
            << ChannelType::files << Entries()
            << QVariantMap { { LegacyChannelSettings::filesExportFolderBookmark().name, u"L2hvbWU="_s } } << true;
        QTest::newRow("Shortcuts with manual workflow")
            << ChannelType::shortcuts << Entries()
            << QVariantMap { { LegacyChannelSettings::shortcutsManualWorkflow().name, u"Log it"_s } } << true;
        // Needs both the token and the server address, as the next row shows.
        QTest::newRow("Mastodon with token only")
            << ChannelType::activitypub << Entries { { u"activitypub"_s, u"accessToken"_s, u"t"_s } } << QVariantMap()
            << false;
        QTest::newRow("Mastodon signed in")
            << ChannelType::activitypub
            << Entries { { u"activitypub"_s, u"accessToken"_s, u"t"_s }, { u"activitypub"_s, u"serverURL"_s, u"u"_s } }
            << QVariantMap() << true;
        QTest::newRow("Bluesky with token only")
            << ChannelType::bluesky << Entries { { u"bluesky"_s, u"accessToken"_s, u"t"_s } } << QVariantMap() << false;
        QTest::newRow("Bluesky signed in")
            << ChannelType::bluesky
            << Entries { { u"bluesky"_s, u"accessToken"_s, u"t"_s }, { u"bluesky"_s, u"handle"_s, u"me"_s } }
            << QVariantMap() << true;
        QTest::newRow("Rocksky") << ChannelType::rocksky << Entries { { u"rocksky"_s, u"userToken"_s, u"t"_s } }
                                 << QVariantMap() << true;
        QTest::newRow("Maloja") << ChannelType::maloja << Entries { { u"maloja"_s, u"apiKey"_s, u"k"_s } }
                                << QVariantMap() << true;
        // All four entries are needed. The second row below blanks only the client secret, at
        // entry 1, field 2, and expects false: an entry that exists but is empty counts as
        // missing.
        const Entries spotify { { u"spotify"_s, u"clientID"_s, u"c"_s }, { u"spotify"_s, u"clientSecret"_s, u"s"_s },
            { u"spotify"_s, u"accessToken"_s, u"a"_s }, { u"spotify"_s, u"refreshToken"_s, u"r"_s } };
        QTest::newRow("Spotify signed in") << ChannelType::spotify << spotify << QVariantMap() << true;
        Entries emptySecret = spotify;
        emptySecret[1][2] = QString();
        QTest::newRow("Spotify with an empty entry") << ChannelType::spotify << emptySecret << QVariantMap() << false;
    }

    void typeChecksBeforeInstancesLoad()
    {
        QFETCH(ChannelType, type);
        QFETCH(Entries, entries);
        QFETCH(QVariantMap, settings);
        QFETCH(bool, configured);
        // Entries go in under the service name derived from the instance identifier, the name a
        // `ChannelKeychain` for that instance uses.
        for (const QStringList &entry : entries)
            waitForTask(m_keychain->set(
                ChannelKeychain::serviceName(ChannelInstanceID(entry.at(0))), entry.at(1), entry.at(2)));
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            m_settings->setRawValue(it.key(), it.value());
        // No channel is built before this call; the answer comes from the stores and the type.
        QCOMPARE(factory()->fallbackIsConfigured(type), configured);
    }

    void anUnreadableKeychainMeansNotConfigured()
    {
        waitForTask(
            m_keychain->set(ChannelKeychain::serviceName(ChannelInstanceID(u"lastfm"_s)), u"sessionKey"_s, u"s"_s));
        // Reads fail only after the entry was stored. With working reads the same entry gives true
        // in the table above, so the false below comes from the failed read and not from a missing
        // session key.
        m_keychain->setFailsReads(true);
        QVERIFY(!factory()->fallbackIsConfigured(ChannelType::lastfm));
    }

    void oneSharedObjectPerInstanceAcrossRebuilds()
    {
        auto kind = std::make_shared<SharingKind>(ChannelType::spotify, std::make_shared<FakeChannelBehaviour>());
        const auto made = factory({ kind });
        const ChannelInstance spotify = record(u"spotify"_s, ChannelType::spotify);
        // Same identifier, different display name: this stands for an instance that was edited and
        // whose channel is built again.
        ChannelInstance renamed = spotify;
        renamed.displayName = u"Renamed"_s;

        made->makeChannel(spotify);
        made->makeChannel(renamed);
        // Two builds asked for a provider and both got the same one, so the collaborators hold a
        // single object for the instance.
        QCOMPARE(kind->providers.size(), 2);
        QCOMPARE(kind->providers.at(0), kind->providers.at(1));
        QCOMPARE(made->collaborators().count(spotify.instanceID), 1);

        // After being forgotten, the instance gets a fresh provider on its next build.
        made->collaborators().forget(spotify.instanceID);
        made->makeChannel(spotify);
        QVERIFY(kind->providers.at(2) != kind->providers.at(0));

        // An empty list of identifiers to keep drops the shared objects of every instance.
        made->collaborators().keepOnly({});
        QCOMPARE(made->collaborators().count(spotify.instanceID), 0);
    }
};

TUNESTEAD_TEST(ChannelFactoryTest)
#include "channel_factory_test.moc"
