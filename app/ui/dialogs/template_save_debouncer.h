#pragma once

#include "kit/async/clock.h"

#include <QString>

#include <functional>
#include <memory>

namespace tunestead {

/// Saves a template that the user is typing once per pause instead of once per keystroke, and
/// one save at a time, so an older text never lands after a newer one. Each edit starts the pause
/// again; when it ends, the latest text is saved. Edits made while a save runs are saved after
/// it, again only the latest. A text still waiting when the debouncer goes away is saved then.
class TemplateSaveDebouncer
{
public:
    /// Stores one template text. A thrown failure is logged; later texts are still saved.
    using Save = std::function<QCoro::Task<void>(QString)>;

    static constexpr Duration defaultPause { 500 };

    TemplateSaveDebouncer(std::shared_ptr<Clock> clock, Save save, Duration pause = defaultPause);
    ~TemplateSaveDebouncer();

    TemplateSaveDebouncer(const TemplateSaveDebouncer &) = delete;
    TemplateSaveDebouncer &operator=(const TemplateSaveDebouncer &) = delete;

    /// The template after an edit.
    void edited(const QString &text);
    /// Saves the waiting text now (the field lost focus, the page goes away).
    void flush();

    /// A text waits for its save.
    bool hasPendingText() const;
    /// A save runs.
    bool isSaving() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tunestead
