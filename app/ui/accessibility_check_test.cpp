/*
 * Checks the accessibility checkers themselves: each test builds a small window holding a known
 * defect, or none, and compares what accessibilityProblems or keyboardWalkProblems reports with
 * what is expected. The tables of rows carry a Fill, a function that adds widgets to the basic
 * dialog that `dialog` makes, shows and activates. The table-driven tests fetch a row, build the
 * dialog and run one checker or both over it. The window roles are state shared by the whole run:
 * they are installed before the first test and removed after the last, and the one test that needs
 * them gone puts them back.
 */
#include "basics/view_extensions/text_links.h"
#include "basics/view_extensions/window_roles.h"
#include "testing/accessibility_check.h"
#include "testing/test_registry.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <functional>

using namespace tunestead::testing;

namespace {

using Fill = std::function<void(QWidget *dialog, QVBoxLayout *layout)>;

/// A pane that keeps the focus: Tab wraps among its own children.
class TrappingPane : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // QWidget's own version passes the request up to the parent, so when a button in the pane has
    // the focus, its Tab arrives here before it gets to the dialog. Returning true says the focus
    // has moved, which keeps the dialog from ever seeing the key.
    bool focusNextPrevChild(bool next) override
    {
        const QList<QWidget *> children = findChildren<QWidget *>();
        const qsizetype at = children.indexOf(QApplication::focusWidget());
        // The index is -1 when the focus is on the pane itself or outside it. Qt's usual order
        // then applies, so the pane can be entered. An empty pane also ends here, which keeps the
        // remainder below from dividing by zero.
        if (at < 0)
            return QWidget::focusNextPrevChild(next);
        // Stepping back adds size - 1 instead of subtracting one, so the sum is never negative.
        // With two children, forward from 1 gives (1 + 1) % 2 = 0, and back from 0 gives (0 + 1) %
        // 2 = 1.
        children.at((at + (next ? 1 : children.size() - 1)) % children.size())->setFocus(Qt::TabFocusReason);
        return true;
    }
};

// An image for the rows where a label or button shows a picture and no words; what it looks like
// plays no part.
QPixmap somePixmap()
{
    QPixmap pixmap(16, 16);
    // The pixels of a new QPixmap are undefined until it is filled.
    pixmap.fill(Qt::red);
    return pixmap;
}

// One sentence with two links to different addresses. `keyboard` decides whether Tab can reach
// them: TextBrowserInteraction includes keyboard access to links and makes the label focusable,
// the other flag serves the mouse alone.
QLabel *linkLabel(QWidget *parent, bool keyboard)
{
    auto *label = new QLabel(u"Read <a href=\"https://example.org/a\">the guide</a> or "
                             "<a href=\"https://example.org/b\">the notes</a>."_qs,
        parent);
    label->setTextInteractionFlags(keyboard ? Qt::TextBrowserInteraction : Qt::LinksAccessibleByMouse);
    // The empty handler gives linkActivated a receiver, so the links count as doing something. The
    // label in the row "links that do nothing" has neither a receiver nor openExternalLinks.
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString &) {});
    return label;
}

} // namespace

// Qt Test runs each private slot as a test, once for every row made by the slot of the same name
// ending in _data. `dialog` stands above the slots section and so is not run as a test.
class AccessibilityCheckTest : public QObject
{
    Q_OBJECT

    /// A dialog with a named field and button, and what `fill` adds.
    std::unique_ptr<QDialog> dialog(const Fill &fill)
    {
        auto made = std::make_unique<QDialog>();
        made->setWindowTitle(u"Example"_qs);
        auto *layout = new QVBoxLayout(made.get());
        auto *label = new QLabel(u"&Name"_qs, made.get());
        auto *field = new QLineEdit(made.get());
        // The buddy label gives the field its name. The ampersand only marks the shortcut, so the
        // expected reports below call the field "Name".
        label->setBuddy(field);
        layout->addWidget(label);
        layout->addWidget(field);
        layout->addWidget(new QPushButton(u"Save"_qs, made.get()));
        // A row may pass an empty Fill to get the bare dialog; calling an empty std::function
        // would throw.
        if (fill)
            fill(made.get(), layout);
        // Shown only after the fill, so the added widgets are laid out and become visible together
        // with the dialog.
        made->show();
        made->activateWindow();
        // QVERIFY leaves its function with a plain return, which a function returning a pointer
        // cannot have; the lambda gives it a void one. A failed wait therefore marks the test as
        // failed but still hands back the dialog. The wait matters because keyboard focus needs an
        // active window.
        [&] { QVERIFY(QTest::qWaitForWindowActive(made.get())); }();
        return made;
    }

private Q_SLOTS:
    // The program's accessible interfaces, as its main installs them.
    void initTestCase() { tunestead::installWindowRoles(); }
    void cleanupTestCase() { tunestead::removeWindowRoles(); }

    // An empty problem means that the dialog must pass without a report. Any other text is a
    // fragment that must occur somewhere in the report, so a row can quote just the part it is
    // about.
    void findsWhatAReaderStumblesOn_data()
    {
        // QFETCH looks a column up by the name of its variable, so these names must match the
        // variables in the test function.
        QTest::addColumn<Fill>("fill");
        QTest::addColumn<QString>("problem");

        QTest::newRow("nothing") << Fill() << QString();
        QTest::newRow("button without a name") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *button = new QPushButton(d);
            button->setIcon(somePixmap());
            l->addWidget(button);
        }) << u"Button \"\" (QPushButton): a focusable or actionable element has no name"_qs;
        // The label shows the rendered text, but its name is the text as it was set, so a reader
        // would speak the brackets and the address.
        QTest::newRow("Markdown source") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *label = new QLabel(u"See your [settings page](https://example.org/settings)."_qs, d);
            label->setTextFormat(Qt::MarkdownText);
            label->setOpenExternalLinks(true);
            label->setTextInteractionFlags(Qt::TextBrowserInteraction);
            l->addWidget(label);
        }) << u"its name is markup source: \"See your [settings page](https://example.org/settings).\""_qs;
        // Both labels show the same link words and differ only in the address behind them. The
        // passing counterpart in the other table gives each link a Markdown title, "About the
        // guide" and "About the notes".
        QTest::newRow("two links of the same words, undescribed") << Fill([](QWidget *d, QVBoxLayout *l) {
            for (const QString &address : { u"https://example.org/a"_qs, u"https://example.org/b"_qs }) {
                auto *label = new QLabel(u"Read this. [Learn more\u2026]("_qs + address + u")"_qs, d);
                label->setTextFormat(Qt::MarkdownText);
                label->setOpenExternalLinks(true);
                label->setTextInteractionFlags(Qt::TextBrowserInteraction);
                tunestead::text_links::follow(label);
                l->addWidget(label);
            }
        }) << u"its words repeat another link's, and no description of its own says where it goes"_qs;
        QTest::newRow("symbol name") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *icon = new QLabel(d);
            icon->setPixmap(somePixmap());
            icon->setAccessibleName(u"info.square.fill"_qs);
            l->addWidget(icon);
        }) << u"its name is an icon's symbol name: \"info.square.fill\""_qs;
        // U+FFFC stands for an object embedded in the text and has no words of its own. The editor
        // has a proper name here, so the complaint is about its content.
        QTest::newRow("object replacement in the text") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *edit = new QTextEdit(d);
            edit->setAccessibleName(u"Template"_qs);
            edit->setPlainText(u"Now listening to \uFFFC by \uFFFC"_qs);
            l->addWidget(edit);
        }) << u"its text holds object replacement characters"_qs;
        // Rendering drops the backticks while the name keeps them, so the text shown and the text
        // read differ by just those two characters.
        QTest::newRow("a Markdown code span") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *label = new QLabel(u"Do not include `/apis/mlj_1`."_qs, d);
            label->setTextFormat(Qt::MarkdownText);
            l->addWidget(label);
        }) << u"its name is not the text shown \"Do not include /apis/mlj_1.\" (read as \"Do not include `/apis/mlj_1`.\")"_qs;
        QTest::newRow("lone symbol") << Fill([](QWidget *d, QVBoxLayout *l) {
            l->addWidget(new QLabel(u"\u25F7"_qs, d));
        }) << u"its name is a lone symbol, read as such: \"\u25F7\""_qs;
        // U+FE0E asks for the text form of the symbol before it and shows nothing itself. The
        // string has two characters but still has to count as one lone symbol.
        QTest::newRow("lone symbol with a variation selector") << Fill([](QWidget *d, QVBoxLayout *l) {
            l->addWidget(new QPushButton(u"\u2B06\uFE0E"_qs, d));
        }) << u"its name is a lone symbol"_qs;
        QTest::newRow("name that is not the text shown") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *label = new QLabel(u"Made for you, with care"_qs, d);
            label->setAccessibleName(u"Made For You at the project"_qs);
            l->addWidget(label);
        }) << u"its name is not the text shown \"Made for you, with care\" (read as \"Made For You at the project\")"_qs;
        QTest::newRow("image without a description") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *icon = new QLabel(d);
            icon->setPixmap(somePixmap());
            l->addWidget(icon);
        }) << u"Graphic \"\" (QLabel): an image has no description"_qs;
        // The links are open to the mouse only; one message covers both and gives their number.
        QTest::newRow("links without the keyboard") << Fill([](QWidget *d, QVBoxLayout *l) {
            l->addWidget(linkLabel(d, false));
        }) << u"2 link(s) that the keyboard cannot reach"_qs;
        QTest::newRow("links that do nothing") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *label = new QLabel(u"<a href=\"https://example.org\">example.org</a>"_qs, d);
            label->setTextInteractionFlags(Qt::TextBrowserInteraction);
            l->addWidget(label);
        }) << u"links that do nothing when activated"_qs;
        // The keyboard reaches these links and they have a receiver; what is lacking is the call
        // to text_links::follow. The same label with that call is a passing row in the other
        // table.
        QTest::newRow("links read as words of the text") << Fill([](QWidget *d, QVBoxLayout *l) {
            l->addWidget(linkLabel(d, true));
        }) << u"its link \"the notes\" is read as words of the text, not as a link"_qs;
        QTest::newRow("a text view's links read as words") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *text = new QTextBrowser(d);
            text->setHtml(u"See <a href=\"https://example.org\">the guide</a>."_qs);
            text->setAccessibleName(u"See the guide."_qs);
            l->addWidget(text);
        }) << u"its link \"the guide\" is read as words of the text, not as a link"_qs;
        // The name equals the text, so the name is not at fault. With the vertical scroll bar
        // switched off, the focus has nothing to scroll; the changelog row in the other table
        // keeps the default policy and passes.
        QTest::newRow("a text that takes a stop") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *text = new QTextBrowser(d);
            text->setPlainText(u"Only to read"_qs);
            text->setAccessibleName(u"Only to read"_qs);
            text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            l->addWidget(text);
        }) << u"a text that is only read takes a Tab stop"_qs;
        // The expected message says "Launch at login" without the ampersand: the shortcut mark is
        // not part of the text shown.
        QTest::newRow("a checkbox named apart from its text") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *box = new QCheckBox(u"&Launch at login"_qs, d);
            box->setAccessibleName(u"Start"_qs);
            l->addWidget(box);
        }) << u"its name is not the text shown \"Launch at login\" (read as \"Start\")"_qs;
    }

    // What reads as it is shown, or is no stop of its own.
    void letsThroughWhatReadsAsShown_data()
    {
        // There is no column for a problem, because every row here must pass both the check of
        // names and the keyboard walk.
        QTest::addColumn<Fill>("fill");
        // In a button's text "&&" is Qt's way to write one visible ampersand, which must not be
        // taken for a shortcut mark or a mismatch.
        QTest::newRow("an ampersand shown") << Fill([](QWidget *d, QVBoxLayout *l) {
            l->addWidget(new QPushButton(u"Thanks && Acknowledgements"_qs, d));
        });
        // The name differs from the text shown, which is a defect for words but is wanted for a
        // symbol that says nothing when read out.
        QTest::newRow("a symbol shown, named in words") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *button = new QPushButton(u"+"_qs, d);
            button->setAccessibleName(u"Add a new channel"_qs);
            l->addWidget(button);
        });
        QTest::newRow("two links of the same words, each described") << Fill([](QWidget *d, QVBoxLayout *l) {
            for (const QString &topic : { u"the guide"_qs, u"the notes"_qs }) {
                auto *label = new QLabel(u"Read this. [Learn more\u2026](https://example.org/"_qs + topic.sliced(4)
                        + u" \"About "_qs + topic + u"\")"_qs,
                    d);
                label->setTextFormat(Qt::MarkdownText);
                // The name is written out as the sentence looks when rendered; otherwise the
                // Markdown source would be the name.
                label->setAccessibleName(u"Read this. Learn more\u2026"_qs);
                label->setOpenExternalLinks(true);
                label->setTextInteractionFlags(Qt::TextBrowserInteraction);
                tunestead::text_links::follow(label);
                l->addWidget(label);
            }
        });
        QTest::newRow("a tab widget, whose tab bar takes the focus") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *tabs = new QTabWidget(d);
            // Not the tab bar's focus proxy: it would report the tab bar's focus as its own.
            tabs->setFocusPolicy(Qt::NoFocus);
            tabs->setFocusProxy(nullptr);
            // As long as the tab bar was the focus proxy, setFocusPolicy passed its value on to
            // it, so NoFocus above reached the tab bar too. Its own policy must be set after that,
            // or Tab could not stop there.
            tabs->tabBar()->setFocusPolicy(Qt::TabFocus);
            tabs->addTab(new QLabel(u"First page"_qs), u"First"_qs);
            tabs->addTab(new QLabel(u"Second page"_qs), u"Second"_qs);
            l->addWidget(tabs);
        });
        QTest::newRow("a document that scrolls, a stop to scroll it") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *text = new QTextBrowser(d);
            text->setPlainText(u"A long changelog"_qs);
            text->setAccessibleName(u"What's New"_qs);
            l->addWidget(text);
        });
        QTest::newRow("links in a sentence, each read as a link") << Fill([](QWidget *d, QVBoxLayout *l) {
            QLabel *label = linkLabel(d, true);
            tunestead::text_links::follow(label);
            l->addWidget(label);
        });
        QTest::newRow("a text view's link, read as a link") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *text = new QTextBrowser(d);
            text->setHtml(u"See <a href=\"https://example.org\">the guide</a>."_qs);
            text->setAccessibleName(u"See the guide."_qs);
            tunestead::text_links::follow(text);
            l->addWidget(text);
        });
        // The box is a window of its own with the dialog as parent, so it is not put in the layout
        // and the test function looks it up separately.
        QTest::newRow("a message box's icon") << Fill([](QWidget *d, QVBoxLayout *) {
            auto *box = new QMessageBox(QMessageBox::Warning, u"Delete?"_qs, u"Delete the channel?"_qs,
                QMessageBox::Ok, d);
            box->show();
        });
    }

    void letsThroughWhatReadsAsShown()
    {
        QFETCH(Fill, fill);
        const auto window = dialog(fill);
        QStringList problems = accessibilityProblems(window.get());
        // A message box is a separate window below the dialog in the object tree, so each one is
        // checked by itself and its problems join the same list.
        for (QMessageBox *box : window->findChildren<QMessageBox *>())
            problems += accessibilityProblems(box);
        QVERIFY2(problems.isEmpty(), problemReport(u"unexpected"_qs, problems).constData());
        // Reached only when the first check found nothing, since QVERIFY2 returns on failure.
        problems = keyboardWalkProblems(window.get());
        QVERIFY2(problems.isEmpty(), problemReport(u"unexpected"_qs, problems).constData());
    }

    void findsWhatAReaderStumblesOn()
    {
        QFETCH(Fill, fill);
        QFETCH(QString, problem);
        const auto window = dialog(fill);
        const QStringList problems = accessibilityProblems(window.get());
        if (problem.isEmpty()) {
            QVERIFY2(problems.isEmpty(), problemReport(u"unexpected"_qs, problems).constData());
            return;
        }
        // Other problems may stand beside the expected one: the report is joined by newlines and
        // searched for the fragment.
        QVERIFY2(problems.join(u'\n').contains(problem), problemReport(u"other"_qs, problems).constData());
    }

    void findsAWindowThatReadsAsFiller()
    {
        // Without the program's window roles, a plain widget's window reads as a filler.
        tunestead::removeWindowRoles();
        // The guard is set right after the removal, so the roles come back even when the
        // comparison below returns early; later tests depend on them. The window is declared after
        // it and is therefore destroyed first, before the roles are installed again.
        const auto restore = qScopeGuard([] { tunestead::installWindowRoles(); });
        // A plain QWidget and not the usual helper, because a QDialog would already read as a
        // dialog.
        QWidget window;
        window.setWindowTitle(u"Plain"_qs);
        window.show();
        const QStringList problems = accessibilityProblems(&window);
        QCOMPARE(problems, QStringList { u"Client \"Plain\": the window reads as Client, not as a window or dialog"_qs });
    }

    // The problems listed are the complete expected result in order, and an empty list means that
    // Tab reaches each stop and returns to the start.
    void walksEveryStopOnce_data()
    {
        QTest::addColumn<Fill>("fill");
        QTest::addColumn<QStringList>("problems");

        QTest::newRow("field and button") << Fill() << QStringList();
        QTest::newRow("links reached one by one") << Fill([](QWidget *d, QVBoxLayout *l) {
            l->addWidget(linkLabel(d, true));
            l->addWidget(new QPushButton(u"Close"_qs, d));
        }) << QStringList();
        // Each link is a stop of its own, so two unreachable links in one label give two entries,
        // in the order of the text.
        QTest::newRow("links the keyboard never reaches") << Fill([](QWidget *d, QVBoxLayout *l) {
            l->addWidget(linkLabel(d, false));
        }) << QStringList {
            u"Dialog \"Example\" > StaticText \"Read the guide or the notes.\" (QLabel), link \"the guide\": never reached with Tab"_qs,
            u"Dialog \"Example\" > StaticText \"Read the guide or the notes.\" (QLabel), link \"the notes\": never reached with Tab"_qs,
        };
        // A QTextEdit takes Tab as a character unless tabChangesFocus is set. The walk gets as far
        // as the editor and stays there, so the button behind it is reported as well.
        QTest::newRow("a text field that takes Tab as text") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *edit = new QTextEdit(d);
            edit->setAccessibleName(u"Template"_qs);
            l->addWidget(edit);
            l->addWidget(new QPushButton(u"After"_qs, d));
        }) << QStringList {
            u"Tab does not leave Dialog \"Example\" > EditableText \"Template\" (QTextEdit) (it stays there, or is typed as text)"_qs,
            u"Dialog \"Example\" > Button \"After\" (QPushButton): never reached with Tab"_qs,
        };
        // Tab enters the pane after Save and then goes One, Two, One and so on. The walk never
        // sees the Name field again, where it began, and never gets to After.
        QTest::newRow("a pane that keeps the focus") << Fill([](QWidget *d, QVBoxLayout *l) {
            auto *pane = new TrappingPane(d);
            // TrappingPane has no Q_OBJECT, so its class name is reported as QWidget; the object
            // name is what makes the entry read "QWidget pane".
            pane->setObjectName(u"pane"_qs);
            auto *inner = new QVBoxLayout(pane);
            inner->addWidget(new QPushButton(u"One"_qs, pane));
            inner->addWidget(new QPushButton(u"Two"_qs, pane));
            l->addWidget(pane);
            l->addWidget(new QPushButton(u"After"_qs, d));
        }) << QStringList {
            u"Tab cycles within Dialog \"Example\" > Client \"\" (QWidget pane) and never comes back to the start "
            "Dialog \"Example\" > EditableText \"Name\" (QLineEdit); the cycle: Dialog \"Example\" > Client \"\" > "
            "Button \"One\" (QPushButton) | Dialog \"Example\" > Client \"\" > Button \"Two\" (QPushButton)"_qs,
            u"Dialog \"Example\" > Button \"After\" (QPushButton): never reached with Tab"_qs,
        };
    }

    // Compares the whole list, so a change in wording, order or number of entries fails the row,
    // unlike the search for a fragment above.
    void walksEveryStopOnce()
    {
        QFETCH(Fill, fill);
        QFETCH(QStringList, problems);
        const auto window = dialog(fill);
        QCOMPARE(keyboardWalkProblems(window.get()), problems);
    }
};

TUNESTEAD_TEST(AccessibilityCheckTest)
#include "accessibility_check_test.moc"
