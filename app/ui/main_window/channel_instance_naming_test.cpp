/*
 * Checks the naming, selection and mirroring functions against small instance lists and in-memory
 * settings. Tests with many cases take their rows from a data slot, while the others spell out a
 * sequence of calls. The mirroring tests look at the names of the stored settings as well as the
 * values, so a write to a wrong key fails too.
 */
#include "app/channels/channel_registry.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/persistence/services/user_defaults_format_migration.h"
#include "app/ui/main_window/channel_instance_naming.h"
#include "app/ui/main_window/channels_tab_test_support.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
namespace naming = tunestead::ChannelInstanceNaming;

namespace {

using NameList = QList<std::pair<ChannelType, QString>>;

// The identifier is the type's raw value followed by the position in the list, so two instances of
// one type still differ.
QList<ChannelInstance> named(const NameList &names)
{
    QList<ChannelInstance> instances;
    for (const auto &[type, name] : names)
        instances.append(MemoryRegistry::instance(rawValue(type) + QString::number(instances.size()), type, name));
    return instances;
}

// The order matters here: the selection tests expect neighbours by position, with "b" in the
// middle.
QList<ChannelInstance> abc()
{
    return { MemoryRegistry::instance(u"a"_qs, ChannelType::lastfm, u"A"_qs),
        MemoryRegistry::instance(u"b"_qs, ChannelType::files, u"B"_qs),
        MemoryRegistry::instance(u"c"_qs, ChannelType::deezer, u"C"_qs) };
}

} // namespace

// Qt Test runs the private slots and feeds each one the rows of the slot that has the same name
// with "_data" added.
class ChannelInstanceNamingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void uniqueDisplayName_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<NameList>("existing");
        QTest::addColumn<QString>("expected");
        using List = NameList;
        QTest::newRow("no instances") << int(ChannelType::lastfm) << List {} << u"Last.fm"_qs;
        // The second name trims and lower-cases to "listenbrainz-compatible 2", so both the base
        // name and number 2 are taken and the search stops at 3.
        QTest::newRow("blanks and case count as taken")
            << int(ChannelType::lbCompatible)
            << List { { ChannelType::lbCompatible, u"ListenBrainz-compatible"_qs },
                   { ChannelType::lbCompatible, u" listenbrainz-compatible 2"_qs } }
            << u"ListenBrainz-compatible 3"_qs;
        // Numbering starts only once the plain name is taken; a numbered name in the list does not
        // reserve the plain one.
        QTest::newRow("a free base is used") << int(ChannelType::customRocksky)
                                             << List { { ChannelType::customRocksky, u"Custom Rocksky instance 2"_qs } }
                                             << u"Custom Rocksky instance"_qs;
        // The taken names are gathered from the whole list whatever the type, so a files instance
        // called "Maloja" pushes a new Maloja instance to number 2.
        QTest::newRow("taken by another type") << int(ChannelType::maloja)
                                               << List { { ChannelType::files, u"Maloja"_qs } } << u"Maloja 2"_qs;
    }

    void uniqueDisplayName()
    {
        QFETCH(int, type);
        QFETCH(NameList, existing);
        QFETCH(QString, expected);
        QCOMPARE(naming::uniqueDisplayName(ChannelType(type), named(existing)), expected);
    }

    void nextSelectionAfterDelete_data()
    {
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QString>("expected");
        QTest::newRow("middle: the next") << u"b"_qs << u"c"_qs;
        QTest::newRow("last: the one before") << u"c"_qs << u"b"_qs;
        QTest::newRow("first: the next") << u"a"_qs << u"b"_qs;
        // An unknown identifier gives no selection, which the test turns into a null string to
        // compare it with this column.
        QTest::newRow("unknown") << u"z"_qs << QString();
    }

    void nextSelectionAfterDelete()
    {
        QFETCH(QString, deleted);
        QFETCH(QString, expected);
        const auto next = naming::nextSelectionAfterDelete(ChannelInstanceID(deleted), abc());
        QCOMPARE(next ? next->rawValue : QString(), expected);
        // The only instance has no neighbour on either side, so nothing is left to select.
        QVERIFY(!naming::nextSelectionAfterDelete(
            ChannelInstanceID(u"a"_qs), { MemoryRegistry::instance(u"a"_qs, ChannelType::lastfm, u"A"_qs) }));
    }

    void updateEnabledChannels()
    {
        const auto settings = Settings::createInMemory();
        const auto list = [&] { return settings->value(ChannelRegistry::enabledChannelsSetting()); };
        // Nothing has been stored yet, so the list read is the setting's default; the new
        // identifier is appended to it and the defaults are stored along with it.
        naming::updateEnabledChannels(*settings, ChannelInstanceID(u"lastfm"_qs), true);
        QCOMPARE(list(), (QStringList { u"appleMusic"_qs, u"files"_qs, u"lastfm"_qs }));
        // Enabling a second time must not add a duplicate.
        naming::updateEnabledChannels(*settings, ChannelInstanceID(u"lastfm"_qs), true);
        QCOMPARE(list(), (QStringList { u"appleMusic"_qs, u"files"_qs, u"lastfm"_qs }));

        // "x" stands at positions 0 and 3: disabling it has to remove both copies and keep the
        // order of the rest.
        settings->setValue(ChannelRegistry::enabledChannelsSetting(),
            QStringList { u"x"_qs, u"files"_qs, u"y"_qs, u"x"_qs, u"z"_qs });
        naming::updateEnabledChannels(*settings, ChannelInstanceID(u"x"_qs), false);
        QCOMPARE(list(), (QStringList { u"files"_qs, u"y"_qs, u"z"_qs }));
        naming::updateEnabledChannels(*settings, ChannelInstanceID(u"absent"_qs), false);
        QCOMPARE(list(), (QStringList { u"files"_qs, u"y"_qs, u"z"_qs }));
    }

    void mirrorConfigToAppStorage_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("legacyKey"); // empty: nothing written
        QTest::addColumn<QVariant>("written");
        const auto row = [](const char *name, ChannelType type, const QString &key, const QString &value,
                             const QString &legacy, const QVariant &written) {
            QTest::newRow(name) << int(type) << key << value << legacy << written;
        };
        row("Last.fm auto scrobble", ChannelType::lastfm, u"autoPublish"_qs, u"true"_qs, u"lastFMAutoScrobble"_qs, true);
        // Only the exact text "true" counts as true; the key is still written, with false.
        row("any other text is false", ChannelType::lastfm, u"autoPublish"_qs, u"TRUE"_qs, u"lastFMAutoScrobble"_qs,
            false);
        row("ListenBrainz", ChannelType::listenbrainz, u"autoPublish"_qs, u"false"_qs, u"listenBrainzAutoScrobble"_qs,
            false);
        row("compatible auto", ChannelType::lbCompatible, u"autoPublish"_qs, u"true"_qs, u"lbCompatible1AutoScrobble"_qs,
            true);
        // Clearing an address is a change like any other: the legacy key is written with the empty
        // value and not skipped.
        row("compatible cleared address", ChannelType::lbCompatible, u"baseURL"_qs, QString(),
            u"lbCompatible1BaseURL"_qs, QString());
        row("files JSONL", ChannelType::files, u"exportJSONL"_qs, u""_qs, u"filesExportJSONL"_qs, false);
        row("files CSV", ChannelType::files, u"exportCSV"_qs, u"true"_qs, u"filesExportCSV"_qs, true);
        row("workflow auto send", ChannelType::shortcuts, u"autoPublish"_qs, u"true"_qs, u"shortcutsAutoSend"_qs, true);
        row("manual workflow", ChannelType::shortcuts, u"manualWorkflow"_qs, u"Log it"_qs,
            u"shortcutsManualWorkflow"_qs, u"Log it"_qs);
        row("on forget", ChannelType::shortcuts, u"onForgetWorkflow"_qs, u""_qs, u"shortcutsOnForgetWorkflow"_qs,
            QString());
        row("Mastodon template", ChannelType::activitypub, u"autoTemplate"_qs, u"{{title}}"_qs,
            u"activityPubAutoTemplate"_qs, u"{{title}}"_qs);
        row("Mastodon visibility", ChannelType::activitypub, u"visibility"_qs, u"unlisted"_qs,
            u"activityPubVisibility"_qs, u"unlisted"_qs);
        row("unknown visibility", ChannelType::activitypub, u"visibility"_qs, u"Public"_qs, QString(), {});
        // Configuration keys are matched with their case, so this one finds no row and nothing is
        // stored.
        row("key case matters", ChannelType::lastfm, u"autopublish"_qs, u"true"_qs, QString(), {});
        row("type without legacy keys", ChannelType::maloja, u"baseURL"_qs, u"https://m.example"_qs, QString(), {});
        // The key has a row for files but none for this type; both parts must match.
        row("key of another type", ChannelType::lastfm, u"exportCSV"_qs, u"true"_qs, QString(), {});
    }

    void mirrorConfigToAppStorage()
    {
        QFETCH(int, type);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, legacyKey);
        QFETCH(QVariant, written);
        const auto settings = Settings::createInMemory();
        naming::mirrorConfigToAppStorage(*settings, ChannelType(type), key, value);
        if (legacyKey.isEmpty()) {
            QVERIFY(settings->names().isEmpty());
            return;
        }
        // The settings are fresh for each row, so this shows that the call wrote one key and no
        // other.
        QCOMPARE(settings->names(), QStringList { legacyKey });
        // The fallback passed to the read is the opposite of the expected value, or "unset" for a
        // text, so a value that was not stored cannot pass by falling back to the right answer.
        if (written.typeId() == QMetaType::Bool)
            QCOMPARE(settings->value(SettingKey<bool> { legacyKey, !written.toBool() }), written.toBool());
        else
            QCOMPARE(settings->value(SettingKey<QString> { legacyKey, u"unset"_qs }), written.toString());
    }

    // The first call stores "direct"; "friends" is no raw value of the enumeration, so the second
    // call writes nothing and "direct" stays.
    void anUnknownVisibilityKeepsTheOldOne()
    {
        const auto settings = Settings::createInMemory();
        naming::mirrorConfigToAppStorage(*settings, ChannelType::activitypub, u"visibility"_qs, u"direct"_qs);
        naming::mirrorConfigToAppStorage(*settings, ChannelType::activitypub, u"visibility"_qs, u"friends"_qs);
        QCOMPARE(settings->value(UserDefaultsFormatMigration::activityPubVisibilityKey()), u"direct"_qs);
    }

    // The leading blank in " My server" must survive: trimming serves the comparison of names and
    // does not touch what is mirrored.
    void displayNameIsMirroredForTheCompatibleTypeOnly()
    {
        const auto settings = Settings::createInMemory();
        naming::mirrorDisplayNameToAppStorage(*settings, ChannelType::bluesky, u"Sky"_qs);
        QVERIFY(settings->names().isEmpty());
        naming::mirrorDisplayNameToAppStorage(*settings, ChannelType::lbCompatible, u" My server"_qs);
        QCOMPARE(settings->value(LegacyChannelSettings::lbCompatible1DisplayName()), u" My server"_qs);
    }

    // A line break stops the scan at either end, so the second text comes back unchanged.
    void trimmedBlanksKeepsLineBreaks()
    {
        QCOMPARE(naming::trimmedBlanks(u" \t a b \t"_qs), u"a b"_qs);
        QCOMPARE(naming::trimmedBlanks(u"\nname\n"_qs), u"\nname\n"_qs);
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// here, after the definition.
TUNESTEAD_TEST(ChannelInstanceNamingTest)
#include "channel_instance_naming_test.moc"
