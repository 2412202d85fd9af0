/*
 * Checks the roles a screen reader gets for widgets while the factory is installed. Each test
 * function, and each data row, runs between init() and cleanup(), which put the factory in and
 * take it out, so the rule does not outlast its test. roleOf() asks Qt for the widget's interface
 * and reads the role afresh, which lets a test ask again after a widget has moved.
 */
#include "basics/view_extensions/window_roles.h"
#include "testing/test_registry.h"

#include <QAccessible>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTest>
#include <QVBoxLayout>

using namespace tunestead;

namespace tunestead::window_roles_test {

/// A window class of ours, built straight on a plain widget.
class OwnWindow : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
};

} // namespace tunestead::window_roles_test

using tunestead::window_roles_test::OwnWindow;

class WindowRolesTest : public QObject
{
    Q_OBJECT

    static QAccessible::Role roleOf(QWidget *widget)
    {
        // Qt caches the interface and owns it, so nothing is deleted here.
        return QAccessible::queryAccessibleInterface(widget)->role();
    }

private Q_SLOTS:
    void init() { installWindowRoles(); }
    void cleanup() { removeWindowRoles(); }

    void everyWindowReadsAsAWindowOrDialog_data()
    {
        // Rows carry makers instead of widgets: this function runs before the first init(), and
        // each widget is to be made and owned by the run of its own row.
        QTest::addColumn<std::function<QWidget *()>>("make");
        QTest::addColumn<int>("role");

        QTest::newRow("plain widget") << std::function<QWidget *()>([] { return new QWidget; })
                                      << int(QAccessible::Window);
        QTest::newRow("plain dialog-type widget")
            << std::function<QWidget *()>([] { return new QWidget(nullptr, Qt::Dialog); }) << int(QAccessible::Dialog);
        // The namespaced class name contains "::", so the factory climbs to QWidget before it
        // answers.
        QTest::newRow("a window class of ours") << std::function<QWidget *()>([] { return new OwnWindow; })
                                                << int(QAccessible::Window);
        QTest::newRow("dialog") << std::function<QWidget *()>([] { return new QDialog; }) << int(QAccessible::Dialog);
        QTest::newRow("main window") << std::function<QWidget *()>([] { return new QMainWindow; })
                                     << int(QAccessible::Window);
        QTest::newRow("message box") << std::function<QWidget *()>([] { return new QMessageBox; })
                                     << int(QAccessible::AlertMessage);
    }

    void everyWindowReadsAsAWindowOrDialog()
    {
        QFETCH(std::function<QWidget *()>, make);
        QFETCH(int, role);
        const std::unique_ptr<QWidget> window(make());
        window->setWindowTitle(u"Example"_qs);
        window->show();
        QCOMPARE(int(roleOf(window.get())), role);
    }

    void widgetsInsideAWindowStayFillersAndLabelsStayTexts()
    {
        OwnWindow window;
        auto *layout = new QVBoxLayout(&window);
        auto *pane = new QWidget(&window);
        auto *label = new QLabel(u"Text"_qs, &window);
        layout->addWidget(pane);
        layout->addWidget(label);
        QCOMPARE(roleOf(pane), QAccessible::Client);
        // QLabel has no "::" in its name and is not QWidget itself, so the factory declines and
        // Qt's own role stands.
        QCOMPARE(roleOf(label), QAccessible::StaticText);
    }

    void aWidgetMadeAloneAndPlacedLaterReadsAsWhatItIsNow()
    {
        QWidget window;
        auto *content = new QWidget;
        QCOMPARE(roleOf(content), QAccessible::Window);
        auto *layout = new QVBoxLayout(&window);
        // The layout sits on window, so this reparents content; the cached interface stays and its
        // role() no longer finds a window.
        layout->addWidget(content);
        QCOMPARE(roleOf(content), QAccessible::Client);
        QCOMPARE(roleOf(&window), QAccessible::Window);
    }
};

TUNESTEAD_TEST(WindowRolesTest)
#include "window_roles_test.moc"
