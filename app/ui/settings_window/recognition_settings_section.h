#pragma once

#include "app/ui/settings_window/recognition_credentials_feature.h"
#include "kit/state/store.h"

#include <QGroupBox>
#include <QList>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tunestead {

class Settings;

/// The "Recognition" section: the service that recognizes the samples (AudD or ACRCloud), its
/// token or keys, which go to the keychain and are never shown back, the ACRCloud host and the
/// sample length. The live session reads all of them at each sample. What was typed stays in
/// its field until the keyring took it; a keyring that is absent or locked is named in advance.
class RecognitionSettingsSection : public QGroupBox
{
    Q_OBJECT

public:
    RecognitionSettingsSection(Settings &userDefaults, std::shared_ptr<KeychainStore> keychain, QWidget *parent = nullptr);

    Store<RecognitionCredentialsFeature> &store() { return m_store; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();

    Settings &m_userDefaults;
    std::shared_ptr<KeychainStore> m_keychain;
    Store<RecognitionCredentialsFeature> m_store;
    // The fields of the save under way, emptied once the keyring has taken it.
    QList<QLineEdit *> m_clearAfterSave;
    // A save or removal the user asked for whose outcome is still to be told.
    bool m_tellOutcome = false;
    QWidget *m_audd = nullptr;
    QWidget *m_acrcloud = nullptr;
    QLineEdit *m_auddToken = nullptr;
    QLineEdit *m_acrAccessKey = nullptr;
    QLineEdit *m_acrSecret = nullptr;
    QPushButton *m_removeAudD = nullptr;
    QPushButton *m_removeACRCloud = nullptr;
    QLabel *m_status = nullptr;
};

} // namespace tunestead
