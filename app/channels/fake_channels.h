#pragma once

// Fake channel types for tests: channels that record every operation and answer as the test
// says, built by a kind that can be installed in a factory.

#include "app/channels/channel_factory.h"
#include "app/channels/channel_kind.h"
#include "app/channels/output_channel.h"
#include "app/persistence/database/channel_instance.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tunestead::testing {

struct FakeChannelCall
{
    QString operation; // "write", "findEarlierDelivery", "updateNowPlaying", "like", "unlike", "remove"
    ChannelInstanceID instanceID;
    QUuid listenID;
};

/// What the fake channels of one test share: the calls made and how they are answered.
struct FakeChannelBehaviour
{
    QList<FakeChannelCall> calls;
    /// Runs each operation after it was recorded; none means success at once.
    std::function<QCoro::Task<void>(
        QString operation, ChannelInstanceID instanceID, TrackWithContext context, CancellationToken token)>
        answer;
    /// Runs the follow-up of each successful write; none means there is nothing to follow.
    /// Follow-ups are counted here, not among `calls`.
    std::function<QCoro::Task<void>(ChannelInstanceID instanceID, TrackWithContext context, CancellationToken token)>
        followUp;
    int followUps = 0;
    /// Answers each `findEarlierDelivery` after it was recorded (as "findEarlierDelivery"); none
    /// means the channel cannot tell.
    std::function<QCoro::Task<EarlierDelivery>(ChannelInstanceID instanceID, TrackWithContext context)>
        earlierDelivery;
    /// Operations under way now, and the most there were at once.
    int running = 0;
    int mostRunning = 0;

    int count(const QString &operation) const
    {
        int found = 0;
        for (const FakeChannelCall &call : calls)
            found += call.operation == operation ? 1 : 0;
        return found;
    }

    QList<ChannelInstanceID> instancesCalled(const QString &operation) const
    {
        QList<ChannelInstanceID> found;
        for (const FakeChannelCall &call : calls) {
            if (call.operation == operation)
                found.append(call.instanceID);
        }
        return found;
    }
};

inline QCoro::Task<void> performFake(std::shared_ptr<FakeChannelBehaviour> behaviour, QString operation,
    ChannelInstanceID instanceID, TrackWithContext context, CancellationToken token)
{
    behaviour->calls.append({ operation, instanceID, context.listen.id });
    if (!behaviour->answer)
        co_return;
    ++behaviour->running;
    behaviour->mostRunning = std::max(behaviour->mostRunning, behaviour->running);
    std::exception_ptr failure;
    try {
        auto answer = behaviour->answer; // the test may replace it while this one runs
        co_await answer(operation, instanceID, context, token);
    } catch (...) {
        failure = std::current_exception();
    }
    --behaviour->running;
    if (failure)
        std::rethrow_exception(failure);
}

inline QCoro::Task<void> followUpFake(std::shared_ptr<FakeChannelBehaviour> behaviour, ChannelInstanceID instanceID,
    TrackWithContext context, CancellationToken token)
{
    ++behaviour->followUps;
    auto followUp = behaviour->followUp; // the test may replace it while this one runs
    if (followUp)
        co_await followUp(std::move(instanceID), std::move(context), std::move(token));
}

inline QCoro::Task<EarlierDelivery> findEarlierFake(
    std::shared_ptr<FakeChannelBehaviour> behaviour, ChannelInstanceID instanceID, TrackWithContext context)
{
    behaviour->calls.append({ QStringLiteral("findEarlierDelivery"), instanceID, context.listen.id });
    auto earlierDelivery = behaviour->earlierDelivery;
    if (!earlierDelivery)
        co_return EarlierDelivery::cannotTell;
    const EarlierDelivery found = co_await earlierDelivery(std::move(instanceID), std::move(context));
    co_return found;
}

/// A channel whose `isConfigured` is false only when its configuration holds "configured" =
/// "false".
class FakeChannel : public OutputChannel
{
public:
    FakeChannel(ChannelInstance instance, std::shared_ptr<FakeChannelBehaviour> behaviour, ChannelBuildContext context)
        : m_instance(std::move(instance))
        , m_behaviour(std::move(behaviour))
        , m_context(std::move(context))
    {
    }

    ChannelInstanceID instanceID() const override { return m_instance.instanceID; }
    ChannelType channelType() const override { return m_instance.channelType; }
    QString displayName() const override { return m_instance.displayName; }
    bool isConfigured() const override { return m_instance.config.value(QStringLiteral("configured")) != u"false"; }
    TextMap config() const override { return m_instance.config; }
    /// The configuration's "missing", when set.
    std::optional<QString> missingRequirement() const override
    {
        if (!m_instance.config.contains(QStringLiteral("missing")))
            return std::nullopt;
        return m_instance.config.value(QStringLiteral("missing"));
    }

    QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const override
    {
        return performFake(m_behaviour, QStringLiteral("write"), m_instance.instanceID, std::move(context), token);
    }
    QCoro::Task<EarlierDelivery> findEarlierDelivery(TrackWithContext context, CancellationToken = {}) const override
    {
        return findEarlierFake(m_behaviour, m_instance.instanceID, std::move(context));
    }
    QCoro::Task<void> followUp(TrackWithContext context, CancellationToken token = {}) const override
    {
        return followUpFake(m_behaviour, m_instance.instanceID, std::move(context), std::move(token));
    }
    QCoro::Task<void> updateNowPlaying(TrackWithContext context, CancellationToken token = {}) const override
    {
        return performFake(
            m_behaviour, QStringLiteral("updateNowPlaying"), m_instance.instanceID, std::move(context), token);
    }
    QCoro::Task<void> like(TrackWithContext context, CancellationToken token = {}) const override
    {
        return performFake(m_behaviour, QStringLiteral("like"), m_instance.instanceID, std::move(context), token);
    }
    QCoro::Task<void> unlike(TrackWithContext context, CancellationToken token = {}) const override
    {
        return performFake(m_behaviour, QStringLiteral("unlike"), m_instance.instanceID, std::move(context), token);
    }
    QCoro::Task<void> remove(TrackWithContext context, CancellationToken token = {}) const override
    {
        return performFake(m_behaviour, QStringLiteral("remove"), m_instance.instanceID, std::move(context), token);
    }

    const ChannelBuildContext &buildContext() const { return m_context; }

private:
    ChannelInstance m_instance;
    std::shared_ptr<FakeChannelBehaviour> m_behaviour;
    ChannelBuildContext m_context;
};

class FakeChannelKind : public ChannelKind
{
public:
    FakeChannelKind(ChannelType type, std::shared_ptr<FakeChannelBehaviour> behaviour, bool typeConfigured = true,
        QList<ChannelTrackAction> actions = {})
        : m_type(type)
        , m_behaviour(std::move(behaviour))
        , m_typeConfigured(typeConfigured)
        , m_actions(std::move(actions))
    {
    }

    ChannelType channelType() const override { return m_type; }
    QString defaultDisplayName() const override { return QStringLiteral("Fake ") + rawValue(m_type); }
    bool isTypeConfigured() const override { return m_typeConfigured; }
    QList<ChannelTrackAction> trackActions() const override { return m_actions; }
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override
    {
        ++built;
        return std::make_shared<FakeChannel>(instance, m_behaviour, context);
    }

    mutable int built = 0;

private:
    ChannelType m_type;
    std::shared_ptr<FakeChannelBehaviour> m_behaviour;
    bool m_typeConfigured;
    QList<ChannelTrackAction> m_actions;
};

/// A fake kind for every channel type, sharing one behaviour.
inline QList<ChannelKindPointer> fakeKindsForEveryType(const std::shared_ptr<FakeChannelBehaviour> &behaviour)
{
    QList<ChannelKindPointer> kinds;
    for (ChannelType type : ChannelFactory::kindOrder())
        kinds.append(std::make_shared<FakeChannelKind>(type, behaviour));
    return kinds;
}

} // namespace tunestead::testing
