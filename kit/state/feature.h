#pragma once

#include "kit/state/effect.h"

#include <QString>

#include <concepts>
#include <typeinfo>

namespace tunestead {

/// A feature (a screen's state machine): a `State` struct, an `Action` std::variant whose
/// cases carry their data, and a reduce function that changes the state and returns the
/// effects to run.
///
///     struct CounterFeature
///     {
///         struct State { int count = 0; bool operator==(const State &) const = default; };
///         struct Increment { bool operator==(const Increment &) const = default; };
///         using Action = std::variant<Increment>;
///
///         Effect<Action> reduce(State &state, const Action &action);
///     };
///
/// The feature object itself may hold what its reducer needs (dependencies it captured).
/// Tests compare states and actions with ==.
template<typename F>
concept Feature = requires(F feature, typename F::State &state, const typename F::Action &action) {
    { feature.reduce(state, action) } -> std::same_as<Effect<typename F::Action>>;
};

namespace detail {
/// The readable name of a type ("tunestead::CounterFeature" becomes "CounterFeature").
QString readableTypeName(const std::type_info &type);
} // namespace detail

/// The name a feature logs under: its `static constexpr const char *featureName` when it has
/// one, else its type's name.
template<typename F>
QString featureName()
{
    if constexpr (requires { F::featureName; })
        return QString::fromUtf8(F::featureName);
    else
        return detail::readableTypeName(typeid(F));
}

/// Overloaded lambdas for std::visit over an action.
template<typename... Ts>
struct Overloaded : Ts...
{
    using Ts::operator()...;
};
template<typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace tunestead
