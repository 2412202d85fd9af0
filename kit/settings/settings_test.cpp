/*
 * Exercises the typed settings store through its public calls: what a value reads as before a
 * write, after it and after the file is opened again, what an unreadable stored form gives, and
 * when and on which thread change signals arrive. Keys are templates but a test table column has
 * one type, so typedCase and unreadable wrap each key in closures that the _data slots hand to the
 * slot of the same name. Tests that check the file end the first Settings object before they look.
 * The standard and in-memory instances are shared by the process, so tests that change them undo
 * it.
 */
#include "kit/settings/application_paths.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

using namespace tunestead;

namespace {

// The sample enum for keys stored as text. Its number never matters to these tests, only the text
// that the EnumRawText specialisation gives it.
enum class Mode
{
    Off,
    On,
    Auto
};

} // namespace

// A specialisation cannot be declared inside the anonymous namespace, which is why that namespace
// closes above and opens again below. The strings are the stored form: rename one and values saved
// under the old text read as the key's default.
template<> struct tunestead::EnumRawText<Mode>
{
    static QString toText(Mode mode)
    {
        switch (mode) {
        case Mode::Off:
            return QStringLiteral("off");
        case Mode::On:
            return QStringLiteral("on");
        case Mode::Auto:
            return QStringLiteral("auto");
        }
        // Reached only by a number outside the enumerators. As the switch has no default label, a
        // compiler that checks switches can report an enumerator added without a text.
        return {};
    }
    static std::optional<Mode> fromText(const QString &text)
    {
        // Searches by running toText over the list, so both directions share one set of strings:
        // "auto" differs from "off" and "on" and matches on the third pass. A new enumerator must
        // be added here too, or its own text would read as unknown.
        for (const Mode mode : { Mode::Off, Mode::On, Mode::Auto }) {
            if (toText(mode) == text)
                return mode;
        }
        return std::nullopt;
    }
};

namespace {

// One typed key exercised the same way for every type: reads its default, then what was written.
struct TypedCase
{
    std::function<void(Settings &)> write;
    // Compares with the key's own default, so it tells the state before a write from the one after
    // it only when the row writes something other than the default.
    std::function<bool(Settings &)> readsDefault;
    std::function<bool(Settings &)> readsWritten;
};

// Hides T behind closures that take the Settings at call time, so one case can question a second
// object over the same file. Key and value are captured by copy and outlive the row that built
// them.
template<typename T> TypedCase typedCase(SettingKey<T> key, T written)
{
    return { [key, written](Settings &s) { s.setValue(key, written); },
        [key](Settings &s) { return s.value(key) == key.defaultValue; },
        [key, written](Settings &s) {
            const T read = s.value(key);
            // Asks only operator== of T. The key's name is logged because the QVERIFY around this
            // closure sees nothing but a false result.
            if (!(read == written))
                qWarning() << "read back something else for" << key.name;
            return read == written;
        } };
}

// A stored form that a key cannot read, for the "falls back to the default" rows.
struct UnreadableCase
{
    QString name;
    // Handed to the store as it is, without passing through a typed write, which could not produce
    // such a mismatch.
    QVariant stored;
    std::function<bool(Settings &)> readsDefault;
};

template<typename T> UnreadableCase unreadable(SettingKey<T> key, QVariant stored)
{
    return { key.name, std::move(stored), [key](Settings &s) { return s.value(key) == key.defaultValue; } };
}

} // namespace

// Test tables keep their cells by metatype. The macro specialises a Qt template, so it has to
// stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(TypedCase)
Q_DECLARE_METATYPE(UnreadableCase)

class SettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typedRoundTrip_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<TypedCase>("testCase");

        // The 789 milliseconds make a stored form with whole seconds fail. QDateTime compares
        // moments, so the row with an offset of 3600 seconds checks that 23:59:59.001 there is
        // still 22:59:59.001 UTC, not that the offset itself survives.
        const QDateTime instant(QDate(2024, 3, 9), QTime(14, 5, 6, 789), Qt::UTC);
        // Many rows aim at the INI format of QSettings, where a comma separates list entries and a
        // leading @ marks an encoded value. Lists of no, one and several entries are separate rows
        // because a list of one is easily taken for a plain string. The bytes carry an explicit
        // length of 5, as a C string would end at the leading zero, and the optional 0 must stay
        // distinct from no value.
        const QList<std::pair<const char *, TypedCase>> cases = {
            { "bool", typedCase(SettingKey<bool> { QStringLiteral("flag"), true }, false) },
            { "int", typedCase(SettingKey<int> { QStringLiteral("count"), 7 }, -3) },
            { "double", typedCase(SettingKey<double> { QStringLiteral("ratio"), 0.5 }, 0.1) },
            { "string with comma",
                typedCase(SettingKey<QString> { QStringLiteral("text"), {} }, QStringLiteral("a, b")) },
            { "string unicode",
                typedCase(SettingKey<QString> { QStringLiteral("text"), QStringLiteral("x") },
                    QStringLiteral("Čaj 🎵 \"q\"")) },
            { "string like a stored form",
                typedCase(SettingKey<QString> { QStringLiteral("text"), {} }, QStringLiteral("@Invalid()")) },
            { "empty string",
                typedCase(SettingKey<QString> { QStringLiteral("text"), QStringLiteral("x") }, QString()) },
            { "list empty",
                typedCase(
                    SettingKey<QStringList> { QStringLiteral("list"), { QStringLiteral("d") } }, QStringList {}) },
            { "list one",
                typedCase(
                    SettingKey<QStringList> { QStringLiteral("list"), {} }, QStringList { QStringLiteral("a") }) },
            { "list many",
                typedCase(SettingKey<QStringList> { QStringLiteral("list"), {} },
                    QStringList { QStringLiteral("a,b"), QString(), QStringLiteral("c") }) },
            { "list one like a stored form",
                typedCase(SettingKey<QStringList> { QStringLiteral("list"), {} },
                    QStringList { QStringLiteral("@ByteArray(x)") }) },
            { "bytes",
                typedCase(SettingKey<QByteArray> { QStringLiteral("bytes"), {} }, QByteArray("\x00\xff\n=@", 5)) },
            { "optional int",
                typedCase(SettingKey<std::optional<int>> { QStringLiteral("maybe"), {} }, std::optional<int>(0)) },
            { "optional string",
                typedCase(SettingKey<std::optional<QString>> { QStringLiteral("maybe"), {} },
                    std::optional<QString>(QStringLiteral("v"))) },
            { "date utc", typedCase(SettingKey<QDateTime> { QStringLiteral("when"), {} }, instant) },
            { "date with offset",
                typedCase(SettingKey<QDateTime> { QStringLiteral("when"), instant },
                    QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59, 1), Qt::OffsetFromUTC, 3600)) },
            { "enum", typedCase(SettingKey<Mode> { QStringLiteral("mode"), Mode::Off }, Mode::Auto) },
            { "nested name", typedCase(SettingKey<int> { QStringLiteral("group/inner"), 1 }, 2) },
        };
        // Gives each case two rows, for example "memory int" and "file int", so a failure in the
        // file rows alone points at the stored form.
        for (const bool file : { false, true }) {
            for (const auto &[name, testCase] : cases)
                QTest::addRow("%s %s", file ? "file" : "memory", name) << file << testCase;
        }
    }

    void typedRoundTrip()
    {
        QFETCH(bool, file);
        QFETCH(TypedCase, testCase);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));

        // Declared after dir and so destroyed before it: the store is closed while its folder
        // still exists.
        auto settings = file ? Settings::createFile(path) : Settings::createInMemory();
        QVERIFY(testCase.readsDefault(*settings));
        testCase.write(*settings);
        QVERIFY(testCase.readsWritten(*settings));
        if (file) {
            // What a later launch reads from the file.
            settings.reset();
            // The reset above must come first. Assignment alone would build the second object
            // while the first still lived, and it could load the file before pending changes had
            // reached it.
            settings = Settings::createFile(path);
            QVERIFY(testCase.readsWritten(*settings));
        }
    }

    void unreadableValueReadsAsDefault_data()
    {
        // Except for the optional, the defaults differ from the zero or empty value of their type.
        // Qt turns "four" into the int 0 when the conversion fails, and 0 is not the expected 4,
        // so a reader that ignored the failure would be caught.
        QTest::addColumn<UnreadableCase>("testCase");
        QTest::newRow("int from words") << unreadable(
            SettingKey<int> { QStringLiteral("n"), 4 }, QStringLiteral("four"));
        QTest::newRow("bool from words") << unreadable(
            SettingKey<bool> { QStringLiteral("b"), true }, QStringLiteral("maybe"));
        QTest::newRow("double from words")
            << unreadable(SettingKey<double> { QStringLiteral("d"), 1.5 }, QStringLiteral("1,5x"));
        QTest::newRow("unknown enum text")
            << unreadable(SettingKey<Mode> { QStringLiteral("mode"), Mode::On }, QStringLiteral("sideways"));
        QTest::newRow("date from words") << unreadable(
            SettingKey<QDateTime> { QStringLiteral("when"), QDateTime::fromSecsSinceEpoch(5, Qt::UTC) },
            QStringLiteral("yesterday"));
        // Here the stored variant has the wrong type, not the wrong text: the default "d" has to
        // come back, not the "x" inside the list.
        QTest::newRow("bytes from a list") << unreadable(
            SettingKey<QByteArray> { QStringLiteral("bytes"), QByteArray("d") }, QStringList { QStringLiteral("x") });
        // Must read as no value; an optional holding 0 from a failed conversion would not equal
        // the default.
        QTest::newRow("optional from words")
            << unreadable(SettingKey<std::optional<int>> { QStringLiteral("o"), {} }, QStringLiteral("x"));
    }

    void unreadableValueReadsAsDefault()
    {
        QFETCH(UnreadableCase, testCase);
        auto settings = Settings::createInMemory({ { testCase.name, testCase.stored } });
        // Shows that the stored value did arrive. A missing key reads as its default too, and the
        // row would then pass for the wrong reason.
        QVERIFY(settings->contains(testCase.name));
        QVERIFY(testCase.readsDefault(*settings));
    }

    // An optional without a value is not stored as an empty entry: setting it drops the key, so
    // contains turns false and value returns the default. The first write is there so that the
    // second has something to remove.
    void storingNoOptionalRemovesTheKey()
    {
        const SettingKey<std::optional<QString>> key { QStringLiteral("token"), {} };
        auto settings = Settings::createInMemory();
        settings->setValue(key, std::optional<QString>(QStringLiteral("x")));
        QVERIFY(settings->contains(key.name));
        settings->setValue(key, std::optional<QString>());
        QVERIFY(!settings->contains(key.name));
        QCOMPARE(settings->value(key), std::nullopt);
    }

    // Looks at the file with plain QSettings, past the typed reader. The entry has to be the text
    // "auto" and not the number 2, so reordering the enumerators leaves saved files valid.
    void enumIsStoredByRawText()
    {
        const SettingKey<Mode> key { QStringLiteral("mode"), Mode::Off };
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.ini"));
        {
            // The inner scope ends this object, and with it its pending changes, before the file
            // is read below.
            auto settings = Settings::createFile(path);
            settings->setValue(key, Mode::Auto);
        }
        QSettings raw(path, QSettings::IniFormat);
        QCOMPARE(raw.value(key.name), QVariant(QStringLiteral("auto")));
    }

    void rawAccessReadsAndRewritesOldFormats()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.ini"));
        {
            // Written by QSettings directly, which flushes when it goes out of scope, so the file
            // exists before Settings loads it.
            QSettings old(path, QSettings::IniFormat);
            old.setValue(QStringLiteral("oldDelay"), QStringLiteral("12"));
        }
        auto settings = Settings::createFile(path);
        // The raw read keeps the stored type: the text "12", not a number. A missing name gives an
        // invalid variant, as there is no key to supply a default.
        QCOMPARE(settings->rawValue(QStringLiteral("oldDelay")), QVariant(QStringLiteral("12")));
        QCOMPARE(settings->rawValue(QStringLiteral("missing")), QVariant());

        const SettingKey<double> delay { QStringLiteral("publishDelaySeconds"), 0 };
        // Converts before the old name is removed, since that entry is the only source of the
        // value: "12" becomes 12.0 under the new name.
        settings->setValue(delay, settings->rawValue(QStringLiteral("oldDelay")).toString().toDouble());
        settings->remove(QStringLiteral("oldDelay"));
        QCOMPARE(settings->names(), QStringList { delay.name });
        settings.reset();

        settings = Settings::createFile(path);
        QVERIFY(!settings->contains(QStringLiteral("oldDelay")));
        QCOMPARE(settings->value(delay), 12.0);
    }

    void changeSignals()
    {
        const SettingKey<int> key { QStringLiteral("count"), 0 };
        const SettingKey<int> other { QStringLiteral("other"), 0 };
        auto settings = Settings::createInMemory();
        QSignalSpy spy(settings.get(), &Settings::valueChanged);
        QList<int> seen;
        int untypedCalls = 0;
        // Declared after seen and untypedCalls, so it is destroyed first and the observers end
        // before the variables they refer to.
        QObject context;
        settings->observe(key, &context, [&seen](int value) { seen << value; });
        // Observing by name alone passes no value, unlike the typed form above.
        settings->observe(key.name, &context, [&untypedCalls] { ++untypedCalls; });

        settings->setValue(key, 3);
        settings->setValue(key, 3); // unchanged: no signal
        settings->setValue(other, 1);
        settings->remove(key);
        settings->remove(key); // already gone: no signal

        // Five calls give three signals: count set to 3, other set to 1, count removed. The
        // repeated set and the repeated remove change nothing and stay silent.
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(0).at(0).toString(), key.name);
        QCOMPARE(spy.at(1).at(0).toString(), other.name);
        QCOMPARE(spy.at(2).at(0).toString(), key.name);
        // Removal reaches a typed observer as the default, hence 3 and then 0. The change to other
        // reaches neither observer.
        QCOMPARE(seen, (QList<int> { 3, 0 }));
        QCOMPARE(untypedCalls, 2);
    }

    void observerEndsWithItsContext()
    {
        const SettingKey<bool> key { QStringLiteral("flag"), false };
        auto settings = Settings::createInMemory();
        int calls = 0;
        auto context = std::make_unique<QObject>();
        settings->observe(key, context.get(), [&calls](bool) { ++calls; });
        settings->setValue(key, true);
        context.reset();
        // A real change from true to false, so an observer still connected would have raised calls
        // to 2.
        settings->setValue(key, false);
        QCOMPARE(calls, 1);
    }

    void changeFromWorkerThreadIsSignalledOnTheOwnerThread_data()
    {
        QTest::addColumn<bool>("file");
        QTest::newRow("memory") << false;
        QTest::newRow("file") << true;
    }

    void changeFromWorkerThreadIsSignalledOnTheOwnerThread()
    {
        QFETCH(bool, file);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.ini"));
        const SettingKey<int> key { QStringLiteral("count"), 0 };
        auto settings = file ? Settings::createFile(path) : Settings::createInMemory();
        QList<QThread *> signalThreads;
        QList<int> values;
        // The settings object is its own context, which ties the observer to the thread that owns
        // the store.
        settings->observe(key, settings.get(), [&](int value) {
            signalThreads << QThread::currentThread();
            values << value;
        });

        // Starts at a value the worker never writes, so a worker that did not run cannot pass.
        int readInWorker = -1;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            settings->setValue(key, 41);
            settings->setValue(key, 42);
            readInWorker = settings->value(key);
        }));
        worker->start();
        // Waiting blocks this thread without running its event loop, so nothing queued for it can
        // be delivered yet. The worker already reads its own 42, while the observer must still
        // have seen nothing.
        QVERIFY(worker->wait());
        QCOMPARE(readInWorker, 42);
        QVERIFY(signalThreads.isEmpty());

        // Delivers what is queued for this one object, in place of a running event loop.
        QCoreApplication::sendPostedEvents(settings.get());
        QVERIFY(!signalThreads.isEmpty());
        for (QThread *thread : std::as_const(signalThreads))
            QCOMPARE(thread, QThread::currentThread());
        // Whether 41 and 42 arrive as two signals or as one is left open; what counts is that the
        // last value seen is the final one.
        QCOMPARE(values.last(), 42);

        if (file) {
            settings.reset();
            QCOMPARE(Settings::createFile(path)->value(key), 42);
        }
    }

    // The worker's 1 is still queued for the owner thread when the owner sets 2. Delivering the
    // queue afterwards must not put the older 1 back, neither in memory nor in the file that is
    // opened at the end.
    void laterChangeOnOwnerThreadWinsOverQueuedOne()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.ini"));
        const SettingKey<int> key { QStringLiteral("count"), 0 };
        auto settings = Settings::createFile(path);
        std::unique_ptr<QThread> worker(QThread::create([&] { settings->setValue(key, 1); }));
        worker->start();
        QVERIFY(worker->wait());
        settings->setValue(key, 2);
        QCoreApplication::sendPostedEvents(settings.get());
        settings.reset();
        QCOMPARE(Settings::createFile(path)->value(key), 2);
    }

    void defaultInstancesAreReplaceable()
    {
        const SettingKey<QString> key { QStringLiteral("replaceableProbe"), {} };
        // Held here until the slot ends, so the address compared after the switch back belongs to
        // a living object and cannot have been reused by a new one.
        auto replacement = std::shared_ptr<Settings>(Settings::createInMemory());
        Settings::setStandard(replacement);
        QCOMPARE(&Settings::standard(), replacement.get());
        Settings::standard().setValue(key, QStringLiteral("x"));
        // A null pointer selects the built-in instance again, which never saw the key written to
        // the replacement.
        Settings::setStandard(nullptr);
        QVERIFY(&Settings::standard() != replacement.get());
        QVERIFY(!Settings::standard().contains(key.name));

        auto memory = std::shared_ptr<Settings>(Settings::createInMemory());
        Settings::setInMemory(memory);
        QCOMPARE(&Settings::inMemory(), memory.get());
        Settings::setInMemory(nullptr);
        QVERIFY(&Settings::inMemory() != memory.get());
        QVERIFY(&Settings::inMemory() != &Settings::standard());
    }

    void builtInStandardSettingsStayInMemoryUnderTest()
    {
        const SettingKey<QString> key { QStringLiteral("testModeProbe"), {} };
        Settings::standard().setValue(key, QStringLiteral("x"));
        // Syncing first gives a pending write its chance to reach the file, so the absence checked
        // below means something.
        QVERIFY(Settings::standard().sync());
        QSettings file(ApplicationPaths::settingsFilePath(), QSettings::IniFormat);
        QVERIFY(!file.contains(key.name));
        // This instance outlives the slot, so the probe is taken out before other tests use it.
        Settings::standard().remove(key);
    }
};

TUNESTEAD_TEST(SettingsTest)

#include "settings_test.moc"
