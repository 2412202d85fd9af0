/*
 * Lays out the recognition settings: the service, its credentials, the sample length and a status
 * line. Plain settings are bound straight to the user defaults, while credentials go through the
 * store with a Save or Remove button. render() brings the widgets in line with the store's state,
 * the chosen service and the keyring, and runs when any of these reports a change. Two members
 * carry a request over to its result: m_clearAfterSave lists the fields to empty, and
 * m_tellOutcome asks for the result to be announced. Both are set before the action is sent.
 */
#include "app/ui/settings_window/recognition_settings_section.h"

#include "app/ui/keyring_status_notice.h"
#include "app/ui/label_text.h"
#include "app/ui/settings_window/setting_bindings.h"
#include "app/ui/settings_window/settings_form.h"
#include "basics/view_extensions/announcement.h"
#include "kit/keychain/keychain_store.h"
#include "kit/settings/settings.h"
#include "platform/recognition/recognition_service_settings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tunestead {

namespace {

using Keys = RecognitionServiceSettings;
using Credentials = RecognitionCredentialsFeature;

QLineEdit *secretEdit(const QString &objectName, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    // What is typed is never echoed, and what is stored is never read back into the field.
    edit->setEchoMode(QLineEdit::Password);
    // With input methods off, keystrokes go straight to the field and are not composed or
    // suggested by an input method.
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    return edit;
}

// Plain pointers for the caller to connect; the buttons belong to their parent widget.
struct CredentialButtons
{
    QPushButton *save;
    QPushButton *remove;
};

// "Save …" and "Remove" below a service's fields.
CredentialButtons addButtons(QFormLayout *form, const QString &saveTitle, const QString &service, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    CredentialButtons buttons { new QPushButton(saveTitle, parent), new QPushButton(QStringLiteral("Remove"), parent) };
    // `service` is just the ending of the object names here, giving "saveAudD" and "removeAudD";
    // the value kept in the settings comes from Keys.
    buttons.save->setObjectName(QStringLiteral("save") + service);
    buttons.remove->setObjectName(QStringLiteral("remove") + service);
    row->addWidget(buttons.save);
    row->addWidget(buttons.remove);
    row->addStretch();
    form->addRow(row);
    return buttons;
}

// Tells the user that a value exists without showing any of it, since a field that is empty after
// a save could look as if nothing were stored.
QString placeholder(bool stored, const QString &missing)
{
    return stored ? QStringLiteral("Stored in the keyring") : missing;
}

} // namespace

// `keychain` is copied into m_keychain and then moved into the feature. Members are initialised in
// the order of their declaration, so m_keychain has to stay declared before m_store or it would
// copy an emptied pointer.
RecognitionSettingsSection::RecognitionSettingsSection(
    Settings &userDefaults, std::shared_ptr<KeychainStore> keychain, QWidget *parent)
    : QGroupBox(QStringLiteral("Recognition"), parent)
    , m_userDefaults(userDefaults)
    , m_keychain(keychain)
    , m_store(Credentials::State {}, Credentials { std::move(keychain) })
{
    setObjectName(QStringLiteral("recognitionSection"));
    auto *layout = new QVBoxLayout(this);

    auto *service = new QComboBox(this);
    service->setObjectName(QStringLiteral("recognitionService"));
    // Pairs the text shown with the value stored; render() compares that value to choose the form.
    setting_bindings::bindSetting(service, m_userDefaults, Keys::recognitionService(),
        { { QStringLiteral("AudD"), Keys::auddServiceName() }, { QStringLiteral("ACRCloud"), Keys::acrcloudServiceName() } });
    layout->addLayout(settings_form::labelled(QStringLiteral("Recognition service:"), service));

    // The forms of both services are built once and then shown or hidden, so what was typed in one
    // survives a switch to the other and back.
    m_audd = new QWidget(this);
    auto *audd = new QFormLayout(m_audd);
    audd->setContentsMargins(0, 0, 0, 0);
    m_auddToken = secretEdit(QStringLiteral("auddToken"), m_audd);
    audd->addRow(QStringLiteral("API token:"), m_auddToken);
    const CredentialButtons auddButtons = addButtons(audd, QStringLiteral("Save Token"), QStringLiteral("AudD"), m_audd);
    QPushButton *saveAudD = auddButtons.save;
    m_removeAudD = auddButtons.remove;
    layout->addWidget(m_audd);
    const auto submitAudD = [this] {
        // Set ahead of send(), because the render() calls that follow from it read both members.
        m_clearAfterSave = { m_auddToken };
        m_tellOutcome = true;
        m_store.send(Credentials::SaveAudDToken { m_auddToken->text() });
    };
    connect(saveAudD, &QPushButton::clicked, this, submitAudD);
    connect(m_auddToken, &QLineEdit::returnPressed, this, submitAudD);
    connect(m_removeAudD, &QPushButton::clicked, this,
        [this] {
            // No field is listed for clearing: removing the stored token has nothing to do with
            // what is being typed.
            m_tellOutcome = true;
            m_store.send(Credentials::RemoveCredentials { Keys::auddServiceName() });
        });

    m_acrcloud = new QWidget(this);
    auto *acr = new QFormLayout(m_acrcloud);
    acr->setContentsMargins(0, 0, 0, 0);
    // The host is no secret, so it is an ordinary setting with no part in "Save Keys".
    auto *host = new QLineEdit(m_acrcloud);
    host->setObjectName(QStringLiteral("acrcloudHost"));
    label_text::setExample(host, QStringLiteral("identify-eu-west-1.acrcloud.com"));
    setting_bindings::bindSetting(host, m_userDefaults, Keys::acrcloudHost());
    acr->addRow(QStringLiteral("Host:"), host);
    m_acrAccessKey = secretEdit(QStringLiteral("acrAccessKey"), m_acrcloud);
    acr->addRow(QStringLiteral("Access key:"), m_acrAccessKey);
    m_acrSecret = secretEdit(QStringLiteral("acrSecret"), m_acrcloud);
    acr->addRow(QStringLiteral("Secret:"), m_acrSecret);
    const CredentialButtons acrButtons = addButtons(acr, QStringLiteral("Save Keys"), QStringLiteral("ACRCloud"), m_acrcloud);
    QPushButton *saveACR = acrButtons.save;
    m_removeACRCloud = acrButtons.remove;
    layout->addWidget(m_acrcloud);
    const auto submitACR = [this] {
        // Both fields are listed even if one was left blank; clearing an empty field does no harm.
        m_clearAfterSave = { m_acrAccessKey, m_acrSecret };
        m_tellOutcome = true;
        m_store.send(Credentials::SaveACRCloudKeys { m_acrAccessKey->text(), m_acrSecret->text() });
    };
    connect(saveACR, &QPushButton::clicked, this, submitACR);
    // Return submits from the secret, the last field of the form. In the access key it does not,
    // as the secret is usually still to come.
    connect(m_acrSecret, &QLineEdit::returnPressed, this, submitACR);
    connect(m_removeACRCloud, &QPushButton::clicked, this,
        [this] {
            m_tellOutcome = true;
            m_store.send(Credentials::RemoveCredentials { Keys::acrcloudServiceName() });
        });

    auto *seconds = new QSpinBox(this);
    seconds->setObjectName(QStringLiteral("recognitionSampleSeconds"));
    // The range comes before the binding, so that a value the binding puts in is held to these
    // limits and not to the spin box's default of 0 to 99.
    seconds->setRange(Keys::shortestSampleSeconds, Keys::longestSampleSeconds);
    seconds->setSuffix(QStringLiteral(" seconds"));
    setting_bindings::bindSetting(seconds, m_userDefaults, Keys::recognitionSampleSeconds());
    layout->addLayout(settings_form::labelled(QStringLiteral("Sample length:"), seconds));

    // Starts empty; the render() at the end of the constructor fills it.
    m_status = settings_form::note(QString(), this);
    m_status->setObjectName(QStringLiteral("recognitionStatus"));
    layout->addWidget(m_status);
    // The status line says the keyring's message; beside it only the button, while it is locked.
    auto *keyring = new KeyringStatusNotice(m_keychain, this);
    keyring->setMessageShown(false);
    layout->addWidget(keyring);
    // An open section follows the keyring as it comes, goes, unlocks or locks.
    connect(keyring, &KeyringStatusNotice::keyringChanged, this, [this] {
        // The state of the keyring can be shown at once, while the stored flags have to wait for
        // the load to answer.
        render();
        m_store.send(Credentials::Load {});
    });
    layout->addWidget(settings_form::note(Keys::privacyNote(), this));

    // The choice of service is not in the store's state, so a change to it needs its own way to
    // render().
    m_userDefaults.observe(Keys::recognitionService(), this, [this](const QString &) { render(); });
    connect(&m_store, &StoreBase::changed, this, &RecognitionSettingsSection::render);
    // Must stay last: render() uses the forms, fields, buttons and status line created above
    // without checking them for null.
    render();
}

// The flags are all false until a first load answers, and the keyring may have changed while the
// section was hidden, so each showing asks again.
void RecognitionSettingsSection::showEvent(QShowEvent *event)
{
    QGroupBox::showEvent(event);
    m_store.send(Credentials::Load {});
}

void RecognitionSettingsSection::render()
{
    const Credentials::State &state = m_store.state();
    // While a save is running the list is kept; the first render after it decides whether the
    // fields are emptied.
    if (!state.isSaving && !m_clearAfterSave.isEmpty()) {
        // A save the keyring refused keeps what was typed, to try again.
        if (!state.error) {
            for (QLineEdit *edit : std::as_const(m_clearAfterSave))
                edit->clear();
        }
        // Dropped after a failure too, so that a later render does not wipe text that was kept for
        // another try.
        m_clearAfterSave.clear();
    }
    // Any value other than ACRCloud's, an unknown one included, shows the AudD form.
    const bool acrcloud = m_userDefaults.value(Keys::recognitionService()).trimmed() == Keys::acrcloudServiceName();
    m_audd->setVisible(!acrcloud);
    m_acrcloud->setVisible(acrcloud);
    m_auddToken->setPlaceholderText(placeholder(state.stored.auddToken, QStringLiteral("Your AudD API token")));
    m_acrAccessKey->setPlaceholderText(placeholder(state.stored.acrAccessKey, QStringLiteral("Your project's access key")));
    m_acrSecret->setPlaceholderText(placeholder(state.stored.acrSecret, QStringLiteral("Your project's secret")));
    m_removeAudD->setEnabled(state.stored.auddToken && !state.isSaving);
    // One stored half is enough to allow removal, while the status line below asks for both. With
    // just the access key stored, "Remove" is enabled and the line still says to enter the key and
    // secret.
    m_removeACRCloud->setEnabled((state.stored.acrAccessKey || state.stored.acrSecret) && !state.isSaving);
    // The first match wins: a failure, then a running save, then a keyring that cannot be read,
    // then what is stored. The keyring's problem is left out when the chosen service already has
    // all it needs.
    if (state.error)
        m_status->setText(*state.error);
    else if (state.isSaving)
        m_status->setText(QStringLiteral("Saving to the keyring…"));
    else if (const auto unread = m_keychain ? m_keychain->unavailableError() : std::nullopt;
             unread && !(acrcloud ? state.stored.acrAccessKey && state.stored.acrSecret : state.stored.auddToken))
        // Said before anything is typed: where there is no keyring, or it is locked, a save fails.
        m_status->setText(unread->message());
    else
        m_status->setText(acrcloud ? (state.stored.acrAccessKey && state.stored.acrSecret
                                             ? QStringLiteral("The access key and secret are in the keyring.")
                                             : QStringLiteral("Enter the access key and secret of your ACRCloud project."))
                                   : (state.stored.auddToken ? QStringLiteral("The AudD token is in the keyring.")
                                                             : QStringLiteral("Enter your AudD API token.")));
    // The field empties and the line changes where the focus is not: what the keyring did is told.
    if (m_tellOutcome && !state.isSaving) {
        // Reset first, so that one request is announced once and later renders stay silent. The
        // text is taken from the status line, so this has to come after the line is set.
        m_tellOutcome = false;
        announce(this, m_status->text());
    }
}

} // namespace tunestead

#include "moc_recognition_settings_section.cpp"
