#pragma once

#include "app/ui/settings_window/permissions_feature.h"
#include "app/ui/settings_window/settings_form.h"
#include "app/ui/settings_window/sound_settings_client.h"
#include "kit/state/store.h"


class QVBoxLayout;

namespace tunestead {

/// The Permissions tab: a section for the microphone while no audio input can be used, and
/// one for the online catalog while the user has not allowed look-ups, each saying what to do.
/// The statuses are read when the tab is made and change only through its own buttons.
class PermissionsTab : public FittedScrollArea
{
    Q_OBJECT

public:
    /// `userDefaults` keeps the catalog consent, `sharedKeys` the tab selection.
    PermissionsTab(Settings &userDefaults, Settings &sharedKeys, QWidget *parent = nullptr);

    Store<PermissionsFeature> &store() { return m_store; }

    // Texts, with the application's name where it stands.
    static QString microphoneTitle() { return QStringLiteral("Microphone Access Required"); }
    static QString catalogTitle() { return QStringLiteral("Online Catalog Access Required"); }

private:
    void render();
    void addMicrophoneSection(MicrophoneAuthorizationStatus status);
    void addCatalogSection(MusicKitAuthorizationStatus status);

    Store<PermissionsFeature> m_store;
    SoundSettingsClient m_soundSettings;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
};

} // namespace tunestead
