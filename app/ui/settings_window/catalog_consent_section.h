#pragma once

#include "app/dependencies/music_kit_authorization_checker.h"

#include <QGroupBox>

class QLabel;
class QPushButton;

namespace tunestead {

class Settings;

/// The "Online Catalog" section: whether the catalog look-ups are allowed and, once they are, a
/// way to stop them, which stores the consent as the Permissions tab's "Don't Allow" does. It
/// follows the consent while it is open.
class CatalogConsentSection : public QGroupBox
{
    Q_OBJECT

public:
    /// `userDefaults` keeps the consent; the status comes from `musicKitAuthorizationChecker`.
    explicit CatalogConsentSection(Settings &userDefaults, QWidget *parent = nullptr);

    static QString stopCommand() { return QStringLiteral("Stop Catalog Look-ups"); }

private:
    void render();

    Settings &m_userDefaults;
    MusicKitAuthorizationChecker m_checker;
    QLabel *m_status = nullptr;
    QPushButton *m_stop = nullptr;
};

} // namespace tunestead
