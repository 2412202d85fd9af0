/*
 * Shows a message box for each data row and walks its buttons with Tab, checking at each stop what
 * the accessibility tree reports as focused. The expected list holds just the button with the
 * keyboard focus, so a second object claiming the focus fails the comparison. Rows differ in their
 * buttons, in the default and Escape button, and in whether the style changes while the box is
 * open. Escape ends each run, and the box has to close.
 */
#include "basics/view_extensions/alert_focus.h"
#include "testing/test_registry.h"

#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

using namespace tunestead;

namespace {

/// Every shown object under `iface` that reports the focus, by what a reader would say.
void collectFocused(QAccessibleInterface *iface, QStringList &found)
{
    // An invisible object ends the descent, so its children are left out as well.
    if (!iface || !iface->isValid() || iface->state().invisible)
        return;
    // An entry reads like QPushButton "OK": the class name, then the accessible name in quotes.
    if (iface->state().focused)
        found << QString::fromLatin1(iface->object()->metaObject()->className()) + u" \"" + iface->text(QAccessible::Name)
                + u'"';
    for (int i = 0; i < iface->childCount(); ++i)
        collectFocused(iface->child(i), found);
}

QStringList focusedObjects(QWidget *window)
{
    QStringList found;
    collectFocused(QAccessible::queryAccessibleInterface(window), found);
    return found;
}

QAbstractButton *buttonNamed(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        // The ampersand marks a mnemonic and is dropped before comparing, so "&OK" matches "OK".
        // text() returns a copy, so the button keeps its own.
        if (button->text().remove(u'&') == text)
            return button;
    }
    return nullptr;
}

} // namespace

class AlertFocusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Values in a row follow the order and types of the columns, and QFETCH finds them by column
    // name, so a renamed column has to change in both functions.
    void onlyTheFocusedButtonReportsTheFocus_data()
    {
        QTest::addColumn<QStringList>("buttons"); // empty: Qt adds its OK at show
        QTest::addColumn<QString>("preferred"); // the default and Escape button, if any
        QTest::addColumn<QString>("first"); // where the focus starts
        QTest::addColumn<bool>("restyled"); // the style changes while the alert is open

        QTest::newRow("one OK") << QStringList{u"OK"_qs} << QString() << u"OK"_qs << false;
        QTest::newRow("the OK Qt adds at show") << QStringList() << QString() << u"OK"_qs << false;
        QTest::newRow("Cancel after two destructive buttons")
            << QStringList{u"Delete"_qs, u"Delete All"_qs, u"Cancel"_qs} << u"Cancel"_qs << u"Cancel"_qs << false;
        QTest::newRow("accept and close") << QStringList{u"Open Download Page"_qs, u"Close"_qs} << QString()
                                          << u"Open Download Page"_qs << false;
        QTest::newRow("restyled while open") << QStringList{u"Delete"_qs, u"Cancel"_qs} << u"Cancel"_qs << u"Cancel"_qs
                                             << true;
    }

    void onlyTheFocusedButtonReportsTheFocus()
    {
        QFETCH(QStringList, buttons);
        QFETCH(QString, preferred);
        QFETCH(QString, first);
        QFETCH(bool, restyled);

        // Outlives the box that may use it.
        std::unique_ptr<QStyle> style;
        QMessageBox box(QMessageBox::Warning, u"Delete?"_qs, u"Delete the channel?"_qs, QMessageBox::NoButton);
        for (const QString &text : std::as_const(buttons)) {
            // "Cancel" and "Close" reject, "Delete" and "Delete All" match the prefix and are
            // destructive, and the rest, such as "Open Download Page", accept.
            const QMessageBox::ButtonRole role = text == u"Cancel" || text == u"Close" ? QMessageBox::RejectRole
                : text.startsWith(u"Delete")                                          ? QMessageBox::DestructiveRole
                                                                                      : QMessageBox::AcceptRole;
            box.addButton(text, role);
        }
        if (!preferred.isEmpty()) {
            box.setDefaultButton(qobject_cast<QPushButton *>(buttonNamed(&box, preferred)));
            box.setEscapeButton(buttonNamed(&box, preferred));
        }
        // Called before show(), so in the row with no buttons the OK is added only afterwards, and
        // the filter has to cope with that later layout.
        keepAlertFocusOnItsButtons(&box);
        box.show();
        QVERIFY(QTest::qWaitForWindowActive(&box));
        // Looked up only now, because in the row with an empty list no OK exists until the box is
        // shown.
        QAbstractButton *start = buttonNamed(&box, first);
        QVERIFY(start);
        QTRY_COMPARE(QApplication::focusWidget(), start);
        if (restyled) {
            style.reset(QStyleFactory::create(u"Windows"_qs));
            box.setStyle(style.get());
            // The buttons are laid out again, at the layout request that posts.
            QCoreApplication::sendPostedEvents();
            // Puts the focus on the starting button again, so that the round below begins and ends
            // at a known place after the restyle.
            start->setFocus(Qt::OtherFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), start);
        }

        // Round every button with Tab: at each, that button alone reports the focus.
        const qsizetype count = box.buttons().size();
        // One Tab per button brings the focus back to the start: three buttons take three steps,
        // and a lone OK gets the focus back after one. The count is taken after show, so it
        // includes an OK that Qt added.
        for (qsizetype step = 0; step < count; ++step) {
            auto *focused = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
            QVERIFY2(focused, "the focus left the alert's buttons");
            // A list of exactly one entry: a button box reporting its proxy's focus would add a
            // second and fail here.
            const QStringList expected{u"QPushButton \""_qs + focused->text().remove(u'&') + u'"'};
            QCOMPARE(focusedObjects(&box), expected);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QTRY_COMPARE(QApplication::focusWidget(), start);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!box.isVisible());
        // Rows without a preferred button check only that Escape closes the box, which Qt does
        // through the sole button or the sole one with the reject role.
        if (!preferred.isEmpty())
            QCOMPARE(box.clickedButton(), buttonNamed(&box, preferred));
    }
};

TUNESTEAD_TEST(AlertFocusTest)
#include "alert_focus_test.moc"
