/*
 * Keeps the activation policy in one atomic for the whole process. Changes go through
 * setActivationPolicy(), which stores on the main thread; the getters load from whichever thread
 * asks.
 */
#include "basics/desktop_ui/dock_icon.h"

#include "basics/task_extensions/task_extensions.h"

#include <atomic>

namespace tunestead {

namespace {

// Written on the main thread only; read from anywhere.
std::atomic<ActivationPolicy> currentPolicy { ActivationPolicy::accessory };

} // namespace

void DockIcon::show()
{
    setActivationPolicy(ActivationPolicy::regular);
}

void DockIcon::hide()
{
    // Does not return to the starting value, which is accessory.
    setActivationPolicy(ActivationPolicy::prohibited);
}

bool DockIcon::isVisible()
{
    return activationPolicy() == ActivationPolicy::regular;
}

ActivationPolicy DockIcon::activationPolicy()
{
    return currentPolicy.load();
}

void DockIcon::setActivationPolicy(ActivationPolicy policy)
{
    executeOnMainThread([policy] { currentPolicy.store(policy); });
}

} // namespace tunestead
