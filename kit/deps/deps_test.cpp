#include "kit/deps/dependencies.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace tunestead;
using namespace Qt::StringLiterals;

namespace {

// A client with three distinct values, to see which one a lookup answers.
struct GreetingClient
{
    std::function<QString()> greet;

    static constexpr const char *dependencyName = "greetingClient";
    static GreetingClient liveValue() { return {[] { return QStringLiteral("live"); }}; }
    static GreetingClient previewValue() { return {[] { return QStringLiteral("preview"); }}; }
    static GreetingClient testValue() { return {[] { return QStringLiteral("test"); }}; }
};

// Without a preview value: previews get the live one.
struct LiveOnlyPreviewClient
{
    std::function<QString()> greet;

    static constexpr const char *dependencyName = "liveOnlyPreviewClient";
    static LiveOnlyPreviewClient liveValue() { return {[] { return QStringLiteral("live"); }}; }
    static LiveOnlyPreviewClient testValue() { return {[] { return QStringLiteral("test"); }}; }
};

// A shared service reached through a separate key, built once on first use.
struct Counter
{
    int value = 0;
};

// The key differs from its value type, so a lookup copies a shared pointer and callers reach the
// same Counter. That is what lets the tests compare addresses to tell a kept value from a rebuilt
// one.
struct CounterKey
{
    using Value = std::shared_ptr<Counter>;
    static constexpr const char *dependencyName = "counter";
    static Value liveValue() { return std::make_shared<Counter>(); }
    static Value testValue() { return std::make_shared<Counter>(); }
};

// Building it looks itself up.
struct CyclicKey
{
    using Value = int;
    static constexpr const char *dependencyName = "cyclic";
    // The nested lookup happens while the outer one is still building, on the same thread, so it
    // meets its own key in the set of keys being built.
    static int liveValue() { return dependency<CyclicKey>(); }
    static int testValue() { return dependency<CyclicKey>(); }
};

// Looks the client up afresh on each call, so the answer follows the scopes and context in force
// at that moment.
QString greeting()
{
    return dependency<GreetingClient>().greet();
}

// Calls one operation of an unimplemented client; the answer, or the error it throws.
using Call = std::function<QVariant()>;

} // namespace

// Qt Test stores data columns as QVariant, which needs these types known to the meta-object
// system.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(tunestead::DependencyContext)

class DependencyContainerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testsGetTestValuesByDefault()
    {
        QCOMPARE(currentDependencyContext(), DependencyContext::test);
        QCOMPARE(greeting(), u"test");
    }

    // The third column differs from the second only for preview, where a client without
    // previewValue() answers with its live value.
    void lookupAnswersTheValueOfTheContext_data()
    {
        QTest::addColumn<DependencyContext>("context");
        QTest::addColumn<QString>("greeting");
        QTest::addColumn<QString>("withoutPreviewValue");
        QTest::newRow("live") << DependencyContext::live << u"live"_s << u"live"_s;
        QTest::newRow("preview") << DependencyContext::preview << u"preview"_s << u"live"_s;
        QTest::newRow("test") << DependencyContext::test << u"test"_s << u"test"_s;
    }

    void lookupAnswersTheValueOfTheContext()
    {
        QFETCH(DependencyContext, context);
        QFETCH(QString, greeting);
        QFETCH(QString, withoutPreviewValue);
        {
            // The context is tried through a scope first, and the block ends that scope before the
            // process-wide setting is tried, since a scope's context would win over it.
            DependencyScope scope;
            scope.setContext(context);
            QCOMPARE(currentDependencyContext(), context);
            // The fetched column hides the function of the same name, so the function is called
            // with a leading ::.
            QCOMPARE(::greeting(), greeting);
            QCOMPARE(dependency<LiveOnlyPreviewClient>().greet(), withoutPreviewValue);
        }
        setDependencyContext(context);
        QCOMPARE(::greeting(), greeting);
        // The setting holds for the whole process, so it goes back to test for the functions that
        // run later.
        setDependencyContext(DependencyContext::test);
    }

    void contextNamesParse_data()
    {
        QTest::addColumn<QString>("text");
        // The enum's values start at 0, so -1 cannot be mistaken for a context.
        QTest::addColumn<int>("context"); // -1: not a context
        QTest::newRow("live") << u"live"_s << int(DependencyContext::live);
        // Trimming and lowering turn this into "preview", which parses to 1.
        QTest::newRow("preview, padded and upper case") << u" Preview "_s << int(DependencyContext::preview);
        QTest::newRow("test") << u"test"_s << int(DependencyContext::test);
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("unknown") << u"production"_s << -1;
    }

    void contextNamesParse()
    {
        QFETCH(QString, text);
        QFETCH(int, context);
        const auto parsed = dependencyContextFromString(text);
        QCOMPARE(parsed ? int(*parsed) : -1, context);
    }

    void nestedScopesOverrideAndRestore()
    {
        const auto fixed = [](QString text) { return GreetingClient{[text] { return text; }}; };
        QCOMPARE(greeting(), u"test");
        {
            DependencyScope outer;
            outer.set<GreetingClient>(fixed(u"outer"_s));
            QCOMPARE(greeting(), u"outer");
            {
                DependencyScope inner;
                QCOMPARE(greeting(), u"outer"); // a scope that sets nothing changes nothing
                // The scope registered its value set when it was constructed, so a value set
                // afterwards takes effect at once.
                inner.set<GreetingClient>(fixed(u"inner"_s));
                QCOMPARE(greeting(), u"inner");
                // Neither scope sets this key, so the lookup passes both and reaches the
                // registry's test value.
                QCOMPARE(dependency<LiveOnlyPreviewClient>().greet(), u"test");
            }
            QCOMPARE(greeting(), u"outer");
        }
        QCOMPARE(greeting(), u"test");
    }

    void snapshotCarriesScopesToLaterLookups()
    {
        // Declared outside the block so that it outlives the scope it is taken from; it shares
        // ownership of the values, which therefore survive the scope's end.
        DependencyValues snapshot;
        {
            DependencyScope scope;
            scope.set<GreetingClient>({[] { return QStringLiteral("captured"); }}).setContext(DependencyContext::live);
            snapshot = DependencyScope::current();
        }
        QCOMPARE(greeting(), u"test");
        DependencyScope restored(snapshot);
        QCOMPARE(greeting(), u"captured");
        // The snapshot holds no value for this client, but it carries the live context, so the
        // registry answers with the live one.
        QCOMPARE(dependency<LiveOnlyPreviewClient>().greet(), u"live");
    }

    void scopesBelongToTheirThread()
    {
        DependencyScope scope;
        scope.set<GreetingClient>({[] { return QStringLiteral("main thread"); }});
        QString seen;
        // The new thread starts with an empty scope stack and gets the test value, although the
        // main thread's scope is still alive.
        std::unique_ptr<QThread> thread(QThread::create([&seen] { seen = greeting(); }));
        thread->start();
        // The lambda writes to a local by reference, so the thread must have ended before that
        // local is read.
        thread->wait();
        QCOMPARE(seen, u"test");
        QCOMPARE(greeting(), u"main thread");
    }

    void valuesAreBuiltOncePerContextUntilReset()
    {
        // Holding this pointer to the end keeps the old Counter allocated, so a rebuilt one cannot
        // land on the same address and make the inequality checks fail by chance.
        auto first = dependency<CounterKey>();
        first->value = 7;
        QCOMPARE(dependency<CounterKey>().get(), first.get());
        {
            DependencyScope scope;
            scope.setContext(DependencyContext::live);
            // Live and test values are kept in separate slots, so switching the context builds a
            // second Counter.
            QVERIFY(dependency<CounterKey>().get() != first.get());
        }
        resetDependencies();
        QVERIFY(dependency<CounterKey>().get() != first.get());
        // The 7 written above went to the old instance; a rebuilt Counter starts at 0 again.
        QCOMPARE(dependency<CounterKey>()->value, 0);
    }

    void providedValueReplacesTheBuiltOne()
    {
        auto shared = std::make_shared<Counter>();
        // Provided for test because the tests look up in that context; the default, live, would
        // fill a slot this lookup does not read.
        provideDependency<CounterKey>(shared, DependencyContext::test);
        QCOMPARE(dependency<CounterKey>().get(), shared.get());
        {
            DependencyScope scope;
            auto scoped = std::make_shared<Counter>();
            scope.set<CounterKey>(scoped);
            // Scopes are searched before the registry, so an override wins even over a provided
            // value.
            QCOMPARE(dependency<CounterKey>().get(), scoped.get());
        }
        resetDependencies();
        QVERIFY(dependency<CounterKey>().get() != shared.get());
    }

    // The container's mutex is recursive, so the nested lookup gets as far as the cycle check
    // instead of blocking on its own thread's lock.
    void cycleIsAClearError()
    {
        QVERIFY_THROWS_EXCEPTION(std::logic_error, dependency<CyclicKey>());
        QCOMPARE(dependencyName<CyclicKey>(), u"cyclic");
    }
};

class UnimplementedTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row wraps one call with a different return type. The second column says whether the
    // call must throw, and the third what it must answer when it does not.
    void callIsReportedByNameAndAnswers_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QVariant>("answer");

        QTest::newRow("void") << Call([] {
            unimplemented<void(int)>(u"Client.operation"_s)(1);
            // Needed only to give the lambda its return type: the row expects the call above to
            // throw first.
            return QVariant();
        }) << true << QVariant();
        QTest::newRow("text") << Call([] {
            return QVariant(unimplemented<QString(QString)>(u"Client.operation"_s)(u"x"_s));
        }) << true << QVariant();
        QTest::newRow("truth value") << Call([] {
            return QVariant(unimplemented<bool()>(u"Client.operation"_s)());
        }) << false << QVariant(false);
        QTest::newRow("count") << Call([] {
            return QVariant(unimplemented<int(QString)>(u"Client.operation"_s)(u"x"_s));
        }) << false << QVariant(0);
        QTest::newRow("64-bit count") << Call([] {
            return QVariant(unimplemented<qint64()>(u"Client.operation"_s)());
        }) << false << QVariant(qint64(0));
        // For task rows the call is awaited through waitForTask(), so an error held by the task
        // surfaces here and counts as thrown.
        QTest::newRow("task of nothing") << Call([] {
            auto operation = unimplemented<QCoro::Task<void>(int)>(u"Client.operation"_s);
            testing::waitForTask(operation(1));
            return QVariant();
        }) << true << QVariant();
        QTest::newRow("task of text") << Call([] {
            auto operation = unimplemented<QCoro::Task<QString>()>(u"Client.operation"_s);
            return QVariant(testing::waitForTask(operation()));
        }) << true << QVariant();
        QTest::newRow("task of truth value") << Call([] {
            auto operation = unimplemented<QCoro::Task<bool>(QString)>(u"Client.operation"_s);
            return QVariant(testing::waitForTask(operation(u"x"_s)));
        }) << false << QVariant(false);
        QTest::newRow("task of count") << Call([] {
            auto operation = unimplemented<QCoro::Task<int>()>(u"Client.operation"_s);
            return QVariant(testing::waitForTask(operation()));
        }) << false << QVariant(0);
        QTest::newRow("placeholder answer") << Call([] {
            auto operation = unimplemented<std::optional<QString>()>(u"Client.operation"_s, std::nullopt);
            // value_or() turns the empty optional into the text "none", which a QVariant can hold
            // and compare.
            return QVariant(operation().value_or(u"none"_s));
        }) << false << QVariant(u"none"_s);
        QTest::newRow("task with placeholder answer") << Call([] {
            auto operation = unimplemented<QCoro::Task<QStringList>()>(u"Client.operation"_s, QStringList{});
            return QVariant(testing::waitForTask(operation()));
        }) << false << QVariant(QStringList{});
        // A void operation throws in the first row; passing returnNormally is what makes this one
        // come back, still with a report.
        QTest::newRow("void returning normally") << Call([] {
            unimplemented<void()>(u"Client.operation"_s, returnNormally)();
            return QVariant();
        }) << false << QVariant();
        QTest::newRow("task returning normally") << Call([] {
            auto operation = unimplemented<QCoro::Task<void>()>(u"Client.operation"_s, returnNormally);
            testing::waitForTask(operation());
            return QVariant();
        }) << false << QVariant();
    }

    void callIsReportedByNameAndAnswers()
    {
        QFETCH(Call, call);
        QFETCH(bool, throws);
        QFETCH(QVariant, answer);

        // Must exist before the call, so that the report lands here and not with the reporter that
        // fails the running test.
        IssueCapture capture;
        std::optional<QString> thrownName;
        QVariant answered;
        try {
            answered = call();
        } catch (const UnimplementedDependencyError &error) {
            thrownName = error.name();
            QCOMPARE(QString::fromUtf8(error.what()), u"Unimplemented: 'Client.operation'");
        }
        // Comparing the whole list also catches a call reported twice, and a mismatch returns
        // here, before first() could be reached on an empty list.
        QCOMPARE(capture.descriptions(), QStringList{u"Client.operation"_s});
        QCOMPARE(capture.issues().first().kind, Issue::Kind::unimplementedCall);
        QCOMPARE(thrownName.has_value(), throws);
        // After a throw nothing was assigned to the answer, so only the error's name is worth
        // checking.
        if (thrownName)
            QCOMPARE(*thrownName, u"Client.operation");
        else
            QCOMPARE(answered, answer);
    }

    void taskReportsWhenCalledNotWhenAwaited()
    {
        IssueCapture capture;
        auto operation = unimplemented<QCoro::Task<QString>()>(u"Client.fetch"_s);
        // Called but not yet awaited: the report must already be there on the next line, while the
        // error waits inside the task until it is awaited.
        auto task = operation();
        QCOMPARE(capture.descriptions(), QStringList{u"Client.fetch"_s});
        QVERIFY_THROWS_EXCEPTION(UnimplementedDependencyError, testing::waitForTask(std::move(task)));
    }

    void issuesGoToTheInnermostCaptureThenToTheReporter()
    {
        QList<Issue> reported;
        // The old reporter is kept so it can be put back, because the new one refers to a list
        // local to this function.
        const IssueReporter previous = setIssueReporter([&reported](const Issue &issue) { reported << issue; });
        {
            IssueCapture outer;
            {
                IssueCapture inner;
                reportIssue(u"first"_s);
                QCOMPARE(inner.descriptions(), QStringList{u"first"_s});
            }
            reportIssue(u"second"_s);
            // Holding only "second" shows that the inner capture kept "first" to itself instead of
            // passing it outwards.
            QCOMPARE(outer.descriptions(), QStringList{u"second"_s});
            outer.clear();
            QCOMPARE(outer.count(), 0);
        }
        reportIssue(u"third"_s);
        // Put back ahead of the checks below, because a failing QCOMPARE returns from the function
        // at once.
        setIssueReporter(previous);

        // Only "third" was reported with no capture alive, so it alone reaches the reporter.
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported.first().description, u"third");
        QCOMPARE(reported.first().kind, Issue::Kind::general);
        // The location has to be that of the reportIssue() call in this test, though no file or
        // line was passed.
        QVERIFY(reported.first().file.endsWith("deps_test.cpp"));
        QVERIFY(reported.first().line > 0);
    }

    void uncapturedCallFailsTheRunningTest()
    {
        // The test main's reporter records a failure of this test function, which QtTest then
        // counts as the expected one.
        QEXPECT_FAIL("", "an unimplemented call fails the running test", Continue);
        QVERIFY(!unimplemented<bool()>(u"Client.isReady"_s)());
    }
};

TUNESTEAD_TEST(DependencyContainerTest)
TUNESTEAD_TEST(UnimplementedTest)

#include "deps_test.moc"
