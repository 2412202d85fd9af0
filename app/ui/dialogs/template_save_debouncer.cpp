/*
 * Turns a stream of edits into spaced saves that run one at a time. An edit puts the newest text
 * into a shared State, cancels the earlier wait and starts another; when a wait runs out, or on a
 * flush, startSaving launches the saveAll loop unless one is already running. The coroutines hold
 * the State by shared_ptr, so a save can go on after the debouncer itself is destroyed.
 */
#include "app/ui/dialogs/template_save_debouncer.h"

#include "kit/async/error_description.h"
#include "kit/async/spawn.h"

#include <QLoggingCategory>

#include <optional>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(debouncerLog, "org.tunestead.Tunestead.TemplateSaveDebouncer")

} // namespace

struct TemplateSaveDebouncer::State
{
    std::shared_ptr<Clock> clock;
    Save save;
    Duration pause;
    std::optional<QString> pending;
    std::optional<CancellationSource> wait;
    bool saving = false;
};

namespace {

// Saves the waiting texts one after another until none is left.
QCoro::Task<void> saveAll(std::shared_ptr<TemplateSaveDebouncer::State> state)
{
    state->saving = true;
    while (state->pending) {
        // Taken out before the await: an edit arriving during the save fills pending again and the
        // loop finds it on its next pass. Clearing it after the save would drop that edit.
        const QString text = *state->pending;
        state->pending.reset();
        try {
            co_await state->save(text);
        } catch (const std::exception &error) {
            // The failed text has already left pending, so it is not tried again.
            qCWarning(debouncerLog).noquote() << "Failed to save the template:" << describe(error);
        }
    }
    state->saving = false;
}

void startSaving(const std::shared_ptr<TemplateSaveDebouncer::State> &state)
{
    state->wait.reset();
    // A running save picks the text up when it is done.
    if (state->saving || !state->pending)
        return;
    spawn(saveAll(state), QStringLiteral("TemplateSave"));
}

QCoro::Task<void> saveAfterPause(std::shared_ptr<TemplateSaveDebouncer::State> state, CancellationToken token)
{
    const bool paused = co_await state->clock->sleep(state->pause, token);
    // Both are checked so that a wait cancelled just as it runs out does not save in the middle of
    // typing.
    if (paused && !token.isCancelled())
        startSaving(state);
}

} // namespace

TemplateSaveDebouncer::TemplateSaveDebouncer(std::shared_ptr<Clock> clock, Save save, Duration pause)
    : m_state(std::make_shared<State>())
{
    m_state->clock = std::move(clock);
    m_state->save = std::move(save);
    m_state->pause = pause;
}

TemplateSaveDebouncer::~TemplateSaveDebouncer()
{
    flush();
}

void TemplateSaveDebouncer::edited(const QString &text)
{
    m_state->pending = text;
    if (m_state->wait)
        m_state->wait->cancel();
    m_state->wait.emplace();
    spawn(saveAfterPause(m_state, m_state->wait->token()), QStringLiteral("TemplateSavePause"));
}

void TemplateSaveDebouncer::flush()
{
    if (m_state->wait)
        m_state->wait->cancel();
    startSaving(m_state);
}

bool TemplateSaveDebouncer::hasPendingText() const
{
    return m_state->pending.has_value();
}

bool TemplateSaveDebouncer::isSaving() const
{
    return m_state->saving;
}

} // namespace tunestead
