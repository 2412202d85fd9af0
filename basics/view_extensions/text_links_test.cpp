#include "basics/view_extensions/text_links.h"
#include "testing/test_registry.h"

#include <QAccessible>
#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <functional>

using namespace tunestead;

namespace {

const QString kSentence = u"Read <a href=\"https://example.org/a\">the guide</a> or "
                          "<a href=\"https://example.org/b\">the notes</a>."_qs;

/// The links a screen reader finds among the children of `text`'s interface: name and address.
QStringList linksRead(QWidget *text)
{
    QStringList read;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(text);
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        if (child->role() == QAccessible::Link)
            read << child->text(QAccessible::Name) + u" | " + child->text(QAccessible::Value);
    }
    return read;
}

QAccessibleInterface *linkInterface(QWidget *text, int index)
{
    const QList<TextLink *> links = text_links::links(text);
    return links.size() > index ? QAccessible::queryAccessibleInterface(links.at(index)) : nullptr;
}

} // namespace

class TextLinksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A label's links and a text view's, each read as a link named by its words with its address,
    // also after the text changes; the label's own name stays the whole sentence.
    void eachLinkOfATextReadsAsALink_data()
    {
        QTest::addColumn<std::function<QWidget *(QWidget *)>>("make");
        QTest::newRow("rich-text label") << std::function<QWidget *(QWidget *)>([](QWidget *parent) {
            auto *label = new QLabel(kSentence, parent);
            label->setTextFormat(Qt::RichText);
            text_links::follow(label);
            return label;
        });
        QTest::newRow("Markdown label") << std::function<QWidget *(QWidget *)>([](QWidget *parent) {
            auto *label = new QLabel(u"Read [the guide](https://example.org/a) or [the notes](https://example.org/b)."_qs, parent);
            label->setTextFormat(Qt::MarkdownText);
            text_links::follow(label);
            return label;
        });
        QTest::newRow("text view") << std::function<QWidget *(QWidget *)>([](QWidget *parent) {
            auto *view = new QTextBrowser(parent);
            view->setHtml(kSentence);
            text_links::follow(view);
            return view;
        });
    }

    void eachLinkOfATextReadsAsALink()
    {
        QFETCH(std::function<QWidget *(QWidget *)>, make);
        QDialog dialog;
        auto *layout = new QVBoxLayout(&dialog);
        QWidget *text = make(&dialog);
        layout->addWidget(text);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(linksRead(text),
            (QStringList { u"the guide | https://example.org/a"_qs, u"the notes | https://example.org/b"_qs }));
        QAccessibleInterface *first = linkInterface(text, 0);
        QVERIFY(first);
        QVERIFY(first->state().linked);
        QVERIFY(!first->state().invisible);
        // Over its words: the second link lies right of the first, both inside the text.
        const QRect guide = text_links::links(text).at(0)->geometry();
        const QRect notes = text_links::links(text).at(1)->geometry();
        QVERIFY2(guide.width() > 10 && notes.left() > guide.right(), qPrintable(u"%1 %2"_qs.arg(guide.x()).arg(notes.x())));
        QVERIFY(text->rect().contains(notes.center()));

        if (auto *label = qobject_cast<QLabel *>(text)) {
            label->setText(u"Only <a href=\"https://example.org/c\">one</a> now."_qs);
            text_links::follow(label);
        } else {
            static_cast<QTextBrowser *>(text)->setHtml(u"Only <a href=\"https://example.org/c\">one</a> now."_qs);
            QTest::qWait(0);
        }
        QTRY_COMPARE(linksRead(text), QStringList { u"one | https://example.org/c"_qs });
    }

    // A reader's press opens the link as Return does, through the text's own signal.
    void aReadersPressOpensTheLink()
    {
        QDialog dialog;
        auto *label = new QLabel(kSentence, &dialog);
        text_links::follow(label);
        auto *view = new QTextBrowser(&dialog);
        view->setOpenLinks(false);
        view->setHtml(kSentence);
        text_links::follow(view);
        QSignalSpy labelOpened(label, &QLabel::linkActivated);
        QSignalSpy viewOpened(view, &QTextBrowser::anchorClicked);
        linkInterface(label, 1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        linkInterface(view, 0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(labelOpened.size(), 1);
        QCOMPARE(labelOpened.at(0).at(0).toString(), u"https://example.org/b"_qs);
        QCOMPARE(viewOpened.size(), 1);
        QCOMPARE(viewOpened.at(0).at(0).toUrl(), QUrl(u"https://example.org/a"_qs));
    }

    // Tab from link to link in the text: each link, as the keyboard selects it, is the focused
    // element (what a reader asks of the element a focus event names).
    void theLinkTheKeyboardSelectsHasTheFocus()
    {
        QDialog dialog;
        auto *layout = new QVBoxLayout(&dialog);
        auto *label = new QLabel(kSentence, &dialog);
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        text_links::follow(label);
        layout->addWidget(label);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        label->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();

        QTest::keyClick(label, Qt::Key_Tab);
        QCoreApplication::processEvents();
        QVERIFY(linkInterface(label, 0)->state().focused);
        QVERIFY(!linkInterface(label, 1)->state().focused);
        // The link is the one focused object: its label reports no focus beside it.
        QVERIFY(!QAccessible::queryAccessibleInterface(label)->state().focused);
        QTest::keyClick(label, Qt::Key_Tab);
        QCoreApplication::processEvents();
        QVERIFY(!linkInterface(label, 0)->state().focused);
        QVERIFY(linkInterface(label, 1)->state().focused);
        QVERIFY(!QAccessible::queryAccessibleInterface(label)->state().focused);
    }
};

TUNESTEAD_TEST(TextLinksTest)
#include "text_links_test.moc"
