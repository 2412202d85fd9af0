#include "basics/view_extensions/accessible_text.h"
#include "testing/test_registry.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>

#include <memory>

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

    // Texts that are only read (what a reader calls a label) answer every offset and kind of item
    // within them, each item where it is, and without the warnings Qt's own answers print.
    void aTextThatIsOnlyReadAnswersEveryOffset_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("content");
        QTest::newRow("Markdown with a link")
            << u"markdown"_qs << u"Pick a channel from the sidebar to configure it. \\\n[Learn more…](https://x.example)"_qs;
        QTest::newRow("rich text with a link") << u"html"_qs
                                               << u"<p>Read <b>this</b> and <a href=\"https://x.example\">that</a>.</p><p>Then go.</p>"_qs;
        QTest::newRow("plain, ending in a line break") << u"plain"_qs << u"First line\nSecond 🎵 line\n"_qs;
        QTest::newRow("emoji beside Thai") << u"plain"_qs << u"👍🏽สวัสดีครับ e\u0301 👩\u200D👩\u200D👧"_qs;
        QTest::newRow("a plain text view") << u"plainview"_qs << u"Log line one.\nLog line two."_qs;
    }
    void aTextThatIsOnlyReadAnswersEveryOffset()
    {
        QFETCH(QString, kind);
        QFETCH(QString, content);
        QTest::failOnWarning(QRegularExpression(u"QTextCursor"_qs));
        std::unique_ptr<QWidget> view;
        if (kind == u"plainview") {
            auto *plain = new QPlainTextEdit;
            plain->setPlainText(content);
            plain->setReadOnly(true);
            view.reset(plain);
        } else {
            auto *browser = new QTextBrowser;
            if (kind == u"markdown")
                browser->setMarkdown(content);
            else if (kind == u"html")
                browser->setHtml(content);
            else
                browser->setPlainText(content);
            view.reset(browser);
        }
        view->show();
        QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(view.get())->textInterface();
        QVERIFY(text);
        const int count = text->characterCount();
        QVERIFY(count > 0);
        for (const QAccessible::TextBoundaryType type : { QAccessible::CharBoundary, QAccessible::WordBoundary,
                 QAccessible::SentenceBoundary, QAccessible::LineBoundary, QAccessible::ParagraphBoundary }) {
            for (int offset = 0; offset <= count; ++offset) {
                const QString where = u"offset "_qs + QString::number(offset) + u", boundary "_qs + QString::number(type);
                const Answer at = ask(text, At, offset, type);
                const Answer before = ask(text, Before, offset, type);
                const Answer after = ask(text, After, offset, type);
                for (const Answer &answer : { at, before, after }) {
                    if (answer.start == -1 && answer.end == -1)
                        continue;
                    QVERIFY2(answer.start >= 0 && answer.start <= answer.end && answer.end <= count, qPrintable(where));
                    QVERIFY2(answer.text == text->text(answer.start, answer.end), qPrintable(where));
                }
                // The item at an offset holds it; the one before ends where it starts, the one
                // after starts where it ends. At the end only an empty last line holds it.
                if (at.start != -1) {
                    QVERIFY2(at.start <= offset && (offset < at.end || offset == count), qPrintable(where));
                    if (before.start != -1)
                        QVERIFY2(before.end == at.start, qPrintable(where));
                    if (after.start != -1)
                        QVERIFY2(after.start == at.end, qPrintable(where));
                } else {
                    QCOMPARE(offset, count);
                }
                if (offset == 0 && type == QAccessible::CharBoundary)
                    QVERIFY2(before.start == -1, "a character before the first");
            }
        }
    }

    // Items of the text as a reader has them: a character is all that is drawn as one (an emoji
    // beside Thai, a letter with its mark, a family joined by ZWJ, a flag), and a text ending in
    // a line break ends with an empty line, as in Qt's own text views. Offsets in UTF-16 units.
    void itemsKeepWhatIsDrawnAsOneWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Question>("question");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QAccessible::TextBoundaryType>("type");
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        const QString thai = u"👍🏽สวัสดี"_qs;
        QTest::newRow("an emoji with its skin tone beside Thai")
            << thai << At << 0 << QAccessible::CharBoundary << u"👍🏽"_qs << 0 << 4;
        QTest::newRow("its second half")
            << thai << At << 1 << QAccessible::CharBoundary << u"👍🏽"_qs << 0 << 4;
        QTest::newRow("the Thai after it") << thai << After << 0 << QAccessible::CharBoundary << u"ส"_qs << 4 << 5;
        QTest::newRow("a Thai vowel with its consonant")
            << thai << At << 5 << QAccessible::CharBoundary << u"วั"_qs << 5 << 7;
        QTest::newRow("the last Thai character before the end")
            << thai << Before << 10 << QAccessible::CharBoundary << u"ดี"_qs << 8 << 10;
        QTest::newRow("Thai words by dictionary")
            << u"สวัสดีครับ"_qs << At << 7 << QAccessible::WordBoundary << u"ครับ"_qs << 6 << 10;
        QTest::newRow("the word after the emoji")
            << thai << After << 0 << QAccessible::WordBoundary << u"สวัสดี"_qs << 4 << 10;
        QTest::newRow("a letter with a combining mark")
            << u"e\u0301x"_qs << At << 0 << QAccessible::CharBoundary << u"e\u0301"_qs << 0 << 2;
        QTest::newRow("a family joined by ZWJ") << u"a👩\u200D👩\u200D👧"_qs << After << 0
                                                 << QAccessible::CharBoundary << u"👩\u200D👩\u200D👧"_qs << 1 << 9;
        QTest::newRow("a flag after an emoji") << u"🎵🇯🇵"_qs << After << 0 << QAccessible::CharBoundary << u"🇯🇵"_qs << 2 << 6;
        QTest::newRow("the empty line after a last line break")
            << u"\r\n"_qs << At << 2 << QAccessible::LineBoundary << QString() << 2 << 2;
        QTest::newRow("the line before it") << u"\r\n"_qs << Before << 2 << QAccessible::LineBoundary << u"\r\n"_qs << 0 << 2;
        QTest::newRow("the line after the last with a break")
            << u"ab\n"_qs << After << 1 << QAccessible::LineBoundary << QString() << 3 << 3;
        QTest::newRow("a line ends after its break") << u"ab\ncd"_qs << At << 2 << QAccessible::LineBoundary << u"ab\n"_qs << 0 << 3;
        QTest::newRow("the last line of a text without a final break")
            << u"ab\ncd"_qs << At << 5 << QAccessible::LineBoundary << u"cd"_qs << 3 << 5;
        QTest::newRow("a paragraph's empty end")
            << u"ab\n"_qs << At << 3 << QAccessible::ParagraphBoundary << QString() << 3 << 3;
        QTest::newRow("no character after the end") << thai << At << 10 << QAccessible::CharBoundary << QString() << -1 << -1;
    }
    void itemsKeepWhatIsDrawnAsOneWhole()
    {
        QFETCH(QString, text);
        QFETCH(Question, question);
        QFETCH(int, offset);
        QFETCH(QAccessible::TextBoundaryType, type);
        Answer answer;
        answer.text = question == At
            ? accessible_text::textAtOffset(text, offset, type, 0, &answer.start, &answer.end)
            : question == Before ? accessible_text::textBeforeOffset(text, offset, type, 0, &answer.start, &answer.end)
                                 : accessible_text::textAfterOffset(text, offset, type, 0, &answer.start, &answer.end);
        QTEST(answer.text, "item");
        QTEST(answer.start, "start");
        QTEST(answer.end, "end");
    }

    // A line edit with Thai and an emoji counts characters, as AT-SPI does and Orca reads them
    // (the text from an offset to the next is one character), where Qt's own counts UTF-16
    // units: the character at the caret is the whole emoji, two characters.
    void aLineEditCountsCharacters()
    {
        QLineEdit edit(u"สวัสดี 👍🏽!"_qs);
        edit.setCursorPosition(7);
        QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&edit)->textInterface();
        QCOMPARE(text->characterCount(), 10);
        QCOMPARE(text->cursorPosition(), 7);
        Answer answer = ask(text, At, -2, QAccessible::CharBoundary);
        QCOMPARE(answer.text, u"👍🏽"_qs);
        QCOMPARE(std::pair(answer.start, answer.end), std::pair(7, 9));
        QCOMPARE(text->text(7, 8), u"👍"_qs);
        answer = ask(text, After, 7, QAccessible::CharBoundary);
        QCOMPARE(answer.text, u"!"_qs);
        QCOMPARE(std::pair(answer.start, answer.end), std::pair(9, 10));
        text->setCursorPosition(9);
        QCOMPARE(edit.cursorPosition(), 11);
        text->setSelection(0, 7, 9);
        QCOMPARE(edit.selectedText(), u"👍🏽"_qs);
        int start = -1;
        int end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(7, 9));
        QAccessible::queryAccessibleInterface(&edit)->editableTextInterface()->insertText(9, u"?"_qs);
        QCOMPARE(edit.text(), u"สวัสดี 👍🏽?!"_qs);
    }

    // What a field tells a reader of its caret and its changes counts the same way.
    void aLineEditTellsItsCaretAndChangesInCharacters()
    {
        QLineEdit edit(u"🎵🎶ab"_qs);
        QList<std::pair<QAccessible::Event, int>> told;
        const auto record = [&told](QAccessibleEvent *event) {
            const int at = event->type() == QAccessible::TextCaretMoved
                ? static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition()
                : event->type() == QAccessible::TextInserted ? static_cast<QAccessibleTextInsertEvent *>(event)->changePosition()
                                                             : -1;
            told << std::pair(event->type(), at);
        };
        QAccessibleTextCursorEvent caret(&edit, 4);
        accessible_text::tellInCharacters(&caret, record);
        edit.setText(u"🎵🎶abc"_qs);
        QAccessibleTextInsertEvent inserted(&edit, 6, u"c"_qs);
        accessible_text::tellInCharacters(&inserted, record);
        const QList<std::pair<QAccessible::Event, int>> expected { { QAccessible::TextCaretMoved, 2 },
            { QAccessible::TextInserted, 4 } };
        QCOMPARE(told, expected);
    }

    // A text view's answers follow its text as it changes.
    void aTextViewAnswersFromItsTextAsItIsNow()
    {
        QTextBrowser view;
        view.setPlainText(u"First words"_qs);
        QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&view)->textInterface();
        QCOMPARE(ask(text, At, 0, QAccessible::WordBoundary).text, u"First"_qs);
        view.setMarkdown(u"Other text"_qs);
        QCOMPARE(ask(text, At, 0, QAccessible::WordBoundary).text, u"Other"_qs);
        QCOMPARE(text->characterCount(), 10);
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
