#include "basics/view_extensions/accessible_text.h"
#include "testing/test_registry.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tunestead;

namespace {

enum Question { At, Before, After };

struct Answer
{
    QString text;
    int start = -1;
    int end = -1;
};

Answer ask(QAccessibleTextInterface *text, Question question, int offset, QAccessible::TextBoundaryType type)
{
    Answer answer;
    answer.text = question == At ? text->textAtOffset(offset, type, &answer.start, &answer.end)
        : question == Before     ? text->textBeforeOffset(offset, type, &answer.start, &answer.end)
                                 : text->textAfterOffset(offset, type, &answer.start, &answer.end);
    return answer;
}

/// As `ask`, but ends the test within `bound` when the answer never comes (Qt's own at a field's
/// end), rather than leaving it to hang until ctest's time-out.
Answer askWithin(QAccessibleTextInterface *text, Question question, int offset, QAccessible::TextBoundaryType type,
    std::chrono::seconds bound = std::chrono::seconds(20))
{
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!answered.wait_for(lock, bound, [&] { return done; }))
            qFatal("No answer within %lld s for the item at offset %d", static_cast<long long>(bound.count()), offset);
    });
    const Answer answer = ask(text, question, offset, type);
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    answered.notify_one();
    watchdog.join();
    return answer;
}

} // namespace

Q_DECLARE_METATYPE(Question)

class AccessibleTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { accessible_text::installForQtTextFields(); }

    // A screen reader moving by words to the end of a field asks at its length; Qt's own answer
    // for a word or sentence there never returns.
    // A field that shows later (a token field under a switch just turned on) and gets the focus
    // for the first time: Qt tells a reader its caret moved (with the signal, from no place to
    // its place) before it tells the focus, and Orca takes a caret moved in a focused field as the
    // focus moving there without a word, then says nothing of the focus. The field has told its
    // place before: the focus moves no caret.
    void aFieldsFirstFocusMovesNoCaret_data()
    {
        QTest::addColumn<bool>("withText");
        QTest::newRow("empty") << false;
        QTest::newRow("with text") << true;
    }

    void aFieldsFirstFocusMovesNoCaret()
    {
        QFETCH(bool, withText);
        QWidget window;
        auto *before = new QLineEdit(&window);
        auto *field = new QLineEdit(&window);
        if (withText)
            field->insert(u"typed"_qs);
        field->move(0, 40);
        field->hide();
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        before->setFocus(Qt::TabFocusReason);
        field->show();
        QSignalSpy moved(field, &QLineEdit::cursorPositionChanged);
        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(moved.size(), 0);
    }

    void aLineEditAnswersEveryItemUpToItsEnd_data()
    {
        QTest::addColumn<Question>("question");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QAccessible::TextBoundaryType>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        // "Now playing Apple Music URL": 27 characters, "URL" from 24.
        QTest::newRow("the word at the end") << At << 27 << QAccessible::WordBoundary << u"URL"_qs << 24 << 27;
        QTest::newRow("the word before the end") << Before << 27 << QAccessible::WordBoundary << u" "_qs << 23 << 24;
        QTest::newRow("no word after the end") << After << 27 << QAccessible::WordBoundary << QString() << -1 << -1;
        QTest::newRow("the sentence at the end")
            << At << 27 << QAccessible::SentenceBoundary << u"Now playing Apple Music URL"_qs << 0 << 27;
        QTest::newRow("no character at the end") << At << 27 << QAccessible::CharBoundary << QString() << -1 << -1;
        QTest::newRow("the last character before the end")
            << Before << 27 << QAccessible::CharBoundary << u"L"_qs << 26 << 27;
        QTest::newRow("the line at the end")
            << At << 27 << QAccessible::LineBoundary << u"Now playing Apple Music URL"_qs << 0 << 27;
        QTest::newRow("a word inside") << At << 13 << QAccessible::WordBoundary << u"Apple"_qs << 12 << 17;
        QTest::newRow("the word after one inside") << After << 13 << QAccessible::WordBoundary << u" "_qs << 17 << 18;
        QTest::newRow("the end as -1") << At << -1 << QAccessible::WordBoundary << u"URL"_qs << 24 << 27;
        QTest::newRow("past the end") << At << 28 << QAccessible::WordBoundary << QString() << -1 << -1;
    }
    void aLineEditAnswersEveryItemUpToItsEnd()
    {
        QFETCH(Question, question);
        QFETCH(int, offset);
        QFETCH(QAccessible::TextBoundaryType, type);
        QLineEdit edit(u"Now playing Apple Music URL"_qs);
        QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&edit)->textInterface();
        QVERIFY(text);
        const Answer answer = askWithin(text, question, offset, type);
        QTEST(answer.text, "text");
        QTEST(answer.start, "start");
        QTEST(answer.end, "end");
    }

    // The rest is Qt's own: name, role, value, caret, and a password's letters stay unread.
    void aLineEditReadsAsQtReadsItOtherwise()
    {
        QLineEdit edit(u"secret words"_qs);
        edit.setAccessibleName(u"Password"_qs);
        edit.setCursorPosition(3);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&edit);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QCOMPARE(iface->text(QAccessible::Name), u"Password"_qs);
        QCOMPARE(iface->text(QAccessible::Value), u"secret words"_qs);
        QCOMPARE(iface->object(), &edit);
        QVERIFY(iface->editableTextInterface());
        QCOMPARE(iface->textInterface()->cursorPosition(), 3);
        QCOMPARE(ask(iface->textInterface(), At, -2, QAccessible::WordBoundary).text, u"secret"_qs);
        edit.setEchoMode(QLineEdit::Password);
        QCOMPARE(ask(iface->textInterface(), At, 3, QAccessible::WordBoundary).text, QString());
    }

    void aSpinBoxAnswersAtItsEnd()
    {
        QSpinBox box;
        box.setRange(0, 5000);
        box.setValue(1234);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&box);
        QVERIFY(iface->textInterface());
        QCOMPARE(iface->role(), QAccessible::SpinBox);
        QVERIFY(iface->valueInterface());
        const Answer answer = ask(iface->textInterface(), At, 4, QAccessible::WordBoundary);
        QCOMPARE(answer.text, u"1234"_qs);
    }

    void aFieldGoneTakesQtsInterfaceWithIt()
    {
        auto *edit = new QLineEdit(u"gone"_qs);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(edit);
        const QAccessible::Id id = QAccessible::uniqueId(iface);
        delete edit;
        QCOMPARE(QAccessible::accessibleInterface(id), nullptr);
        // A new field at the same address gets an interface of its own.
        QLineEdit again(u"again"_qs);
        QCOMPARE(QAccessible::queryAccessibleInterface(&again)->text(QAccessible::Value), u"again"_qs);
    }
};

TUNESTEAD_TEST(AccessibleTextTest)
#include "accessible_text_test.moc"
