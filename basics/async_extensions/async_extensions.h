#pragma once

#include "kit/async/suspension.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProperty>
#include <qcoro/qcoroasyncgenerator.h>

#include <deque>
#include <functional>
#include <memory>
#include <type_traits>

namespace tunestead {

namespace detail {

/// One observation stream: the closure, the values not yet taken and the tracking binding.
template<typename T> class ObservationStream : public std::enable_shared_from_this<ObservationStream<T>>
{
public:
    explicit ObservationStream(std::function<T()> closure)
        : m_closure(std::move(closure))
    {
    }

    /// Evaluates the closure under fresh tracking and buffers its value. The binding reads the
    /// bindable properties the closure reads; the first change of any of them re-runs the
    /// binding, which then reads nothing (tracking ends) and schedules the next pass.
    void pass()
    {
        m_passPending = false;
        m_inPass = true;
        std::weak_ptr<ObservationStream> weak = this->shared_from_this();
        m_tracker.setBinding([weak]() -> quint64 {
            auto self = weak.lock();
            if (!self)
                return 0;
            if (self->m_inPass) {
                self->m_buffer.push_back(self->m_closure());
                return ++self->m_generation;
            }
            self->schedulePass();
            return self->m_generation;
        });
        m_inPass = false;
        if (m_waiter) {
            auto waiter = std::move(m_waiter);
            waiter->fire(true);
        }
    }

    bool hasValue() const { return !m_buffer.empty(); }
    T take()
    {
        T value = std::move(m_buffer.front());
        m_buffer.pop_front();
        return value;
    }
    std::shared_ptr<Suspension> waitForValue()
    {
        m_waiter = Suspension::create();
        return m_waiter;
    }

private:
    void schedulePass()
    {
        if (m_passPending)
            return;
        m_passPending = true;
        std::weak_ptr<ObservationStream> weak = this->shared_from_this();
        QObject *context = QCoreApplication::instance();
        QMetaObject::invokeMethod(
            context,
            [weak] {
                if (auto self = weak.lock())
                    self->pass();
            },
            Qt::QueuedConnection);
    }

    std::function<T()> m_closure;
    std::deque<T> m_buffer;
    std::shared_ptr<Suspension> m_waiter;
    QProperty<quint64> m_tracker;
    quint64 m_generation = 0;
    bool m_inPass = false;
    bool m_passPending = false;
};

template<typename T> QCoro::AsyncGenerator<T> observationValues(std::shared_ptr<ObservationStream<T>> stream)
{
    while (true) {
        while (!stream->hasValue()) {
            auto waiter = stream->waitForValue();
            co_await Suspension::wait(waiter);
        }
        T value = stream->take();
        co_yield value;
    }
}

} // namespace detail

/// The values of `closure` as a stream: the current value at once (evaluated on the calling
/// thread), then a new value after each change of a bindable property (QProperty,
/// Q_OBJECT_BINDABLE_PROPERTY) that the last evaluation read. Later evaluations run on the main
/// thread's event loop; changes made before one runs are seen together by that one evaluation.
/// Values are buffered without limit until taken. The stream never finishes; dropping it ends
/// the tracking.
template<typename Closure>
QCoro::AsyncGenerator<std::invoke_result_t<Closure &>> observationTrackingStream(Closure closure)
{
    using T = std::invoke_result_t<Closure &>;
    auto stream = std::make_shared<detail::ObservationStream<T>>(std::move(closure));
    stream->pass();
    return detail::observationValues(std::move(stream));
}

} // namespace tunestead
