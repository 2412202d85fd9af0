#pragma once

#include "app/ui/settings_window/click_action_options.h"
#include "app/ui/settings_window/settings_form.h"
#include "platform/autostart/autostart_entry.h"


#include <memory>

namespace tunestead {

class KeychainStore;
class Settings;

/// The Settings tab: the General, Startup, Widgets and Timing sections, then the recognition
/// service and the online catalog's consent, stacked in a scrolling form.
class SettingsTab : public FittedScrollArea
{
    Q_OBJECT

public:
    struct Sources
    {
        Settings *userDefaults = nullptr;
        click_action_options::IsEnabled isEnabled;
        LoginItemClient loginItem;
        std::shared_ptr<KeychainStore> recognitionKeychain;
        /// Empty: the instances have loaded already.
        click_action_options::WaitUntilReady waitUntilReady = {};
    };

    explicit SettingsTab(Sources sources, QWidget *parent = nullptr);
};

} // namespace tunestead
