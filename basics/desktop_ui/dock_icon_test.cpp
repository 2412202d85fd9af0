/*
 * Checks that show() and hide() set the expected policy, whatever came before, and that a change
 * made from a background thread is complete when the call returns. The policy outlives each test,
 * so every test sets it before reading it.
 */
#include "basics/desktop_ui/dock_icon.h"
#include "testing/test_registry.h"

#include <QTest>

#include <atomic>
#include <thread>

using namespace tunestead;

class DockIconTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showAndHideSetThePolicy_data()
    {
        // Each row is a sequence of calls, true for show() and false for hide(); the last call
        // decides the policy.
        QTest::addColumn<QList<bool>>("calls");
        QTest::addColumn<int>("policy");
        QTest::newRow("show") << QList<bool> { true } << int(ActivationPolicy::regular);
        QTest::newRow("hide is prohibited, not accessory")
            << QList<bool> { false } << int(ActivationPolicy::prohibited);
        QTest::newRow("show twice") << QList<bool> { true, true } << int(ActivationPolicy::regular);
        QTest::newRow("hide twice") << QList<bool> { false, false } << int(ActivationPolicy::prohibited);
        QTest::newRow("show then hide") << QList<bool> { true, false } << int(ActivationPolicy::prohibited);
        QTest::newRow("hide then show") << QList<bool> { false, true } << int(ActivationPolicy::regular);
    }

    void showAndHideSetThePolicy()
    {
        QFETCH(QList<bool>, calls);
        QFETCH(int, policy);
        for (const bool show : calls)
            show ? DockIcon::show() : DockIcon::hide();
        QCOMPARE(int(DockIcon::activationPolicy()), policy);
        QCOMPARE(DockIcon::isVisible(), policy == int(ActivationPolicy::regular));
    }

    void hideFromABackgroundThreadChangesThePolicyBeforeReturning()
    {
        DockIcon::show();
        // No policy has the value -1, so a worker that stored nothing is noticed.
        std::atomic<int> seen { -1 };
        std::atomic_bool done = false;
        std::thread worker([&] {
            DockIcon::hide();
            seen = int(DockIcon::activationPolicy());
            done = true;
        });
        // Must come before join(): hide() waits for the main thread, and this loop processes its
        // events. Joining first would block both threads for good.
        QTRY_VERIFY(done.load());
        worker.join();
        QCOMPARE(seen.load(), int(ActivationPolicy::prohibited));
        QVERIFY(!DockIcon::isVisible());
    }
};

TUNESTEAD_TEST(DockIconTest)
#include "dock_icon_test.moc"
