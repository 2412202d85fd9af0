/*
 * Drives the template editor and its flow layout through real widgets and checks what the user,
 * the caller and a screen reader each get. Most editor tests build a fixture, set a template or a
 * caret, send keys, clicks or clipboard data, and then compare the template text, the chips in the
 * document, the counter or the accessible text. Two kinds of offset run through the tests: in the
 * document a chip is one character, while in the read text it is as long as its display name.
 * Events for a screen reader are collected in one global list, which a test clears before each
 * step it checks.
 */
#include "app/ui/dialogs/flow_layout.h"
#include "app/ui/dialogs/placeholder_chip.h"
#include "app/ui/dialogs/template_editor.h"
#include "app/ui/dialogs/template_text_accessible.h"
#include "app/ui/dialogs/template_text_view.h"
#include "app/ui/hint.h"
#include "basics/view_extensions/announcement.h"
#include "basics/view_extensions/window_roles.h"
#include "kit/settings/settings.h"
#include "testing/accessibility_check.h"
#include "testing/test_registry.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

using namespace tunestead;

namespace {

// A chip as the tests compare it. The order of the members matters, because the rows below build
// it with braces: two strings give a chip that is not in error, and a third value of true marks a
// red one.
struct Chip
{
    QString id;
    QString displayName;
    bool isError = false;
    bool operator==(const Chip &) const = default;
};

// Prints all three fields, so that two chips that differ only in the error flag also look
// different in the output.
QDebug operator<<(QDebug debug, const Chip &chip)
{
    return debug << "Chip(" << chip.id << chip.displayName << chip.isError << ")";
}

/// The chips of the view's document, left to right.
QList<Chip> chipsOf(const TemplateTextView &view)
{
    QList<Chip> chips;
    // Each line of a template is a text block of its own, so the walk goes block by block and then
    // through the runs of equal format within each.
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // The format decides, not the character: an image in a document is held by the same
            // object replacement character, and must not be counted as a chip.
            if (!placeholder_chip::isChip(format))
                continue;
            // Neighbouring chips with equal formats can share one fragment, so the characters are
            // counted and not the fragments: "{{title}}{{title}}" has to give two entries even
            // when it is a single run.
            for (const QChar c : it.fragment().text()) {
                if (c == QChar::ObjectReplacementCharacter)
                    chips.append({ placeholder_chip::placeholderID(format), placeholder_chip::displayName(format),
                        placeholder_chip::isError(format) });
            }
        }
    }
    return chips;
}

// The list most tests work with: id, display name and value. Tests depend on its order and
// lengths: index 2 is the entry without a value, the last one is the album, and the values "Song",
// "Band" and "Récital" count 4, 4 and 7 characters.
TemplateEditorPlaceholders trackPlaceholders()
{
    return {
        { u"title"_qs, u"Title"_qs, u"Song"_qs },
        { u"artist"_qs, u"Artist"_qs, u"Band"_qs },
        { u"appleMusicURL"_qs, u"Apple Music URL"_qs, std::nullopt },
        { u"spotifyURL"_qs, u"Spotify URL"_qs, u"https://open.spotify.com/track/1"_qs },
        { u"album"_qs, u"Album"_qs, u"Récital"_qs },
    };
}

// Counts UTF-16 units, so a sign such as "🎵" counts as two. The counter rows use only characters
// of one unit, which keeps their expected numbers easy to work out by hand.
int countCharacters(const QString &text)
{
    return int(text.size());
}

/// An editor on screen with its own user defaults.
struct EditorFixture
{
    // Declared before the window because members are destroyed in reverse order: the window
    // deletes the editor first, and the settings the editor refers to are still there while it
    // goes.
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    QWidget window;
    // Owned by the window as its child, so the fixture never deletes it.
    TemplateEditor *editor = nullptr;
    // Every template the editor has emitted, oldest first. It stays empty as long as changes come
    // only from outside.
    QStringList written;

    // The default options have a counter and a limit of 500 but no caption. Tests that need a
    // caption, another limit or no counter pass their own set in the same order: placeholders,
    // label, hint, counter, limit.
    explicit EditorFixture(
        TemplateEditor::Options options = { trackPlaceholders(), std::nullopt, u"A hint."_qs, countCharacters, 500 })
    {
        auto *layout = new QVBoxLayout(&window);
        editor = new TemplateEditor(std::move(options), *settings, &window);
        layout->addWidget(editor);
        // The lambda keeps a pointer to this fixture, so a fixture has to stay where it was built.
        QObject::connect(
            editor, &TemplateEditor::templateStringChanged, [this](const QString &t) { written.append(t); });
        window.resize(480, 320);
        window.show();
        // Lets the show and layout events run, so that tests can ask for visibility, send keys or
        // take a picture right after construction.
        QCoreApplication::processEvents();
    }

    TemplateTextView &view() const { return *editor->textView(); }
    // Positions count in the document, where a chip is one character. Without an anchor the
    // selection is cleared; with one, the text between is selected and the caret is at `position`:
    // setCaret(11, 4) selects 4 to 11 with the caret at 11.
    void setCaret(int position, int anchor = -1)
    {
        QTextCursor cursor = view().textCursor();
        // When there is an anchor, this first move drops both ends there, and the second move
        // below takes only the caret along.
        cursor.setPosition(anchor < 0 ? position : anchor);
        if (anchor >= 0)
            cursor.setPosition(position, QTextCursor::KeepAnchor);
        view().setTextCursor(cursor);
    }
    // Null when the placeholder has no button, which a test uses to check that one is absent.
    QPushButton *button(const QString &id) const
    {
        return editor->findChild<QPushButton *>(QLatin1String("placeholder-") + id);
    }
};

/// What a screen reader is told of a text field, one line per event: its kind, offset and text.
QStringList toldEvents;

// A plain function with no state of its own, since it is handed on as a function pointer; that is
// why its results go to a global list. The type of the event decides which class it is cast to.
void recordTextEvent(QAccessibleEvent *event)
{
    switch (event->type()) {
    case QAccessible::TextCaretMoved:
        toldEvents << u"caret %1"_qs.arg(static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition());
        break;
    case QAccessible::TextInserted: {
        const auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
        // The number is filled in before the text, so a percent sign in the inserted text is not
        // taken for a place marker.
        toldEvents << u"insert %1 \"%2\""_qs.arg(inserted->changePosition()).arg(inserted->textInserted());
        break;
    }
    case QAccessible::TextRemoved: {
        const auto *removed = static_cast<QAccessibleTextRemoveEvent *>(event);
        toldEvents << u"remove %1 \"%2\""_qs.arg(removed->changePosition()).arg(removed->textRemoved());
        break;
    }
    case QAccessible::TextUpdated: {
        const auto *updated = static_cast<QAccessibleTextUpdateEvent *>(event);
        // Both texts go into one call of arg(), which replaces them in a single pass. In two
        // calls, a "%3" inside the removed text would be replaced by the inserted one.
        toldEvents << u"update %1 \"%2\" \"%3\""_qs.arg(updated->changePosition())
                          .arg(updated->textRemoved(), updated->textInserted());
        break;
    }
    // Other kinds, such as selection events, leave no line, so the lists the tests expect hold
    // only caret moves and text changes.
    default:
        break;
    }
}

// A failed QVERIFY in here marks the running test as failed but returns only from this function;
// the test that called it goes on.
void saveEditorScreenshot(QWidget &widget, const QString &name)
{
    // Saving a picture does not create its directory, so the directory is made first; one that
    // exists already is no error.
    QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
    QVERIFY(widget.grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/") + name));
}

} // namespace

// Types used as test data columns have to be known to Qt's meta type system. The declarations must
// be outside any namespace and come before the data functions that use the types.
Q_DECLARE_METATYPE(QList<Chip>)
Q_DECLARE_METATYPE(std::optional<int>)

class TemplateEditorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Windows read as windows, as the program makes them read.
    void initTestCase() { installWindowRoles(); }
    // Undoes initTestCase() once, after the last test of this class, so that the roles do not stay
    // installed for whatever runs next.
    void cleanupTestCase() { removeWindowRoles(); }
    void templatesRoundTripThroughChips_data()
    {
        QTest::addColumn<QString>("templateString");
        QTest::addColumn<QList<Chip>>("chips");
        QTest::addColumn<QString>("shownText");

        // What the document holds in place of a chip: one character, however long the token or the
        // display name is.
        const QString chip = QString(QChar::ObjectReplacementCharacter);
        QTest::newRow("plain text") << u"Just words"_qs << QList<Chip> {} << u"Just words"_qs;
        QTest::newRow("resolved tokens") << u"{{title}} by {{artist}}"_qs
                                         << QList<Chip> { { u"title"_qs, u"Title"_qs }, { u"artist"_qs, u"Artist"_qs } }
                                         << (chip + u" by "_qs + chip);
        QTest::newRow("unknown name is a red chip labelled with the name")
            << u"{{genre}}"_qs << QList<Chip> { { u"genre"_qs, u"genre"_qs, true } } << chip;
        QTest::newRow("listed without value is red with its display name")
            << u"Listen: {{appleMusicURL}}"_qs << QList<Chip> { { u"appleMusicURL"_qs, u"Apple Music URL"_qs, true } }
            << (u"Listen: "_qs + chip);
        // The id "Title" is not the listed "title", so the chip takes its label from the name as
        // written. That happens to equal the real display name, and only the error flag tells the
        // two cases apart.
        QTest::newRow("names are case-sensitive")
            << u"{{Title}}"_qs << QList<Chip> { { u"Title"_qs, u"Title"_qs, true } } << chip;
        QTest::newRow("one placeholder twice in a row")
            << u"{{title}}{{title}}"_qs << QList<Chip> { { u"title"_qs, u"Title"_qs }, { u"title"_qs, u"Title"_qs } }
            << (chip + chip);
        QTest::newRow("line feeds between lines")
            << u"🎵 {{title}}\n\n{{spotifyURL}}\n#NowPlaying"_qs
            << QList<Chip> { { u"title"_qs, u"Title"_qs }, { u"spotifyURL"_qs, u"Spotify URL"_qs } }
            << (u"🎵 "_qs + chip + u"\n\n"_qs + chip + u"\n#NowPlaying"_qs);
        QTest::newRow("no token with spaces or a hyphen")
            << u"{{ title }} {{release-year}} {{}}"_qs << QList<Chip> {} << u"{{ title }} {{release-year}} {{}}"_qs;
        // The inner pairs make the token and one brace on each side is left over as text, so the
        // template must come back with all three on both sides.
        QTest::newRow("three braces hold one token")
            << u"{{{title}}}"_qs << QList<Chip> { { u"title"_qs, u"Title"_qs } } << (u"{"_qs + chip + u"}"_qs);
        QTest::newRow("empty") << QString() << QList<Chip> {} << QString();
    }

    void templatesRoundTripThroughChips()
    {
        QFETCH(QString, templateString);
        QFETCH(QList<Chip>, chips);
        QFETCH(QString, shownText);

        EditorFixture fixture;
        fixture.editor->setTemplateString(templateString);
        QCOMPARE(chipsOf(fixture.view()), chips);
        QCOMPARE(fixture.view().toPlainText(), shownText);
        // The text is read twice, straight from the document and through the editor. Both must
        // give the template back unchanged, including line feeds, which the document keeps as
        // block breaks.
        QCOMPARE(TemplateTextView::templateText(*fixture.view().document()), templateString);
        QCOMPARE(fixture.editor->templateString(), templateString);
        // Setting the template from outside writes nothing back.
        QVERIFY(fixture.written.isEmpty());
    }

    // A screen reader reads the field through its accessible text: each chip is the name it shows.
    void theFieldReadsEachPlaceholderByItsName_data()
    {
        QTest::addColumn<QString>("templateString");
        QTest::addColumn<QString>("read");
        QTest::newRow("chips among words") << u"Now listening to {{title}} by {{artist}} {{spotifyURL}}"_qs
                                           << u"Now listening to Title by Artist Spotify URL"_qs;
        // No space is added before the "!": a chip is set apart from words and from other chips,
        // but not from the punctuation that follows it.
        QTest::newRow("a name it cannot fill reads as that name") << u"{{genre}}!"_qs << u"genre!"_qs;
        QTest::newRow("one placeholder twice") << u"{{title}}{{title}}"_qs << u"Title Title"_qs;
        // The template has no space on either side of the chips, so both spaces in the expected
        // text are made by the reading. They exist for the reader only and never enter the
        // template.
        QTest::newRow("a chip against words is a word of its own")
            << u"{{album}}Now listening to{{title}}."_qs << u"Album Now listening to Title."_qs;
        QTest::newRow("lines") << u"🎵 {{title}}\n\n#NowPlaying"_qs << u"🎵 Title\n\n#NowPlaying"_qs;
        QTest::newRow("no chip") << u"Just words"_qs << u"Just words"_qs;
        QTest::newRow("empty") << QString() << QString();
    }

    void theFieldReadsEachPlaceholderByItsName()
    {
        QFETCH(QString, templateString);
        QFETCH(QString, read);
        EditorFixture fixture;
        fixture.editor->setTemplateString(templateString);
        // Qt keeps the interface and hands out the same one again, so the tests do not delete it.
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(&fixture.view());
        QAccessibleTextInterface *text = field->textInterface();
        QVERIFY(text);
        // Counted in characters, as AT-SPI counts them: "🎵" is one.
        QCOMPARE(text->characterCount(), int(read.toUcs4().size()));
        QCOMPARE(text->text(0, text->characterCount()), read);
        // The value of the field and its accessible text are separate ways to ask, and a reader
        // may use either, so both must give the same words.
        QCOMPARE(field->text(QAccessible::Value), read);
        QCOMPARE(field->role(), QAccessible::EditableText);
        QVERIFY(field->state().editable && field->state().multiLine);
    }

    // Caret, selection and edits of a screen reader count in what it reads.
    void offsetsCountInTheReadText()
    {
        EditorFixture fixture;
        fixture.editor->setTemplateString(u"By {{artist}}!"_qs); // read: "By Artist!"
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(&fixture.view());
        QAccessibleTextInterface *text = field->textInterface();
        fixture.setCaret(4);
        // In the document "By " fills 0 to 2, the chip is at 3 and the caret at 4 is behind it. In
        // the read text "Artist" fills 3 to 8, so the same place is 9.
        QCOMPARE(text->cursorPosition(), 9);
        int start = -1;
        int end = -1;
        QCOMPARE(text->textAtOffset(5, QAccessible::WordBoundary, &start, &end), u"Artist"_qs);
        QCOMPARE(text->textAtOffset(9, QAccessible::CharBoundary, &start, &end), u"!"_qs);
        // By character a chip is its whole name, wherever in it the reader asks.
        QCOMPARE(text->textAtOffset(3, QAccessible::CharBoundary, &start, &end), u"Artist"_qs);
        QCOMPARE(std::pair(start, end), std::pair(3, 9));
        QCOMPARE(text->textAtOffset(6, QAccessible::CharBoundary, &start, &end), u"Artist"_qs);
        // Stepping by character treats the name as one unit in both directions: the unit before 9
        // is the whole name, and the unit after an offset inside the name is the "!" and not the
        // next letter.
        QCOMPARE(text->textBeforeOffset(9, QAccessible::CharBoundary, &start, &end), u"Artist"_qs);
        QCOMPARE(text->textAfterOffset(2, QAccessible::CharBoundary, &start, &end), u"Artist"_qs);
        QCOMPARE(text->textAfterOffset(4, QAccessible::CharBoundary, &start, &end), u"!"_qs);
        QCOMPARE(text->textBeforeOffset(3, QAccessible::CharBoundary, &start, &end), u" "_qs);

        // Inside a chip's name is at the chip; a selection that touches the name takes the chip.
        text->setCursorPosition(5);
        QCOMPARE(fixture.view().textCursor().position(), 3);
        // Offsets 4 to 7 cover only part of "Artist". A chip cannot be half selected, so the
        // document selection becomes 3 to 4, and reading it back gives the whole name, 3 to 9.
        text->setSelection(0, 4, 7);
        QCOMPARE(fixture.view().textCursor().selectionStart(), 3);
        QCOMPARE(fixture.view().textCursor().selectionEnd(), 4);
        text->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(3, 9));
        QCOMPARE(text->selectionCount(), 1);
        text->removeSelection(0);
        QCOMPARE(text->selectionCount(), 0);

        // A placeholder's name written on its own becomes its chip.
        QAccessibleEditableTextInterface *editable = field->editableTextInterface();
        QVERIFY(editable);
        // Offset 9 of the read text is document position 4, between the chip and the "!", so the
        // new chip goes there.
        editable->insertText(9, u"title"_qs);
        QCOMPARE(fixture.editor->templateString(), u"By {{artist}}{{title}}!"_qs);
        // Takes away "By " through the same offsets. The two chips that are left touch in the
        // template but are read with a space between them.
        editable->deleteText(0, 3);
        QCOMPARE(fixture.editor->templateString(), u"{{artist}}{{title}}!"_qs);
        QCOMPARE(text->text(0, text->characterCount()), u"Artist Title!"_qs);
    }

    // On the empty last line of a template that ends in a line break, the caret's line is that
    // empty line, as in Qt's own views, and the line before it the one above: a reader moving
    // down onto it reads nothing, not the line above again.
    void theEmptyLastLineIsALineOfItsOwn()
    {
        EditorFixture fixture;
        fixture.editor->setTemplateString(u"{{title}} 🎵\n"_qs);
        QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&fixture.view())->textInterface();
        // "Title" is 5, the space 1, "🎵" 1 and the line break 1, which makes 8.
        QCOMPARE(text->characterCount(), 8);
        // The document's count includes the block separator at its very end, so the last place a
        // caret can have is one less. Here that is 5: chip, space, two units for the sign and the
        // line break.
        fixture.setCaret(int(fixture.view().document()->characterCount()) - 1);
        QCOMPARE(text->cursorPosition(), 8);
        int start = -1;
        int end = -1;
        // The offset -2 stands for the caret, which is at 8 here, behind the last character. The
        // answer is an empty range at that place.
        QCOMPARE(text->textAtOffset(-2, QAccessible::LineBoundary, &start, &end), QString());
        QCOMPARE(std::pair(start, end), std::pair(8, 8));
        QCOMPARE(text->textBeforeOffset(8, QAccessible::LineBoundary, &start, &end), u"Title 🎵\n"_qs);
        QCOMPARE(std::pair(start, end), std::pair(0, 8));
        QCOMPARE(text->textAfterOffset(0, QAccessible::LineBoundary, &start, &end), QString());
        QCOMPARE(std::pair(start, end), std::pair(8, 8));
    }

    // A reader counts the default template's "🎵" as one character, as AT-SPI does: the line it
    // reads from the length of the line it got is the whole line, and a caret after the sign is
    // at 1, in what it asks and in what it is told.
    void aCharacterBeyondTheFirstPlaneIsOneOffset()
    {
        EditorFixture fixture;
        fixture.editor->setTemplateString(u"🎵 {{title}} by {{artist}}\n#NowPlaying"_qs);
        QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&fixture.view())->textInterface();
        int start = -1;
        int end = -1;
        const QString line = text->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(line, u"🎵 Title by Artist\n"_qs);
        // One for the sign, one for the space, 5 for "Title", 4 for " by ", 6 for "Artist" and one
        // for the line break give 18. Counted in UTF-16 units it would be 19, and every later
        // offset would be off by one.
        QCOMPARE(std::pair(start, end), std::pair(0, 18));
        QCOMPARE(text->text(0, int(line.toUcs4().size()) - 1), u"🎵 Title by Artist"_qs);
        QCOMPARE(text->characterCount(), 29);
        QCOMPARE(text->textAtOffset(0, QAccessible::CharBoundary, &start, &end), u"🎵"_qs);
        QCOMPARE(std::pair(start, end), std::pair(0, 1));
        QCOMPARE(text->textAtOffset(2, QAccessible::CharBoundary, &start, &end), u"Title"_qs);
        QCOMPARE(std::pair(start, end), std::pair(2, 7));
        QCOMPARE(text->textAfterOffset(0, QAccessible::CharBoundary, &start, &end), u" "_qs);
        QCOMPARE(text->textBeforeOffset(2, QAccessible::CharBoundary, &start, &end), u" "_qs);
        // The "#" at 18 is no part of the word, which runs from 19 to the end of the text at 29.
        QCOMPARE(text->textAtOffset(19, QAccessible::WordBoundary, &start, &end), u"NowPlaying"_qs);
        QCOMPARE(std::pair(start, end), std::pair(19, 29));

        fixture.setCaret(3); // after "🎵 ", two units and a space in the document
        QCOMPARE(text->cursorPosition(), 2);
        // Offset 1 is behind the sign, which takes two units in the document, so the caret must be
        // at 2. Position 1 would be in the middle of the surrogate pair.
        text->setCursorPosition(1);
        QCOMPARE(fixture.view().textCursor().position(), 2);
        // Offsets 0 to 7 cover "🎵 Title", which in the document is four units: two for the sign,
        // the space and the chip.
        text->setSelection(0, 0, 7);
        text->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(0, 7));
        QCOMPARE(fixture.view().textCursor().selectedText(), u"🎵 "_qs + QChar::ObjectReplacementCharacter);

        toldEvents.clear();
        QAccessibleTextCursorEvent moved(&fixture.view(), 3);
        // The translation takes an event in document offsets and passes the matching one to the
        // given function: position 3 there is 2 in the read text.
        template_text_accessible::translate(&moved, &recordTextEvent);
        QCOMPARE(toldEvents, QStringList { u"caret 2"_qs });
        toldEvents.clear();
        QAccessibleEditableTextInterface *editable
            = QAccessible::queryAccessibleInterface(&fixture.view())->editableTextInterface();
        // An edit needs the same conversion as the caret: the "!" has to land between the sign and
        // the space without splitting the sign.
        editable->insertText(1, u"!"_qs);
        QCOMPARE(fixture.editor->templateString(), u"🎵! {{title}} by {{artist}}\n#NowPlaying"_qs);
    }

    // What a screen reader is told while the user edits counts in the read text too. The events
    // are made as Qt's text control makes them, in document offsets, at the moment it sends them.
    void theChangesAReaderIsToldCountInTheReadText()
    {
        EditorFixture fixture;
        fixture.editor->setTemplateString(u"By {{artist}}"_qs);
        TemplateTextView &view = fixture.view();
        toldEvents.clear();
        // Connected only after the template is set, so the first filling is not recorded. The
        // removed count is ignored and the event carries no removed text, since that text has
        // already left the document; the expected lines below show that the reader still has to be
        // told it.
        QObject::connect(view.document(), &QTextDocument::contentsChange, &view, [&view](int from, int, int added) {
            QTextCursor change(view.document());
            change.setPosition(from);
            change.setPosition(from + added, QTextCursor::KeepAnchor);
            QAccessibleTextUpdateEvent event(&view, from, QString(), change.selectedText());
            template_text_accessible::translate(&event, &recordTextEvent);
        });
        // The caret is reported as a document position as well, so both kinds of event pass
        // through the same translation into one list.
        QObject::connect(&view, &QTextEdit::cursorPositionChanged, &view, [&view] {
            QAccessibleTextCursorEvent event(&view, view.textCursor().position());
            template_text_accessible::translate(&event, &recordTextEvent);
        });
        const auto told = [] { return qPrintable(toldEvents.join(u"; "_qs)); };

        fixture.setCaret(4);
        toldEvents.clear();
        QTest::keyClicks(&view, u"x"_qs);
        // Typing "x" against the chip also makes the space that sets the name apart, so the reader
        // is told of two characters at 9, and the caret goes from 9 to 11.
        QVERIFY2(toldEvents == QStringList({ u"insert 9 \" x\""_qs, u"caret 11"_qs }), told());
        toldEvents.clear();
        fixture.button(u"title"_qs)->click();
        // The text read so far is "By Artist x", 11 characters long. The new chip adds a space and
        // five letters, which puts the caret at 17.
        QVERIFY2(toldEvents.contains(u"insert 11 \" Title\""_qs), told());
        QVERIFY2(toldEvents.contains(u"caret 17"_qs), told());
        toldEvents.clear();
        fixture.setCaret(4);
        QTest::keyClick(&view, Qt::Key_Backspace);
        // One Backspace takes the chip away, and the space made for it goes along: seven
        // characters are reported as removed at 3, although the document lost only one.
        QVERIFY2(toldEvents.contains(u"remove 3 \"Artist \""_qs), told());
        QVERIFY2(toldEvents.contains(u"caret 3"_qs), told());
        // The character that holds a chip's place means nothing when read aloud, so it must not
        // turn up in any event.
        QVERIFY2(!toldEvents.join(u' ').contains(QChar::ObjectReplacementCharacter), told());
        // Other objects' events pass as they are.
        toldEvents.clear();
        // A caret event for a button, not for the text view. Its offset has no chips to count, so
        // it has to arrive as 7.
        QAccessibleTextCursorEvent other(fixture.editor->placeholderButtons().first(), 7);
        template_text_accessible::translate(&other, &recordTextEvent);
        QCOMPARE(toldEvents, QStringList { u"caret 7"_qs });
    }

    // The caption names the field; without one the caller's name stands.
    void theFieldIsNamedByItsCaption()
    {
        EditorFixture fixture({ trackPlaceholders(), u"Post template"_qs, u"A hint."_qs, countCharacters, 500 });
        // The hint is a view of its own, checked with it.
        fixture.settings->setValue(Hint::showHintsKey(), false);
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(&fixture.view());
        QCOMPARE(field->text(QAccessible::Name), u"Post template"_qs);
        // The name alone could have been set as a plain string. The relation must also lead to the
        // label object itself, so that a reader can go from the field to its caption.
        const auto labels = field->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->object(), fixture.editor->findChild<QLabel *>(u"templateLabel"_qs));
        TUNESTEAD_VERIFY_ACCESSIBLE(&fixture.window);
    }

    // Tab reaches every placeholder button from the field, Space inserts at the field's caret, and
    // Tab goes on out of the editor; also when the buttons are made again after the control that
    // follows the editor (a page's placeholders change with the channels it has).
    void placeholdersAreReachedAndInsertedFromTheKeyboard_data()
    {
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("buttons made with the editor") << false;
        QTest::newRow("buttons made again later") << true;
    }

    void placeholdersAreReachedAndInsertedFromTheKeyboard()
    {
        QFETCH(bool, rebuilt);
        EditorFixture fixture({ trackPlaceholders(), u"Post template"_qs, u"A hint."_qs, countCharacters, 500 });
        fixture.settings->setValue(Hint::showHintsKey(), false);
        auto *after = new QPushButton(u"Save"_qs, &fixture.window);
        // The window is already on screen when this button joins it, so it is shown explicitly
        // below to take part in the walk at once.
        fixture.window.layout()->addWidget(after);
        after->show();
        if (rebuilt) {
            // New widgets join the end of the window's focus chain, so buttons made now would come
            // after "Save" unless the editor puts them back in their place. Only a value changes,
            // so both rows of the test expect the same order.
            TemplateEditorPlaceholders changed = trackPlaceholders();
            changed.last().value = u"Another album"_qs;
            fixture.editor->setPlaceholders(changed);
            // Waits for the new button, which may become visible only after the event loop has
            // run.
            QTRY_VERIFY(fixture.button(u"album"_qs)->isVisible());
        }
        fixture.window.activateWindow();
        // Without an active window there is no focus widget, and the key presses below would have
        // no receiver.
        QVERIFY(QTest::qWaitForWindowActive(&fixture.window));
        fixture.editor->setTemplateString(u"Now: "_qs);
        fixture.view().setFocus(Qt::TabFocusReason);
        fixture.setCaret(5);
        QStringList reached;
        // Each press goes to whatever has the focus at that moment. Four presses reach the four
        // buttons and the fifth leaves the editor; "Save" has no object name, hence the empty
        // string at the end of the list.
        for (int press = 0; press < 5; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(reached,
            (QStringList { u"placeholder-title"_qs, u"placeholder-artist"_qs, u"placeholder-spotifyURL"_qs,
                u"placeholder-album"_qs, QString() }));
        QCOMPARE(QApplication::focusWidget(), after);
        // Going back from "Save", the first press reaches the album and the second the Spotify
        // button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), fixture.button(u"spotifyURL"_qs));
        saveEditorScreenshot(fixture.window, u"template_editor_button_focus.png"_qs);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // The focus has moved through several controls since the caret was set to 5, so this also
        // checks that the field keeps its caret while it is not focused.
        QCOMPARE(fixture.editor->templateString(), u"Now: {{spotifyURL}}"_qs);
        TUNESTEAD_VERIFY_KEYBOARD_WALK(&fixture.window);
    }

    void buttonsOnlyForPlaceholdersWithAValue()
    {
        EditorFixture fixture;
        QStringList titles;
        for (QPushButton *button : fixture.editor->placeholderButtons())
            titles.append(button->text());
        QCOMPARE(titles, (QStringList { u"Title"_qs, u"Artist"_qs, u"Spotify URL"_qs, u"Album"_qs }));
        QVERIFY(!fixture.button(u"appleMusicURL"_qs));
    }

    void aButtonInsertsAtTheCaretInFrontOfTheSelection()
    {
        EditorFixture fixture;
        fixture.editor->setTemplateString(u"Now playing"_qs);
        fixture.setCaret(11, 4); // "playing" selected
        fixture.button(u"artist"_qs)->click();
        // The chip goes to the start of the selection at 4, not to the caret at 11, and the
        // selected word is kept instead of being replaced as it would be by typing.
        QCOMPARE(fixture.editor->templateString(), u"Now {{artist}}playing"_qs);
        // One click writes back once, with the finished template and no state in between.
        QCOMPARE(fixture.written, QStringList { u"Now {{artist}}playing"_qs });
        // The caret is just behind the chip, 4 plus one character, ready for more typing.
        QCOMPARE(fixture.view().textCursor().position(), 5);
        QVERIFY(!fixture.view().textCursor().hasSelection());

        // What is typed right after the chip is text, not part of it.
        QTest::keyClicks(&fixture.view(), u"x"_qs);
        QCOMPARE(fixture.editor->templateString(), u"Now {{artist}}xplaying"_qs);
        QCOMPARE(chipsOf(fixture.view()).size(), 1);
    }

    // Reached with Tab and left again, the caret was never placed: the button inserts at the end,
    // and a screen reader is told, the focus being on the button. A caret placed since is kept.
    void aButtonInsertsAtTheEndUntilACaretIsPlaced()
    {
        EditorFixture fixture;
        fixture.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&fixture.window));
        fixture.editor->setTemplateString(u"Now playing"_qs);
        fixture.view().setFocus(Qt::TabFocusReason);
        fixture.button(u"artist"_qs)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(fixture.button(u"artist"_qs), Qt::Key_Space);
        QCOMPARE(fixture.editor->templateString(), u"Now playing{{artist}}"_qs);
        QCOMPARE(lastAnnouncement(&fixture.window), u"Artist inserted"_qs);
        // The first insertion left the caret behind its own chip, so the second one follows it and
        // the two stay in order.
        QTest::keyClick(fixture.button(u"artist"_qs), Qt::Key_Space);
        QCOMPARE(fixture.editor->templateString(), u"Now playing{{artist}}{{artist}}"_qs);

        fixture.view().setFocus(Qt::BacktabFocusReason);
        // Pressing Home is what places the caret here. From now on its position, the start, counts
        // instead of the end.
        QTest::keyClick(&fixture.view(), Qt::Key_Home);
        fixture.button(u"title"_qs)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(fixture.button(u"title"_qs), Qt::Key_Space);
        QCOMPARE(fixture.editor->templateString(), u"{{title}}Now playing{{artist}}{{artist}}"_qs);
        QCOMPARE(lastAnnouncement(&fixture.window), u"Title inserted"_qs);
    }

    void deletingAChipRemovesItsWholeToken()
    {
        EditorFixture fixture;
        fixture.editor->setTemplateString(u"a{{title}}b"_qs);
        // The "a" is at 0 and the chip at 1, so 2 is right behind the chip.
        fixture.setCaret(2);
        QTest::keyClick(&fixture.view(), Qt::Key_Backspace);
        QCOMPARE(fixture.editor->templateString(), u"ab"_qs);
        // The nine characters of the token go in a single change, so the caller never receives a
        // half-deleted token.
        QCOMPARE(fixture.written, QStringList { u"ab"_qs });
    }

    void aTokenTypedByHandStaysTextUntilSetFromOutside()
    {
        EditorFixture fixture;
        // Keys put plain characters into the document. The template text is the same as with a
        // chip, so only the list of chips can tell the difference.
        QTest::keyClicks(&fixture.view(), u"{{title}}"_qs);
        QCOMPARE(fixture.editor->templateString(), u"{{title}}"_qs);
        QVERIFY(chipsOf(fixture.view()).isEmpty());

        fixture.editor->setTemplateString(u"{{title}}!"_qs);
        QCOMPARE(chipsOf(fixture.view()), (QList<Chip> { { u"title"_qs, u"Title"_qs } }));
    }

    void completions_data()
    {
        QTest::addColumn<QString>("partialWord");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("prefix") << u"tit"_qs << QStringList { u"Title"_qs };
        QTest::newRow("any letter case") << u"ARt"_qs << QStringList { u"Artist"_qs };
        // "Apple Music URL" contains the letters too, but it has no value and is left out.
        QTest::newRow("inside the name, in list order") << u"ur"_qs << QStringList { u"Spotify URL"_qs };
        // Marks are dropped on comparing, so "tïtlé" matches as "title" does.
        QTest::newRow("diacritics ignored") << u"tïtlé"_qs << QStringList { u"Title"_qs };
        // The letters occur at the start of "Title" and inside "Artist" and "Spotify URL". The
        // result keeps the order of the placeholder list and does not put the match at the start
        // of a name first for its own sake.
        QTest::newRow("several, in list order")
            << u"ti"_qs << QStringList { u"Title"_qs, u"Artist"_qs, u"Spotify URL"_qs };
        QTest::newRow("no value, no entry") << u"apple"_qs << QStringList {};
        QTest::newRow("empty word") << QString() << QStringList {};
    }

    void completions()
    {
        QFETCH(QString, partialWord);
        QFETCH(QStringList, names);
        EditorFixture fixture;
        QCOMPARE(fixture.view().completions(partialWord), names);
    }

    void choosingACompletionLeavesAChip()
    {
        EditorFixture fixture;
        // Only "spo", the word before the caret, is looked up; "By " in front of it must survive
        // the choice.
        QTest::keyClicks(&fixture.view(), u"By spo"_qs);
        QAbstractItemView *popup = fixture.view().completer()->popup();
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(popup->model()->rowCount(), 1);
        QCOMPARE(popup->model()->index(0, 0).data().toString(), u"Spotify URL"_qs);
        // The key goes to the popup, which has the list while it is open. The chosen entry
        // replaces the partial word, so no "spo" is left, and the caret is at 4, behind "By " and
        // the chip.
        QTest::keyClick(popup, Qt::Key_Return);
        QCOMPARE(fixture.editor->templateString(), u"By {{spotifyURL}}"_qs);
        QCOMPARE(fixture.view().textCursor().position(), 4);
        QVERIFY(!popup->isVisible());
    }

    void typingADisplayNameLetterByLetterMakesNoChip()
    {
        EditorFixture fixture;
        // The whole name and the space after it are typed, and it is still text. Only a name that
        // arrives in one piece, pasted or written by a screen reader, is turned into a chip.
        QTest::keyClicks(&fixture.view(), u"Title "_qs);
        QCOMPARE(fixture.editor->templateString(), u"Title "_qs);
        QVERIFY(chipsOf(fixture.view()).isEmpty());
    }

    void pastedText_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("templateString");

        QTest::newRow("a display name") << u"Artist"_qs << u"> {{artist}}"_qs;
        QTest::newRow("in another letter case") << u"SPOTIFY url"_qs << u"> {{spotifyURL}}"_qs;
        // A paste finds the placeholder although it has no value, unlike the buttons and the
        // completions, which leave it out.
        QTest::newRow("of a placeholder without value") << u"apple music url"_qs << u"> {{appleMusicURL}}"_qs;
        // The whole pasted text has to equal a display name; one that merely begins with a name
        // stays text.
        QTest::newRow("other text") << u"Artists"_qs << u"> Artists"_qs;
        QTest::newRow("a token stays text") << u"{{title}}"_qs << u"> {{title}}"_qs;
    }

    void pastedText()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, templateString);
        EditorFixture fixture;
        fixture.editor->setTemplateString(u"> "_qs);
        // Puts the caret behind "> ", so each row also checks that the text before the pasted
        // piece is kept.
        fixture.setCaret(2);
        QApplication::clipboard()->setText(pasted);
        fixture.view().paste();
        QCOMPARE(fixture.editor->templateString(), templateString);
    }

    void pastedImagesLeaveNothing()
    {
        EditorFixture fixture;
        fixture.editor->setTemplateString(u"a{{title}}b"_qs);
        fixture.setCaret(1);
        auto *image = new QMimeData;
        QImage pixels(4, 4, QImage::Format_RGB32);
        // A new QImage holds undefined pixels until it is filled.
        pixels.fill(Qt::red);
        image->setImageData(pixels);
        // The clipboard takes ownership of the data here, so it is not deleted in this test.
        QApplication::clipboard()->setMimeData(image);
        fixture.view().paste();
        QCOMPARE(fixture.editor->templateString(), u"a{{title}}b"_qs);

        // An image that reaches the document some other way is dropped from the template.
        QTextCursor cursor = fixture.view().textCursor();
        // Goes around the paste handling and changes the document directly. The image is held by
        // the same character as a chip but has another format, so it adds nothing to the template
        // text.
        cursor.insertImage(pixels);
        QCOMPARE(fixture.editor->templateString(), u"a{{title}}b"_qs);
    }

    void copiedChipsPasteBackAsChips()
    {
        EditorFixture fixture;
        fixture.editor->setTemplateString(u"{{title}} by {{artist}}"_qs);
        fixture.view().selectAll();
        fixture.view().copy();
        // Other programs get the chips as tokens, in a form that can be used as a template again.
        QCOMPARE(QApplication::clipboard()->text(), u"{{title}} by {{artist}}"_qs);
        fixture.view().moveCursor(QTextCursor::End);
        QTest::keyClicks(&fixture.view(), u" / "_qs);
        fixture.view().paste();
        QCOMPARE(fixture.editor->templateString(), u"{{title}} by {{artist}} / {{title}} by {{artist}}"_qs);
        // A token pasted as plain text would stay text, so four chips mean that the copy carries
        // more than the tokens on the clipboard.
        QCOMPARE(chipsOf(fixture.view()).size(), 4);
    }

    void counter_data()
    {
        QTest::addColumn<QString>("templateString");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("counterText");
        QTest::addColumn<bool>("overLimit");

        // "{{title}}" renders to "Song", which counts 4, while the token itself would count 9.
        QTest::newRow("counts the rendered title, not the token") << u"{{title}}"_qs << 500 << u"4 / 500"_qs << false;
        QTest::newRow("absent value renders to nothing") << u"{{appleMusicURL}}"_qs << 500 << u"0 / 500"_qs << false;
        // A name that is not in the list cannot be rendered and stays in the post, braces
        // included: 2 + 5 + 2 makes 9. A listed one without a value gives 0, as in the row above.
        QTest::newRow("unlisted token counted as written") << u"{{genre}}"_qs << 500 << u"9 / 500"_qs << false;
        // "Song   by  Band" becomes "Song by Band", so 12 characters are counted and not 15.
        QTest::newRow("collapsed spaces") << u"{{title}}   by  {{artist}}"_qs << 500 << u"12 / 500"_qs << false;
        // Reaching the limit is still allowed: "Song!" is 5 of 5. The next row has one more
        // character, and only then does the colour change.
        QTest::newRow("at the limit") << u"{{title}}!"_qs << 5 << u"5 / 5"_qs << false;
        QTest::newRow("above the limit") << u"{{title}}!!"_qs << 5 << u"6 / 5"_qs << true;
    }

    void counter()
    {
        QFETCH(QString, templateString);
        QFETCH(int, limit);
        QFETCH(QString, counterText);
        QFETCH(bool, overLimit);

        EditorFixture fixture({ trackPlaceholders(), std::nullopt, QString(), countCharacters, limit });
        fixture.editor->setTemplateString(templateString);
        QLabel *counter = fixture.editor->counterLabel();
        QVERIFY(counter);
        QCOMPARE(counter->text(), counterText);
        const QColor colour = counter->palette().color(QPalette::WindowText);
        // Compared as a yes or no, so a counter within its limit must also not have the warning
        // colour.
        QCOMPARE(colour == TemplateEditor::overLimitColour(), overLimit);
    }

    void theCounterFollowsEdits()
    {
        EditorFixture fixture;
        QCOMPARE(fixture.editor->counterLabel()->text(), u"0 / 500"_qs);
        fixture.button(u"album"_qs)->click();
        QCOMPARE(fixture.editor->counterLabel()->text(), u"7 / 500"_qs);
        // The post renders to "Récitalab", 7 + 2. The space a screen reader would hear between the
        // chip and the letters is not part of the post and is not counted.
        QTest::keyClicks(&fixture.view(), u"ab"_qs);
        QCOMPARE(fixture.editor->counterLabel()->text(), u"9 / 500"_qs);
    }

    // A reader's where-am-I reads the count from the focused field's description: it follows
    // typing and undoing while the field has the focus, once typing pauses.
    void theCountAReaderReadsFollowsTheFocusedField()
    {
        EditorFixture fixture;
        fixture.editor->setTemplateString(u"{{title}} by {{artist}}"_qs);
        fixture.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&fixture.window));
        fixture.view().setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(fixture.view().hasFocus());
        // Works out the expected sentence from the count at the moment of the call, so it is
        // always up to date while the field's own description may lag behind. The count exists
        // here because the fixture has both a counter and a limit.
        const auto described = [&fixture] {
            return TemplateEditor::countDescription(*fixture.editor->characterCount(), 500);
        };
        // Polled, since the description is updated only after a pause. It starts at "12 of 500
        // characters", for "Song by Band".
        QTRY_COMPARE(fixture.view().accessibleDescription(), described());
        const QString before = described();

        fixture.view().moveCursor(QTextCursor::End);
        QTest::keyClicks(&fixture.view(), u" great"_qs);
        // The six typed characters raise the count from 12 to 18. Without this check the
        // comparison that follows could pass on the old description.
        QVERIFY(described() != before);
        QTRY_COMPARE(fixture.view().accessibleDescription(), described());

        // Letters typed in a row make one undo step, so a single Ctrl+Z takes all six back and the
        // count is 12 again.
        QTest::keyClick(&fixture.view(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(described(), before);
        QTRY_COMPARE(fixture.view().accessibleDescription(), before);
    }

    // The fourth combination, rule and limit together, is the fixture's default and is covered by
    // the other counter tests.
    void theCounterNeedsBothRuleAndLimit_data()
    {
        QTest::addColumn<bool>("withCounter");
        QTest::addColumn<bool>("withLimit");
        QTest::newRow("neither") << false << false;
        QTest::newRow("rule only") << true << false;
        QTest::newRow("limit only") << false << true;
    }

    void theCounterNeedsBothRuleAndLimit()
    {
        QFETCH(bool, withCounter);
        QFETCH(bool, withLimit);
        // The missing rule is an empty std::function, which must be noticed before it is called,
        // since calling it would throw.
        EditorFixture fixture({ trackPlaceholders(), std::nullopt, QString(),
            withCounter ? TemplateEditor::CharacterCounter(countCharacters) : TemplateEditor::CharacterCounter(),
            withLimit ? std::optional(300) : std::nullopt });
        QVERIFY(!fixture.editor->counterLabel());
        // The accessor could be null while a label still stood in the layout, so the widget tree
        // is searched as well.
        QVERIFY(!fixture.editor->findChild<QLabel *>(u"characterCounter"_qs));
        QVERIFY(!fixture.editor->characterCount());
    }

    void anOutsideChangeKeepsTheCaretWhileItFits()
    {
        EditorFixture fixture;
        fixture.editor->setTemplateString(u"one two three"_qs);
        fixture.setCaret(4);
        fixture.editor->setTemplateString(u"ONE TWO THREE {{title}}"_qs);
        // The new text is 15 characters long with the chip as one, so position 4 still exists and
        // the caret stays there.
        QCOMPARE(fixture.view().textCursor().position(), 4);
        QCOMPARE(fixture.editor->templateString(), u"ONE TWO THREE {{title}}"_qs);

        fixture.setCaret(13);
        fixture.editor->setTemplateString(u"short"_qs);
        // Position 13 is gone, as "short" ends at 5. The test asks only for a caret within the new
        // text, not for an exact place.
        QVERIFY(fixture.view().textCursor().position() <= 5);
        QVERIFY(fixture.written.isEmpty());
    }

    void newPlaceholdersRedrawTheChips()
    {
        EditorFixture fixture;
        fixture.editor->setTemplateString(u"{{appleMusicURL}}"_qs);
        QCOMPARE(chipsOf(fixture.view()), (QList<Chip> { { u"appleMusicURL"_qs, u"Apple Music URL"_qs, true } }));
        TemplateEditorPlaceholders found = trackPlaceholders();
        // Gives the third entry the value it lacked; id and display name stay, so only the chip's
        // state and the row of buttons change.
        found[2].value = u"https://music.apple.com/x"_qs;
        fixture.editor->setPlaceholders(found);
        QCOMPARE(chipsOf(fixture.view()), (QList<Chip> { { u"appleMusicURL"_qs, u"Apple Music URL"_qs, false } }));
        QVERIFY(fixture.button(u"appleMusicURL"_qs));
        QCOMPARE(fixture.editor->templateString(), u"{{appleMusicURL}}"_qs);
        // The chips are drawn again but the template is the same, so the caller who supplied the
        // placeholders gets no change reported.
        QVERIFY(fixture.written.isEmpty());
    }

    void theHintFollowsTheSetting()
    {
        EditorFixture fixture;
        QVERIFY(fixture.editor->hint()->isVisible());
        QCOMPARE(fixture.editor->hint()->mdString(), u"A hint."_qs);
        fixture.settings->setValue(Hint::showHintsKey(), false);
        // No events are processed after the setting changes, so the hint has to react directly to
        // the change.
        QVERIFY(!fixture.editor->hint()->isVisible());
    }

    void chipsAreMeasuredWithTheirPadding()
    {
        const QFont base = QApplication::font();
        const QSizeF size = placeholder_chip::size(u"Title"_qs, base);
        // Measured in the chip's own medium font and not in the base font, because a heavier
        // weight can make the same word wider.
        const QFontMetricsF metrics(placeholder_chip::font(base));
        // The chip is 12 wider than its name, and below 4 higher than the font's line, at any base
        // font size.
        QCOMPARE(size.width(), metrics.horizontalAdvance(u"Title"_qs) + 12);
        QCOMPARE(size.height(), metrics.height() + 4);
        QCOMPARE(placeholder_chip::font(base).weight(), QFont::Medium);
    }

    void screenshot()
    {
        EditorFixture fixture({ trackPlaceholders(), u"Post template:"_qs,
            u"Available placeholders are based on your active channels and data found for this track."_qs,
            countCharacters, 300 });
        // Chosen to show both kinds of red chip, a listed placeholder without a value and an
        // unlisted name, next to resolved ones and over several lines.
        fixture.editor->setTemplateString(
            u"🎵 {{title}} by {{artist}} from {{album}}\n\n{{appleMusicURL}} {{genre}}\n\n#NowPlaying"_qs);
        fixture.window.resize(520, 340);
        QCoreApplication::processEvents();
        saveEditorScreenshot(fixture.window, u"template_editor.png"_qs);
    }
};

// Checks how the layout breaks items into rows, the size it reports for them and where it puts
// them. No window is shown: the layout is asked directly.
class FlowLayoutTest : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        QWidget parent;
        // Uses the address of the parent, which therefore has to be declared first. The parent
        // owns the layout and the items and deletes them with the fixture. Both gaps, between
        // items and between rows, are 6.
        FlowLayout *layout = new FlowLayout(6, 6, &parent);

        void add(int width, int height)
        {
            auto *item = new QWidget(&parent);
            // A fixed size makes the expected numbers independent of the style and fonts of the
            // machine.
            item->setFixedSize(width, height);
            layout->addWidget(item);
        }
    };

private Q_SLOTS:
    void noItemsMeasureNothing()
    {
        Fixture fixture;
        // An empty layout must not report a negative size from subtracting a gap that was never
        // added; the same goes for the call without a width.
        QCOMPARE(fixture.layout->sizeThatFits(100), QSize(0, 0));
        QCOMPARE(fixture.layout->sizeThatFits(std::nullopt), QSize(0, 0));
    }

    void rows_data()
    {
        QTest::addColumn<std::optional<int>>("width");
        QTest::addColumn<QList<int>>("rowLengths");
        QTest::addColumn<QSize>("size");

        // Items 40x20, 50x24, 30x20, 120x20.
        QTest::newRow("unbounded: one row")
            << std::optional<int>() << QList<int> { 4 } << QSize(40 + 50 + 30 + 120 + 18, 24);
        // 40 + 6 + 50 + 6 + 30 is 132 and fits into 140; another 6 + 120 would not. The size
        // reports the widest row, 132, and not the width on offer, and the first row is as high as
        // its tallest item, 24.
        QTest::newRow("wraps where the next does not fit")
            << std::optional<int>(140) << QList<int> { 3, 1 } << QSize(132, 24 + 6 + 20);
        // No two neighbours fit into 60, as 40 + 6 + 50 is already 96. The last item is wider than
        // the row but is placed all the same, so the reported width of 120 exceeds the width asked
        // for. The 18 is three gaps of 6.
        QTest::newRow("an item wider than the width stands alone")
            << std::optional<int>(60) << QList<int> { 1, 1, 1, 1 } << QSize(120, 20 + 24 + 20 + 20 + 18);
    }

    void rows()
    {
        QFETCH(std::optional<int>, width);
        QFETCH(QList<int>, rowLengths);
        QFETCH(QSize, size);
        Fixture fixture;
        fixture.add(40, 20);
        fixture.add(50, 24);
        fixture.add(30, 20);
        fixture.add(120, 20);
        QList<int> lengths;
        // The number of items in each row is compared apart from the size, so a wrong break is
        // caught even if the total happens to match.
        for (const FlowLayout::Row &row : fixture.layout->computeRows(width))
            lengths.append(int(row.size()));
        QCOMPARE(lengths, rowLengths);
        QCOMPARE(fixture.layout->sizeThatFits(width), size);
    }

    void placesRowsFromTheTopLeft()
    {
        Fixture fixture;
        fixture.add(40, 20);
        fixture.add(50, 24);
        fixture.add(30, 20);
        // The first two items end at 10 + 40 + 6 + 50 = 106, within the right edge at 110. The
        // third would start at 112, so it opens a new row at 5 + 24 + 6 = 35, below the taller of
        // the two.
        fixture.layout->setGeometry(QRect(10, 5, 100, 80));
        // Keeps its own height of 20 at the top of a row 24 high; it is neither stretched nor
        // centred.
        QCOMPARE(fixture.layout->itemAt(0)->geometry(), QRect(10, 5, 40, 20));
        QCOMPARE(fixture.layout->itemAt(1)->geometry(), QRect(56, 5, 50, 24));
        QCOMPARE(fixture.layout->itemAt(2)->geometry(), QRect(10, 35, 30, 20));
    }
};

// Both classes are defined in a source file and use Q_OBJECT, so their moc code is included at the
// very end, where it can see the full definitions.
TUNESTEAD_TEST(TemplateEditorTest)
TUNESTEAD_TEST(FlowLayoutTest)
#include "template_editor_test.moc"
