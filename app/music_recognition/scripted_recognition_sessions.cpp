/*
 * Plays scripted answers to whoever uses the provider and records the calls made, all through one
 * shared State. The scripting methods queue steps; a session's result() takes the front step and
 * either answers at once or parks a Waiting entry and suspends on its latch. cancel(),
 * releaseIgnoring() and the destructor end parked waits through State::finish(). Steps are handed
 * out in the order of the result() calls across all sessions, not per session, so a test with
 * several sessions must queue them in that order.
 */
#include "app/music_recognition/scripted_recognition_sessions.h"

#include "kit/async/ready_latch.h"

#include <deque>

namespace tunestead {

namespace {

enum class StepKind
{
    answer,
    answerWhenCancelled,
    awaitServiceUntilCancelled,
    ignoreCancel
};

// The default kind is what an exhausted script falls back to, so a result() with no step left
// waits for cancel.
struct Step
{
    StepKind kind = StepKind::answerWhenCancelled;
    SessionResult result;
};

// One suspended result() call. Both the waiting queue and the coroutine hold it, because the
// coroutine still reads the result after the entry has left the queue.
struct Waiting
{
    int session = 0;
    bool ignoresCancel = false;
    SessionResult result;
    ReadyLatch done;
};

} // namespace

struct ScriptedRecognitionSessions::State
{
    std::deque<Step> steps;
    std::deque<std::shared_ptr<Waiting>> waiting;
    // calls, cancelled and awaitingService are indexed by session number and grow together when a
    // session is created, so an index valid in one is valid in all three.
    QList<QList<Call>> calls;
    QList<Call> allCalls;
    QList<bool> cancelled;
    QList<bool> awaitingService;
    std::function<void()> prepareHook;
    bool restartAnswer = true;
    int restartCount = 0;

    void record(int session, Call call)
    {
        calls[session].append(call);
        allCalls.append(call);
    }

    // Stores the result before opening the latch, because scriptedResult() reads it once it
    // resumes. The entry also leaves the queue here, so callers that loop go over a copy of it.
    void finish(const std::shared_ptr<Waiting> &entry, const SessionResult &result)
    {
        std::erase(waiting, entry);
        entry->result = result;
        entry->done.open();
    }
};

namespace {

QCoro::Task<void> scriptedPrepare(std::shared_ptr<ScriptedRecognitionSessions::State> state, int session)
{
    state->record(session, ScriptedRecognitionSessions::Call::prepare);
    // The hook is copied first, so it may replace itself through setPrepareHook() while it runs.
    if (auto hook = state->prepareHook)
        hook();
    co_return;
}

// Takes the state by value, so the suspended coroutine's frame keeps it alive.
QCoro::Task<SessionResult> scriptedResult(std::shared_ptr<ScriptedRecognitionSessions::State> state, int session)
{
    state->record(session, ScriptedRecognitionSessions::Call::result);
    Step step;
    if (!state->steps.empty()) {
        step = state->steps.front();
        state->steps.pop_front();
    }
    if (step.kind == StepKind::answer)
        co_return step.result;
    // A cancel that came before this call will not end a wait started now, so the step answers at
    // once; an ignoreCancel step still parks.
    if (step.kind != StepKind::ignoreCancel && step.kind != StepKind::answer && state->cancelled[session])
        co_return step.result;
    state->awaitingService[session] = step.kind == StepKind::awaitServiceUntilCancelled;
    auto entry = std::make_shared<Waiting>();
    entry->session = session;
    entry->ignoresCancel = step.kind == StepKind::ignoreCancel;
    entry->result = step.result;
    state->waiting.push_back(entry);
    co_await entry->done.wait();
    state->awaitingService[session] = false;
    co_return entry->result;
}

} // namespace

ScriptedRecognitionSessions::ScriptedRecognitionSessions()
    : m_state(std::make_shared<State>())
{
}

ScriptedRecognitionSessions::~ScriptedRecognitionSessions()
{
    // Whatever still waits ends, so no coroutine is left suspended on a latch nobody opens.
    auto waiting = m_state->waiting;
    // This also ends the waits that ignore cancel.
    for (const auto &entry : waiting)
        m_state->finish(entry, SessionResult::noMatch());
}

std::shared_ptr<MockMusicRecognitionSessionProvider> ScriptedRecognitionSessions::provider() const
{
    std::weak_ptr<State> weak = m_state;
    // The provider's callbacks hold the state weakly, so keeping the provider does not keep the
    // script. Once the state is gone, new sessions hear nothing and a restart answers false.
    auto create = [weak]() -> std::shared_ptr<MusicRecognitionSession> {
        auto state = weak.lock();
        if (!state)
            return MockMusicRecognitionSession::hearingNothing();
        // The count before the append is the new session's index: 0 for the first, 1 for the
        // second.
        const int index = int(state->calls.size());
        state->calls.append(QList<Call> {});
        state->cancelled.append(false);
        state->awaitingService.append(false);
        auto session = std::make_shared<MockMusicRecognitionSession>([state, index]() { return scriptedPrepare(state, index); },
            [state, index]() { return scriptedResult(state, index); },
            [state, index]() {
                state->record(index, Call::cancel);
                // Set before the waits end, so a later result() on this session does not park for
                // a cancel that has already happened.
                state->cancelled[index] = true;
                const auto waiting = state->waiting;
                for (const auto &entry : waiting) {
                    // Other sessions' waits stay parked; this session's end with the result their
                    // own step scripted.
                    if (entry->session == index && !entry->ignoresCancel)
                        state->finish(entry, entry->result);
                }
            });
        session->awaitsServiceHandler = [weak, index] {
            auto alive = weak.lock();
            return alive && alive->awaitingService.value(index);
        };
        return std::static_pointer_cast<MusicRecognitionSession>(session);
    };
    auto restart = [weak]() {
        auto state = weak.lock();
        if (!state)
            return false;
        ++state->restartCount;
        return state->restartAnswer;
    };
    return std::make_shared<MockMusicRecognitionSessionProvider>(create, restart);
}

void ScriptedRecognitionSessions::answer(SessionResult result)
{
    m_state->steps.push_back({ StepKind::answer, std::move(result) });
}

void ScriptedRecognitionSessions::answerWhenCancelled(SessionResult result)
{
    m_state->steps.push_back({ StepKind::answerWhenCancelled, std::move(result) });
}

void ScriptedRecognitionSessions::awaitServiceUntilCancelled()
{
    m_state->steps.push_back({ StepKind::awaitServiceUntilCancelled, SessionResult::noMatch() });
}

void ScriptedRecognitionSessions::ignoreCancel()
{
    m_state->steps.push_back({ StepKind::ignoreCancel, SessionResult::noMatch() });
}

void ScriptedRecognitionSessions::releaseIgnoring(SessionResult result)
{
    const auto waiting = m_state->waiting;
    for (const auto &entry : waiting) {
        if (entry->ignoresCancel)
            m_state->finish(entry, result);
    }
}

bool ScriptedRecognitionSessions::resolveOldest(SessionResult result)
{
    if (m_state->waiting.empty())
        return false;
    m_state->finish(m_state->waiting.front(), result);
    return true;
}

void ScriptedRecognitionSessions::setPrepareHook(std::function<void()> hook)
{
    m_state->prepareHook = std::move(hook);
}

void ScriptedRecognitionSessions::setRestartCaptureAnswer(bool restarted)
{
    m_state->restartAnswer = restarted;
}

int ScriptedRecognitionSessions::sessionCount() const
{
    // Sessions are counted from their creation, even when no call was made on them.
    return int(m_state->calls.size());
}

QList<ScriptedRecognitionSessions::Call> ScriptedRecognitionSessions::calls(int index) const
{
    // An index that no session has gives an empty list.
    return m_state->calls.value(index);
}

QList<ScriptedRecognitionSessions::Call> ScriptedRecognitionSessions::allCalls() const
{
    return m_state->allCalls;
}

int ScriptedRecognitionSessions::count(Call call) const
{
    return int(m_state->allCalls.count(call));
}

int ScriptedRecognitionSessions::restartCaptureCount() const
{
    return m_state->restartCount;
}

int ScriptedRecognitionSessions::waitingCount() const
{
    return int(m_state->waiting.size());
}

} // namespace tunestead
