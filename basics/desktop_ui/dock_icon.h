#pragma once

namespace tunestead {

/// How the application presents itself; the values are the platform's own.
enum class ActivationPolicy
{
    regular = 0, ///< has a Dock icon and can be activated
    accessory = 1, ///< no Dock icon, may show windows (how a menu-bar application starts)
    prohibited = 2, ///< no Dock icon
};

/// Switches the application's Dock icon on while one of its windows is open and off afterwards.
/// Linux has no Dock: this keeps the state only, for the callers that ask for it.
class DockIcon
{
public:
    DockIcon() = delete;

    /// Sets the policy to regular.
    static void show();
    /// Sets the policy to prohibited.
    static void hide();
    /// True exactly when the policy is regular.
    static bool isVisible();

    static ActivationPolicy activationPolicy();
    /// Changes the policy on the main thread: in place when called there, otherwise waiting for
    /// the main thread to make the change. Never call it from a thread the main thread may be
    /// waiting for (the database thread above all).
    static void setActivationPolicy(ActivationPolicy policy);
};

} // namespace tunestead
