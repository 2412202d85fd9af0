#include "basics/view_extensions/announcement.h"
#include "basics/view_extensions/window_roles.h"
#include "testing/test_registry.h"

#include <QAccessible>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace tunestead;

namespace {

/// The notifications a screen reader finds shown in `window`: role, then name.
QStringList shownNotifications(QWidget *window)
{
    QStringList found;
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface *child = root->child(i);
        if (child && child->role() == QAccessible::Notification && !child->state().invisible)
            found << child->text(QAccessible::Name);
    }
    return found;
}

} // namespace

class AnnouncementTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { installWindowRoles(); }
    void cleanup() { removeWindowRoles(); }

    // The words show as a notification of the window (Orca speaks one as it shows), the last
    // ones only; a window shown again does not show them again, and empty words hide them.
    void aChangeIsToldAsANotificationOfTheWindow()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *button = new QPushButton(u"Save"_qs, &window);
        layout->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(shownNotifications(&window).isEmpty());

        announce(button, u"Token saved"_qs);
        QCOMPARE(shownNotifications(&window), QStringList { u"Token saved"_qs });
        QCOMPARE(lastAnnouncement(button), u"Token saved"_qs);
        announce(button, u"Listening started"_qs);
        QCOMPARE(shownNotifications(&window), QStringList { u"Listening started"_qs });
        // It neither takes the focus nor the mouse, and draws nothing beside the controls.
        auto *shown = window.findChild<QWidget *>(u"announcement"_qs);
        QVERIFY(shown);
        QCOMPARE(shown->focusPolicy(), Qt::NoFocus);
        QVERIFY(shown->testAttribute(Qt::WA_TransparentForMouseEvents));

        window.hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(shownNotifications(&window).isEmpty());
        QCOMPARE(lastAnnouncement(button), QString());

        announce(button, u"Listening stopped"_qs);
        QCOMPARE(shownNotifications(&window), QStringList { u"Listening stopped"_qs });
        announce(button, QString());
        QVERIFY(shownNotifications(&window).isEmpty());
    }
};

TUNESTEAD_TEST(AnnouncementTest)
#include "announcement_test.moc"
