/*
 * Checks that the counter signals once for each real change, stays quiet on an equal write, and
 * that the shared live object and the test object are separate. The first two tests use a local
 * state; the last works on the process-wide ones.
 */
#include "app/channels/channel_configuration_state.h"
#include "kit/deps/dependency_scope.h"
#include "testing/test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace tunestead;

class ChannelConfigurationStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachRaiseNotifiesOnce()
    {
        ChannelConfigurationState state;
        QSignalSpy spy(&state, &ChannelConfigurationState::configurationVersionChanged);
        state.raise();
        state.raise();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(state.configurationVersion(), 2);
    }

    void writingTheSameValueNotifiesNobody()
    {
        ChannelConfigurationState state;
        state.setConfigurationVersion(5);
        // The spy is attached after the first write, so the change from 0 to 5 is not counted.
        QSignalSpy spy(&state, &ChannelConfigurationState::configurationVersionChanged);
        state.setConfigurationVersion(5);
        QCOMPARE(spy.count(), 0);
        state.setConfigurationVersion(7);
        QCOMPARE(spy.count(), 1);
    }

    void theTestValueIsNotTheLiveOne()
    {
        ChannelConfigurationState *live = ChannelConfigurationStateKey::liveValue();
        ChannelConfigurationState *test = ChannelConfigurationStateKey::testValue();
        QVERIFY(live != test);
        QCOMPARE(ChannelConfigurationStateKey::previewValue(), live);
        QCOMPARE(dependency<ChannelConfigurationStateKey>(), test);

        // Both objects outlive this test, so the number is compared with what it was, not with 0.
        const qint64 before = live->configurationVersion();
        test->raise();
        QCOMPARE(live->configurationVersion(), before);
    }
};

TUNESTEAD_TEST(ChannelConfigurationStateTest)
#include "channel_configuration_state_test.moc"
