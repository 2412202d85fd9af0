/*
 * Tests the alert shown for an address the desktop did not open and for text the clipboard did not
 * take. Some tests build the alert directly and inspect its fields, labels and buttons; the others
 * call showUnopenedAlert() or showUncopiedAlert() and look the alert up as a child of a test
 * window. Those need that window shown and active before the call. Widgets are also found by
 * object name ("headline", "note", "address", "mailText"), so these names are part of what is
 * tested. The tests need a platform that can expose and activate windows.
 */
#include "basics/opening/unopened_alert.h"
#include "testing/test_registry.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTest>

using namespace tunestead;

// Qt Test runs a slot once for each row added by the slot of the same name ending in _data. QFETCH
// finds a column by its name, so the variables in a test must match its table.
class UnopenedAlertTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The alert says what could not be opened and holds what the user may copy.
    void theAlertShowsWhatToCopy_data()
    {
        // Without a URL: the text the clipboard did not take.
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("copyable");
        QTest::addColumn<QString>("mailText");
        QTest::addColumn<QString>("screenshot");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("addressName");
        const QString linkName = u"No program on this computer opened it. You can copy the address and open it yourself:"_qs;
        const QString mailName
            = u"No mail program on this computer opened the mail. You can write to this address yourself:"_qs;
        QTest::newRow("link") << QUrl(u"https://tunestead.org/changelog/?ref=org.tunestead.Tunestead"_qs)
                              << u"This link could not be opened"_qs
                              << u"https://tunestead.org/changelog/?ref=org.tunestead.Tunestead"_qs << QString()
                              << u"unopened_link"_qs << QString() << linkName;
        QTest::newRow("folder") << QUrl::fromLocalFile(u"/home/someone/Music/Tunestead Exports"_qs)
                                << u"This folder could not be opened"_qs
                                << u"/home/someone/Music/Tunestead Exports"_qs << QString() << u"unopened_folder"_qs
                                << QString() << u"No file manager on this computer opened it. You can copy its path:"_qs;
        // The body decodes %0A to a line break and %E2%86%91 to U+2191. It starts with three line
        // breaks, yet the expected text starts at "------": the leading blank lines go, the one in
        // the middle stays. The subject and the ref parameter after the body do not appear in the
        // mail text.
        QTest::newRow("feedback mail")
            << QUrl(u"mailto:feedback@tunestead.org?subject=Tunestead%20feedback&body=%0A%0A%0A------%0ATunestead%200.1.0"
                    u"%20(1)%0ALinux%206.1.0%0A%0A%E2%86%91%E2%86%91%E2%86%91%20Please%20leave%20this%20part%20in,"
                    u"%20thanks!%0A------&ref=org.tunestead.Tunestead"_qs)
            << u"No mail program opened"_qs << u"feedback@tunestead.org"_qs
            << u"------\nTunestead 0.1.0 (1)\nLinux 6.1.0\n\n\u2191\u2191\u2191 Please leave this part in, thanks!\n------"_qs
            << u"unopened_mail"_qs << QString() << mailName;
        // "Contact the author" saved a report first: the one alert says where, to be attached.
        QTest::newRow("feedback mail with a saved report")
            << QUrl(u"mailto:feedback@tunestead.org?subject=Tunestead%20feedback&body=%0A%0A%0A------%0ATunestead%200.1.0"
                    u"%20(1)%0ALinux%206.1.0%0A%0A%E2%86%91%E2%86%91%E2%86%91%20Please%20leave%20this%20part%20in,"
                    u"%20thanks!%0A------&ref=org.tunestead.Tunestead"_qs)
            << u"No mail program opened"_qs << u"feedback@tunestead.org"_qs
            << u"------\nTunestead 0.1.0 (1)\nLinux 6.1.0\n\n\u2191\u2191\u2191 Please leave this part in, thanks!\n------"_qs
            << u"unopened_mail_with_report"_qs
            << u"A diagnostics report was saved as \u201cTunestead-Diagnostics-Report.html\u201d in ~/Desktop. Please "
               u"attach it to your mail."_qs
            << mailName;
        // Without a body there is no text field at all, and the empty screenshot name means no
        // picture is saved for this row.
        QTest::newRow("mail without text") << QUrl(u"mailto:feedback@tunestead.org"_qs) << u"No mail program opened"_qs
                                           << u"feedback@tunestead.org"_qs << QString() << QString() << QString()
                                           << mailName;
        // The empty URL makes the test take the other constructor. The text is a Markdown link and
        // must appear as it is, not rendered.
        QTest::newRow("link not copied") << QUrl() << u"This link could not be copied"_qs
                                         << u"[Neil Young - Harvest Moon](https://www.last.fm/music/Neil+Young/_/Harvest+Moon)"_qs
                                         << QString() << u"uncopied_link"_qs << QString()
                                         << u"The desktop did not take it onto the clipboard. Copy it from here:"_qs;
    }

    void theAlertShowsWhatToCopy()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, headline);
        QFETCH(QString, copyable);
        QFETCH(QString, mailText);
        QFETCH(QString, screenshot);
        QFETCH(QString, note);
        QFETCH(QString, addressName);
        // Both branches build the alert as a temporary of the same type, which initializes the
        // variable without a copy. A QDialog cannot be copied, so neither branch may become a
        // named object.
        UnopenedAlert alert = url.isEmpty() ? UnopenedAlert(UncopiedText { copyable }) : UnopenedAlert(url, nullptr, note);
        alert.show();
        QVERIFY(QTest::qWaitForWindowExposed(&alert));
        QCOMPARE(alert.findChild<QLabel *>(u"headline"_qs)->text(), headline);
        QLineEdit *address = alert.addressField();
        QCOMPARE(address->text(), copyable);
        QVERIFY(address->isReadOnly());
        // Ready to be copied as it comes up.
        QCOMPARE(address->selectedText(), copyable);
        // All is selected yet the cursor is at 0, so the selection runs from the end to the start.
        // That keeps the beginning of a long address in view, not its end.
        QCOMPARE(address->cursorPosition(), 0);
        // A screen reader names each field by what is shown above it.
        QCOMPARE(QAccessible::queryAccessibleInterface(address)->text(QAccessible::Name), addressName);
        QCOMPARE(alert.mailTextField() != nullptr, !mailText.isEmpty());
        if (alert.mailTextField()) {
            QCOMPARE(alert.mailTextField()->toPlainText(), mailText);
            QVERIFY(alert.mailTextField()->isReadOnly());
            QCOMPARE(QAccessible::queryAccessibleInterface(alert.mailTextField())->text(QAccessible::Name),
                u"The mail\u2019s text:"_qs);
        }
        const auto *noteLabel = alert.findChild<QLabel *>(u"note"_qs);
        QCOMPARE(noteLabel ? noteLabel->text() : QString(), note);
        for (const QLabel *label : alert.findChildren<QLabel *>()) {
            // The icon has no text to read out, so it needs a name of its own. The const_cast is
            // there because queryAccessibleInterface() takes a non-const object.
            if (!label->pixmap().isNull())
                QCOMPARE(QAccessible::queryAccessibleInterface(const_cast<QLabel *>(label))->text(QAccessible::Name),
                    u"Warning"_qs);
        }
        // Every text fits: nothing is cut off.
        for (const QLabel *label : alert.findChildren<QLabel *>()) {
            // A wrapped label needs more height the narrower it is, so its real height is held
            // against heightForWidth(). Labels that do not wrap pass here.
            if (!label->text().isEmpty())
                QVERIFY2(label->height() >= label->heightForWidth(label->width()) || !label->wordWrap(),
                         qPrintable(label->text()));
        }
        // save() does not create directories, hence mkpath(). TUNESTEAD_SCREENSHOT_DIR has to be a
        // string literal, since it is joined with "/" at compile time.
        if (!screenshot.isEmpty()) {
            QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
            QVERIFY(alert.grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/") + screenshot + u".png"_qs));
        }
    }

    // A screen reader meets one focused object on each button, not the unnamed box around them too.
    void onlyTheFocusedButtonReportsTheFocus_data()
    {
        QTest::addColumn<bool>("uncopied");
        QTest::newRow("unopened link: OK") << false;
        QTest::newRow("uncopied link: Copy and Close") << true;
    }

    void onlyTheFocusedButtonReportsTheFocus()
    {
        QFETCH(bool, uncopied);
        UnopenedAlert alert = uncopied ? UnopenedAlert(UncopiedText { u"https://tunestead.org/"_qs })
                                       : UnopenedAlert(QUrl(u"https://tunestead.org/"_qs), nullptr, QString());
        alert.show();
        // A widget can have the keyboard focus only in the active window, so the focus checks
        // below would time out without this and the wait.
        alert.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&alert));
        auto *buttons = alert.findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        // Fixes the number of buttons first; with an empty list the loop below would check
        // nothing.
        QCOMPARE(buttons->buttons().size(), uncopied ? 2 : 1);
        for (QAbstractButton *button : buttons->buttons()) {
            button->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), button);
            QVERIFY(QAccessible::queryAccessibleInterface(button)->state().focused);
            QVERIFY2(!QAccessible::queryAccessibleInterface(buttons)->state().focused,
                qPrintable(button->text() + u" has the focus, and the box around the buttons reports it too"_qs));
        }
    }

    // Return closes every kind, wherever the focus is in it.
    void returnClosesTheAlert_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("focused");
        QTest::newRow("link") << QUrl(u"https://tunestead.org/"_qs) << u"address"_qs;
        QTest::newRow("folder") << QUrl::fromLocalFile(u"/tmp/Exports"_qs) << u"address"_qs;
        QTest::newRow("mail") << QUrl(u"mailto:feedback@tunestead.org?body=Tunestead%200.1.0%0ALinux"_qs) << u"address"_qs;
        // A multi-line field may handle Return itself, so the mail text gets a row of its own. The
        // body in the URL is what makes that field exist.
        QTest::newRow("mail, its text focused")
            << QUrl(u"mailto:feedback@tunestead.org?body=Tunestead%200.1.0%0ALinux"_qs) << u"mailText"_qs;
    }

    void returnClosesTheAlert()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, focused);
        // showUnopenedAlert() takes no parent and goes by the active window, so the test needs a
        // window of its own, active by then. The alert becomes its child, which lets findChild()
        // find it.
        QWidget window;
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        showUnopenedAlert(url, u"A note."_qs);
        auto *alert = window.findChild<UnopenedAlert *>();
        QVERIFY(alert);
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        auto *field = alert->findChild<QWidget *>(focused);
        QVERIFY(field);
        field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), field);
        // QPointer turns null when the alert is deleted, so the check below works whether the
        // alert is merely hidden or already gone.
        QPointer<UnopenedAlert> closing(alert);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!closing || !closing->isVisible());
    }

    // A link the clipboard did not take: "Copy" (also Return, from the field) copies it from a
    // window of ours, where the copy goes with the user's own input, and closes the alert.
    void copyCopiesTheLinkTheClipboardDidNotTake_data()
    {
        QTest::addColumn<bool>("byReturn");
        QTest::newRow("the button") << false;
        QTest::newRow("Return in the field") << true;
    }

    void copyCopiesTheLinkTheClipboardDidNotTake()
    {
        QFETCH(bool, byReturn);
        const QString link = u"https://www.last.fm/music/Neil+Young/_/Harvest+Moon"_qs;
        QApplication::clipboard()->setText(u"what was copied before"_qs);
        QWidget window;
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        showUncopiedAlert(link);
        auto *alert = window.findChild<UnopenedAlert *>();
        QVERIFY(alert);
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        QVERIFY(alert->copyButton());
        QCOMPARE(alert->copyButton()->text(), u"Copy"_qs);
        QPointer<UnopenedAlert> closing(alert);
        // The copy goes while the alert is still shown: GNOME takes a selection only from the
        // window that has the keyboard, and the window a closed alert leaves may not be ours.
        bool shownWhenCopied = false;
        // The alert as context object ends the connection when the alert is deleted. The flag is
        // set during the signal, since afterwards the alert may be closed.
        connect(QApplication::clipboard(), &QClipboard::dataChanged, alert,
            [&] { shownWhenCopied = closing && closing->isVisible(); });
        if (byReturn) {
            // The test does not set the focus: the address field is expected to have it as the
            // alert opens.
            QTRY_COMPARE(QApplication::focusWidget(), alert->addressField());
            QTest::keyClick(alert->addressField(), Qt::Key_Return);
        } else {
            alert->copyButton()->click();
        }
        // Read without waiting, so the copy has to be made while the click or the key press is
        // handled.
        QCOMPARE(QApplication::clipboard()->text(), link);
        QVERIFY(shownWhenCopied);
        QTRY_VERIFY(!closing || !closing->isVisible());
        // An alert for a link that did not open has nothing to copy by itself.
        QCOMPARE(UnopenedAlert(QUrl(link)).copyButton(), nullptr);
    }

    // A long address shows whole in its field, from its first character to its last: none of it
    // scrolled out of view.
    void aLongAddressShowsWhole_data()
    {
        QTest::addColumn<QString>("copyable");
        QTest::newRow("a link wider than the field's least width")
            << u"https://www.last.fm/music/Godspeed+You%21+Black+Emperor/_/Storm"_qs;
        QTest::newRow("a short link") << u"https://tunestead.org/"_qs;
    }
    void aLongAddressShowsWhole()
    {
        QFETCH(QString, copyable);
        UnopenedAlert alert { UncopiedText { copyable } };
        alert.show();
        QVERIFY(QTest::qWaitForWindowExposed(&alert));
        QLineEdit *address = alert.addressField();
        const int text = address->fontMetrics().horizontalAdvance(copyable);
        // The field can grow only as far as the screen has room, so too small a screen fails here
        // with its own message. On a screen 1920 wide the text must stay below 1920 * 3 / 4 - 16 =
        // 1424.
        QVERIFY2(text < alert.screen()->availableGeometry().width() * 3 / 4 - 16, qPrintable(u"the screen is too small for this test: %1"_qs.arg(text)));
        // Its text, QLineEdit's margin on each side and its frame.
        const int frame = address->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, address);
        QVERIFY2(address->width() >= text + 2 * 2 + 2 * frame,
            qPrintable(u"%1 wide for %2"_qs.arg(address->width()).arg(text)));
        // With the cursor at the end, a point 3 pixels inside the right edge must map to the
        // position after the last character. A point to the right of a short text maps there as
        // well.
        address->setCursorPosition(int(copyable.size()));
        QCOMPARE(address->cursorPositionAt(QPoint(address->width() - 3, address->height() / 2)), int(copyable.size()));
    }

    // However often copies are refused, one alert shows the latest text, and its Copy copies it.
    void aRefusedCopyAgainReusesItsAlert()
    {
        QWidget window;
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QString first = u"https://www.last.fm/music/Neil+Young/_/Harvest+Moon"_qs;
        const QString latest = u"[Massive Attack - Teardrop](https://www.last.fm/music/Massive+Attack/_/Teardrop)"_qs;
        showUncopiedAlert(first);
        auto *alert = window.findChild<UnopenedAlert *>();
        QVERIFY(alert);
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        // The first alert is still open here; the call must find it and replace its text and
        // selection, not add a second child.
        showUncopiedAlert(latest);
        QCOMPARE(window.findChildren<UnopenedAlert *>().size(), qsizetype(1));
        QCOMPARE(alert->addressField()->text(), latest);
        QCOMPARE(alert->addressField()->selectedText(), latest);
        QPointer<UnopenedAlert> closing(alert);
        alert->copyButton()->click();
        QCOMPARE(QApplication::clipboard()->text(), latest);
        // Deleted, not just hidden: the search by type below would otherwise still find it.
        QTRY_VERIFY(!closing);
        // Once it has gone, the next refusal opens one anew.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        showUncopiedAlert(first);
        QTRY_COMPARE(window.findChildren<UnopenedAlert *>().size(), qsizetype(1));
        auto *again = window.findChild<UnopenedAlert *>();
        QCOMPARE(again->addressField()->text(), first);
        again->reject();
        QTRY_VERIFY(window.findChildren<UnopenedAlert *>().isEmpty());
    }

    // Over the window the user clicked in, which it keeps waiting without blocking the program.
    void theAlertComesOverTheActiveWindow()
    {
        QWidget window;
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        showUnopenedAlert(QUrl(u"https://tunestead.org/"_qs));
        auto *alert = window.findChild<UnopenedAlert *>();
        QVERIFY(alert);
        // The call has returned with the alert on screen, so it did not wait for an answer.
        QVERIFY(alert->isVisible());
        // Window-modal blocks input to the parent window and those above it, while the program's
        // other windows stay usable.
        QCOMPARE(alert->windowModality(), Qt::WindowModal);
        QCOMPARE(alert->addressField()->text(), u"https://tunestead.org/"_qs);
        QPointer<UnopenedAlert> closing(alert);
        alert->accept();
        QTRY_VERIFY(!closing); // it goes once dismissed
    }
};

// The include after this line brings in the code moc generates for a Q_OBJECT class declared in a
// .cpp; without it the link would fail.
TUNESTEAD_TEST(UnopenedAlertTest)
#include "unopened_alert_test.moc"
