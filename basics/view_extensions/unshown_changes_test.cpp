#include "basics/view_extensions/unshown_changes.h"
#include "testing/test_registry.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>

using namespace tunestead;

namespace {

bool told(QObject *object, QAccessible::Event type)
{
    QAccessibleEvent event(object, type);
    return unshown_changes::isTold(event);
}

} // namespace

class UnshownChangesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // No reader can reach a window that never showed: its changes are not told. Once it has shown
    // they all are, of its hidden parts and after it hid again too (a reader may hold what it
    // read). What is made, gone or hidden is always told.
    void onlyAWindowThatHasShownTellsItsChanges()
    {
        QWidget window;
        auto *label = new QLabel(u"Token"_qs, &window);
        auto *hidden = new QLabel(&window);
        hidden->hide();
        QVERIFY(!told(label, QAccessible::NameChanged));
        QVERIFY(!told(label, QAccessible::DescriptionChanged));
        QVERIFY(told(label, QAccessible::ObjectHide));
        QVERIFY(told(label, QAccessible::ObjectDestroyed));

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(told(label, QAccessible::NameChanged));
        QVERIFY(told(hidden, QAccessible::NameChanged));
        window.hide();
        QVERIFY(told(label, QAccessible::NameChanged));
    }

    // A page made apart and filled before it joins a shown window is a window of its own until
    // then, which never showed.
    void aPageMadeApartIsQuietUntilItJoinsAShownWindow()
    {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget page;
        auto *title = new QLabel(&page);
        QVERIFY(!told(title, QAccessible::NameChanged));
        page.setParent(&window);
        QVERIFY(told(title, QAccessible::NameChanged));
        page.setParent(nullptr);
    }
};

TUNESTEAD_TEST(UnshownChangesTest)
#include "unshown_changes_test.moc"
