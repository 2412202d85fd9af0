#include "testing/accessibility_check.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace tunestead::testing {

namespace {

constexpr QChar kObjectReplacement(0xFFFC);

QString roleName(QAccessible::Role role)
{
    const char *key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
    return key ? QString::fromLatin1(key) : QString::number(int(role));
}

QString simplified(QString text)
{
    text.replace(QChar::Nbsp, u' ');
    return text.simplified();
}

QString quoted(const QString &text)
{
    QString shown = simplified(text);
    if (shown.size() > 60)
        shown = shown.left(57) + u"...";
    return u'"' + shown + u'"';
}

QString segment(QAccessibleInterface *iface)
{
    return roleName(iface->role()) + u' ' + quoted(iface->text(QAccessible::Name));
}

QString describeInterface(QAccessibleInterface *iface)
{
    QStringList path;
    for (QAccessibleInterface *at = iface; at && at->role() != QAccessible::Application; at = at->parent()) {
        path.prepend(segment(at));
        QObject *object = at->object();
        if (object && object->isWidgetType() && static_cast<QWidget *>(object)->isWindow())
            break;
    }
    // The window, then the nearest few ancestors: enough to find the element.
    if (path.size() > 5)
        path = path.mid(0, 1) + QStringList { u"..."_qs } + path.mid(path.size() - 3);
    QString text = path.join(u" > ");
    if (QObject *object = iface->object()) {
        text += u" (" + QString::fromLatin1(object->metaObject()->className());
        if (!object->objectName().isEmpty())
            text += u' ' + object->objectName();
        text += u')';
    }
    return text;
}

/// Both texts around where they first part, for a message.
QString whereTheyDiffer(const QString &name, const QString &shown)
{
    qsizetype at = 0;
    while (at < name.size() && at < shown.size() && name.at(at).toCaseFolded() == shown.at(at).toCaseFolded())
        ++at;
    const qsizetype from = std::max<qsizetype>(0, at - 20);
    const auto around = [from](const QString &text) -> QString {
        return (from > 0 ? u"..."_qs : QString()) + text.mid(from, 60) + (from + 60 < text.size() ? u"..."_qs : QString());
    };
    return u'"' + around(shown) + u"\" (read as \"" + around(name) + u"\")";
}

/// Text with mnemonic ampersands removed, as Qt's accessible names have it.
QString withoutMnemonics(const QString &text)
{
    QString stripped;
    stripped.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "&&" shows one ampersand; a single one marks the next letter as the mnemonic.
        if (text.at(i) == u'&') {
            ++i;
            if (i >= text.size())
                break;
        }
        stripped += text.at(i);
    }
    return stripped;
}

/// The label's text as a reader sees it, with the document Qt lays it out in.
void labelDocument(const QLabel *label, QTextDocument &document)
{
    const QString text = label->text();
    switch (label->textFormat()) {
    case Qt::MarkdownText:
        document.setMarkdown(text);
        break;
    case Qt::RichText:
        document.setHtml(text);
        break;
    case Qt::AutoText:
        if (Qt::mightBeRichText(text))
            document.setHtml(text);
        else
            document.setPlainText(text);
        break;
    default:
        document.setPlainText(text);
    }
}

bool isImageLabel(const QLabel *label)
{
    return !label->pixmap().isNull() || label->movie() || !label->picture().isNull();
}

/// What the widget shows as its text, when it shows one (empty for images and text fields).
QString shownText(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        if (isImageLabel(label))
            return {};
        QTextDocument document;
        labelDocument(label, document);
        QString text = document.toPlainText();
        if (label->buddy())
            text = withoutMnemonics(text);
        return text;
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return withoutMnemonics(button->text());
    return {};
}

/// The start position of every link in `document`, consecutive pieces of one link taken once.
QList<int> anchorStarts(const QTextDocument &document)
{
    QList<int> starts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString previous;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QString href = format.isAnchor() ? format.anchorHref() : QString();
            if (!href.isEmpty() && href != previous)
                starts << fragment.position();
            previous = href;
        }
    }
    return starts;
}

/// The text of the link that starts at `start`.
QString linkText(const QTextDocument &document, int start)
{
    QString text;
    QString href;
    for (auto it = document.findBlock(start).begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.position() + fragment.length() <= start)
            continue;
        const QString here = fragment.charFormat().anchorHref();
        if (text.isEmpty())
            href = here;
        else if (here != href)
            break;
        text += fragment.text();
    }
    return text;
}

/// The links a widget shows and its text can focus one by one with Tab.
QList<int> linkStarts(const QWidget *widget, Qt::TextInteractionFlags *flags = nullptr)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        if (isImageLabel(label))
            return {};
        QTextDocument document;
        labelDocument(label, document);
        if (flags)
            *flags = label->textInteractionFlags();
        return anchorStarts(document);
    }
    if (const auto *edit = qobject_cast<const QTextEdit *>(widget)) {
        if (flags)
            *flags = edit->textInteractionFlags();
        return anchorStarts(*edit->document());
    }
    return {};
}

/// Whether someone listens to a signal of `object` (Qt keeps that protected).
struct SignalProbe : QObject
{
    static bool connected(const QObject *object, const QMetaMethod &signal)
    {
        return (object->*(&SignalProbe::isSignalConnected))(signal);
    }
};

const QRegularExpression &markupPattern()
{
    // A Markdown link, emphasis or code span, or an HTML tag or entity: source, not what is shown.
    static const QRegularExpression pattern(
        uR"(\[[^\]]+\]\([^)]*\)|\*\*\S[^*]*\*\*|`[^`\s][^`]*`|(^|\s)__\S|</?[a-zA-Z][a-zA-Z0-9]*(\s[^>]*)?/?>|&(nbsp|amp|lt|gt|quot|#\d+);)"_qs);
    return pattern;
}

const QRegularExpression &symbolNamePattern()
{
    // The names of icon symbols, such as "info.square.fill" or "exclamationmark.triangle".
    static const QRegularExpression pattern(
        uR"(\b[a-z][a-z0-9]*(\.(fill|circle|square|triangle|slash|badge|rectangle|ellipsis|plus|minus|xmark|checkmark|exclamationmark|questionmark|info|arrow|up|down|left|right|forward|backward|clockwise|counterclockwise|and|on|off))+\b)"_qs);
    return pattern;
}

/// The words of a text without the marks beside them ("✔︎ Connected as"), which a name may leave out.
QString withoutMarks(const QString &text)
{
    QString words;
    for (const QChar c : text) {
        if (c.category() != QChar::Symbol_Other && !(c.unicode() >= 0xFE00 && c.unicode() <= 0xFE0F))
            words += c;
    }
    return simplified(words);
}

/// Nothing a reader would speak as a word: no letter and no digit.
bool isLoneSymbol(const QString &text)
{
    if (simplified(text).isEmpty())
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

/// What is wrong with a text a reader speaks (a name or a description).
QStringList spokenTextProblems(const QString &kind, const QString &text)
{
    QStringList problems;
    if (text.contains(kObjectReplacement))
        problems << kind + u" holds object replacement characters (read as \"\uFFFC\"): " + quoted(text);
    if (markupPattern().match(text).hasMatch())
        problems << kind + u" is markup source: " + quoted(text);
    if (symbolNamePattern().match(text).hasMatch())
        problems << kind + u" is an icon's symbol name: " + quoted(text);
    if (isLoneSymbol(text))
        problems << kind + u" is a lone symbol, read as such: " + quoted(text);
    return problems;
}

bool isWindowRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Window:
    case QAccessible::Dialog:
    case QAccessible::AlertMessage:
    case QAccessible::PopupMenu:
    case QAccessible::ToolTip:
        return true;
    default:
        return false;
    }
}

bool isActionable(QAccessibleInterface *iface)
{
    if (QAccessibleActionInterface *actions = iface->actionInterface()) {
        const QStringList names = actions->actionNames();
        for (const QString &name : names) {
            if (name != QAccessibleActionInterface::setFocusAction())
                return true;
        }
    }
    switch (iface->role()) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
        return true;
    default:
        return false;
    }
}

/// Ends the test with what was asked when one question to an accessible text does not come back
/// within the bound: a reader's question that never returns freezes the program for good.
class QueryWatch
{
public:
    QueryWatch()
        : m_thread([this] { watch(); })
    {
    }
    ~QueryWatch()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void asking(QByteArray what)
    {
        const std::lock_guard lock(m_mutex);
        m_what = std::move(what);
        ++m_question;
        m_changed.notify_all();
    }

private:
    // A question about a short text takes microseconds; this is meant for a loaded machine.
    static constexpr std::chrono::seconds kBound { 20 };

    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            const quint64 question = m_question;
            if (m_changed.wait_for(lock, kBound, [&] { return m_done || m_question != question; }))
                continue;
            if (m_what.isEmpty())
                continue;
            std::fprintf(stderr, "FAIL!  : an accessible text did not answer within %llds: %s\n",
                static_cast<long long>(kBound.count()), m_what.constData());
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    QByteArray m_what;
    quint64 m_question = 0;
    bool m_done = false;
    std::thread m_thread;
};

/// Asks `text` for the item at, before and after every offset from 0 to its length, for every
/// kind of item, as a screen reader does while the user moves through it; each answer must come
/// at once and lie within the text.
QStringList textAnswerProblems(QAccessibleInterface *iface, QAccessibleTextInterface *text)
{
    static const std::pair<QAccessible::TextBoundaryType, const char *> kinds[] = {
        { QAccessible::CharBoundary, "CharBoundary" }, { QAccessible::WordBoundary, "WordBoundary" },
        { QAccessible::SentenceBoundary, "SentenceBoundary" }, { QAccessible::ParagraphBoundary, "ParagraphBoundary" },
        { QAccessible::LineBoundary, "LineBoundary" }, { QAccessible::NoBoundary, "NoBoundary" }
    };
    enum Question { At, Before, After };
    static const char *const questionNames[] = { "textAtOffset", "textBeforeOffset", "textAfterOffset" };
    QStringList found;
    QueryWatch watch;
    const int count = text->characterCount();
    const QByteArray where = describeInterface(iface).toUtf8();
    for (const auto &[kind, kindName] : kinds) {
        for (int offset = 0; offset <= count; ++offset) {
            for (const Question question : { At, Before, After }) {
                watch.asking(where + ": " + questionNames[question] + '(' + QByteArray::number(offset) + ", "
                    + kindName + ") of " + QByteArray::number(count) + " characters");
                int start = -1;
                int end = -1;
                const QString answer = question == At ? text->textAtOffset(offset, kind, &start, &end)
                    : question == Before              ? text->textBeforeOffset(offset, kind, &start, &end)
                                                      : text->textAfterOffset(offset, kind, &start, &end);
                const bool none = start == -1 && end == -1 && answer.isEmpty();
                // The part asked for by its own offsets, which count characters as AT-SPI does.
                if (!none && (start < 0 || end < start || end > count || answer != text->text(start, end)))
                    found << QString::fromLatin1(questionNames[question]) + u'(' + QString::number(offset) + u", "
                            + QString::fromLatin1(kindName) + u") answers " + quoted(answer) + u" at "
                            + QString::number(start) + u".." + QString::number(end) + u", not a part of the text";
            }
        }
    }
    watch.asking({});
    return found;
}

/// The problems of one shown element.
void checkElement(QAccessibleInterface *iface, QStringList &problems)
{
    const QAccessible::State state = iface->state();
    const QAccessible::Role role = iface->role();
    const QString name = iface->text(QAccessible::Name);
    const QString description = iface->text(QAccessible::Description);
    QStringList found;

    QObject *object = iface->object();
    auto *widget = object && object->isWidgetType() ? static_cast<QWidget *>(object) : nullptr;
    // A widget whose focus goes to another (a tab widget to its tab bar) is no stop of its own.
    const bool interactive = (state.focusable && !(widget && widget->focusProxy())) || isActionable(iface);
    if (interactive && simplified(name).isEmpty() && role != QAccessible::ScrollBar)
        found << u"a focusable or actionable element has no name"_qs;
    found += spokenTextProblems(u"its name"_qs, name);
    found += spokenTextProblems(u"its description"_qs, description);
    // A message box's icon says what its alert role already does.
    const bool alertIcon = iface->parent() && iface->parent()->role() == QAccessible::AlertMessage;
    if (role == QAccessible::Graphic && !alertIcon && simplified(name).isEmpty() && simplified(description).isEmpty())
        found << u"an image has no description"_qs;
    // Qt names a combo box by its current choice; what it chooses is said by a label of its own.
    if (role == QAccessible::ComboBox && iface->relations(QAccessible::Label).isEmpty()
        && (!widget || widget->accessibleName().isEmpty()))
        found << u"a combo box is named only by its choice, with no label"_qs;

    if (QAccessibleTextInterface *text = iface->textInterface()) {
        if (text->text(0, text->characterCount()).contains(kObjectReplacement))
            found << u"its text holds object replacement characters (read as \"\uFFFC\")"_qs;
        found += textAnswerProblems(iface, text);
    }

    if (widget) {
        // A lone symbol shown is better named in words; any other shown text must be in the name.
        const QString shown = simplified(shownText(widget));
        if (!shown.isEmpty() && !isLoneSymbol(shown) && !simplified(name).contains(shown, Qt::CaseInsensitive)
            && !simplified(name).contains(withoutMarks(shown), Qt::CaseInsensitive))
            found << u"its name is not the text shown " + whereTheyDiffer(simplified(name), shown);

        Qt::TextInteractionFlags flags;
        const QList<int> links = linkStarts(widget, &flags);
        if (!links.isEmpty() && !(flags & Qt::LinksAccessibleByKeyboard))
            found << QString::number(links.size()) + u" link(s) that the keyboard cannot reach";
        // Each link is read as a link (a child of the text with the link role, named by its words),
        // not only as words of the text's name.
        if (!links.isEmpty() && role != QAccessible::Link) {
            QStringList linkNames;
            for (int i = 0; i < iface->childCount(); ++i) {
                QAccessibleInterface *child = iface->child(i);
                if (child && child->role() == QAccessible::Link)
                    linkNames << simplified(child->text(QAccessible::Name));
            }
            QTextDocument labelText;
            const QTextDocument *document = &labelText;
            if (const auto *label = qobject_cast<const QLabel *>(widget))
                labelDocument(label, labelText);
            else if (const auto *edit = qobject_cast<const QTextEdit *>(widget))
                document = edit->document();
            for (int start : links) {
                const QString words = simplified(linkText(*document, start));
                if (!linkNames.removeOne(words))
                    found << u"its link " + quoted(words) + u" is read as words of the text, not as a link";
            }
        }
        if (const auto *label = qobject_cast<const QLabel *>(widget); label && !links.isEmpty()
            && !label->openExternalLinks() && !SignalProbe::connected(label, QMetaMethod::fromSignal(&QLabel::linkActivated)))
            found << u"links that do nothing when activated"_qs;
        // A read-only text that scrolls takes the focus so the keyboard can scroll it; one sized
        // to its content, as a label, is only read.
        const auto *edit = qobject_cast<const QTextEdit *>(widget);
        const bool onlyRead = qobject_cast<const QLabel *>(widget)
            || (edit && edit->isReadOnly() && edit->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff);
        if (onlyRead && links.isEmpty() && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled())
            found << u"a text that is only read takes a Tab stop"_qs;
    }

    if (found.isEmpty())
        return;
    const QString where = describeInterface(iface);
    for (const QString &problem : std::as_const(found))
        problems << where + u": " + problem;
}

void walkTree(QAccessibleInterface *iface, QStringList &problems, int depth)
{
    if (!iface || !iface->isValid() || iface->state().invisible || depth > 64)
        return;
    checkElement(iface, problems);
    const int count = iface->childCount();
    for (int i = 0; i < count; ++i)
        walkTree(iface->child(i), problems, depth + 1);
}

/// Every link shown in the tree under `iface`.
void collectLinks(QAccessibleInterface *iface, QList<QAccessibleInterface *> &links, int depth)
{
    if (!iface || !iface->isValid() || iface->state().invisible || depth > 64)
        return;
    if (iface->role() == QAccessible::Link)
        links << iface;
    const int count = iface->childCount();
    for (int i = 0; i < count; ++i)
        collectLinks(iface->child(i), links, depth + 1);
}

/// Links whose words repeat another's ("Learn more…" twice) are told apart by their description.
void checkRepeatedLinks(QAccessibleInterface *root, QStringList &problems)
{
    QList<QAccessibleInterface *> links;
    collectLinks(root, links, 0);
    QHash<QString, QList<QAccessibleInterface *>> byName;
    for (QAccessibleInterface *link : std::as_const(links))
        byName[simplified(link->text(QAccessible::Name))] << link;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        if (it.value().size() < 2)
            continue;
        QSet<QString> descriptions;
        for (QAccessibleInterface *link : it.value()) {
            const QString description = simplified(link->text(QAccessible::Description));
            if (description.isEmpty() || descriptions.contains(description))
                problems << describeInterface(link) + u": its words repeat another link's, and no description of "
                                                      u"its own says where it goes";
            descriptions << description;
        }
    }
}

/// A place the focus stops at: a widget, and in a text that shows links the link it selected.
struct Stop
{
    QWidget *widget = nullptr;
    int link = -1;

    bool operator==(const Stop &other) const = default;
};

size_t qHash(const Stop &stop, size_t seed = 0)
{
    return ::qHash(quintptr(stop.widget), seed) ^ ::qHash(stop.link, seed);
}

QWidget *focusTarget(QWidget *widget)
{
    while (widget && widget->focusProxy())
        widget = widget->focusProxy();
    return widget;
}

int selectedLink(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->hasSelectedText() ? label->selectionStart() : -1;
    if (const auto *edit = qobject_cast<const QTextEdit *>(widget)) {
        const QTextCursor cursor = edit->textCursor();
        return cursor.hasSelection() ? cursor.selectionStart() : -1;
    }
    return -1;
}

Stop currentStop()
{
    QWidget *focused = QApplication::focusWidget();
    if (!focused || linkStarts(focused).isEmpty())
        return { focused, -1 };
    return { focused, selectedLink(focused) };
}

QString describeStop(const Stop &stop)
{
    if (!stop.widget)
        return u"nothing"_qs;
    QString text = describe(stop.widget);
    if (stop.link >= 0) {
        QTextDocument document;
        if (const auto *label = qobject_cast<const QLabel *>(stop.widget))
            labelDocument(label, document);
        else if (const auto *edit = qobject_cast<const QTextEdit *>(stop.widget))
            document.setHtml(edit->toHtml());
        text += u", link " + quoted(linkText(document, stop.link));
    }
    return text;
}

/// Every stop Tab should reach in `window`, in the window's own Tab order.
QList<Stop> expectedStops(QWidget *window)
{
    QList<Stop> stops;
    QSet<QWidget *> seen;
    const auto consider = [&](QWidget *candidate) {
        if (!candidate || candidate == window || !candidate->isVisibleTo(window) || !candidate->isEnabled()
            || !(candidate->focusPolicy() & Qt::TabFocus))
            return;
        QWidget *target = focusTarget(candidate);
        if (!target || seen.contains(target) || !target->isVisibleTo(window))
            return;
        seen.insert(target);
        const QList<int> links = linkStarts(target);
        if (links.isEmpty()) {
            stops << Stop { target, -1 };
            return;
        }
        for (int link : links)
            stops << Stop { target, link };
    };
    for (QWidget *at = window->nextInFocusChain(); at && at != window; at = at->nextInFocusChain()) {
        if (window->isAncestorOf(at))
            consider(at);
    }
    // Links in texts that take no focus at all are stops too: the walk reports them unreached.
    const QList<QWidget *> all = window->findChildren<QWidget *>();
    for (QWidget *widget : all) {
        if (seen.contains(widget) || !widget->isVisibleTo(window) || widget->window() != window)
            continue;
        const QList<int> links = linkStarts(widget);
        for (int link : links)
            stops << Stop { widget, link };
        if (!links.isEmpty())
            seen.insert(widget);
    }
    return stops;
}

QWidget *firstControl(QWidget *window)
{
    const QList<Stop> stops = expectedStops(window);
    for (const Stop &stop : stops) {
        if (stop.widget->focusPolicy() & Qt::TabFocus)
            return stop.widget;
    }
    return nullptr;
}

/// Presses Tab, or Shift+Tab, as a user does, on whatever has the focus.
void pressTab(bool backward)
{
    if (QWidget *focused = QApplication::focusWidget()) {
        if (backward)
            QTest::keyClick(focused, Qt::Key_Backtab, Qt::ShiftModifier);
        else
            QTest::keyClick(focused, Qt::Key_Tab);
    }
}

/// The deepest widget holding all of `stops`.
QWidget *commonPane(const QList<Stop> &stops)
{
    if (stops.isEmpty())
        return nullptr;
    QWidget *pane = stops.first().widget->parentWidget();
    for (const Stop &stop : stops) {
        while (pane && !pane->isAncestorOf(stop.widget))
            pane = pane->parentWidget();
    }
    return pane;
}

struct Walk
{
    QList<Stop> visited;
    QStringList problems;
};

/// Every widget that takes the focus while it lives, even in passing: Qt tells a screen reader of
/// each one (`QWidget::setFocus` sends it an accessibility focus event), and a screen reader speaks
/// each, so an unnamed one is a stop the user hears as nothing.
class FocusEventRecorder
{
public:
    FocusEventRecorder()
    {
        m_connection = QObject::connect(qApp, &QApplication::focusChanged, qApp, [this](QWidget *, QWidget *now) {
            if (!now)
                return;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(now);
            if (iface && simplified(iface->text(QAccessible::Name)).isEmpty())
                m_unnamed << describeInterface(iface);
        });
    }

    ~FocusEventRecorder() { QObject::disconnect(m_connection); }

    FocusEventRecorder(const FocusEventRecorder &) = delete;
    FocusEventRecorder &operator=(const FocusEventRecorder &) = delete;

    /// The unnamed elements that took the focus since the last call.
    QStringList takeUnnamed() { return std::exchange(m_unnamed, {}); }

private:
    QMetaObject::Connection m_connection;
    QStringList m_unnamed;
};

/// Everything shown under `iface` that reports the focus.
void collectFocused(QAccessibleInterface *iface, QList<QAccessibleInterface *> &found, int depth)
{
    if (!iface || !iface->isValid() || iface->state().invisible || depth > 64)
        return;
    if (iface->state().focused)
        found << iface;
    const int count = iface->childCount();
    for (int i = 0; i < count; ++i)
        collectFocused(iface->child(i), found, depth + 1);
}

/// More than one object reporting the focus. A list's current item goes with the list, a text's
/// selected link with the text, and a tab bar's current tab with the tab bar (Qt has its current
/// tab report the focus whether the bar has it or not).
QString severalFocused(QWidget *window)
{
    QList<QAccessibleInterface *> found;
    collectFocused(QAccessible::queryAccessibleInterface(window), found, 0);
    QStringList holders;
    for (QAccessibleInterface *iface : std::as_const(found)) {
        QAccessibleInterface *parent = iface->parent();
        const bool inContainer = parent
            && (parent->role() == QAccessible::List || parent->role() == QAccessible::Tree
                || parent->role() == QAccessible::PageTabList
                || (iface->role() == QAccessible::Link && parent->state().focused));
        if (!inContainer)
            holders << describeInterface(iface);
    }
    return holders.size() > 1 ? holders.join(u"; ") : QString();
}

Walk walk(QWidget *window, QWidget *start, int limit, qsizetype expected, bool backward = false)
{
    const QString key = backward ? u"Shift+Tab"_qs : u"Tab"_qs;
    Walk result;
    if (!start)
        start = firstControl(window);
    if (!start) {
        result.problems << describe(window) + u": no control takes Tab focus";
        return result;
    }
    start = focusTarget(start);
    start->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const Stop first = currentStop();
    if (first.widget != start) {
        result.problems << describe(start) + u": does not take the focus";
        return result;
    }
    result.visited << first;
    FocusEventRecorder told;
    // Another window brought forward meanwhile takes the keyboard away, whatever Tab does.
    const bool wasActive = window->isActiveWindow();
    for (int press = 0; press < limit; ++press) {
        pressTab(backward);
        QCoreApplication::processEvents();
        const Stop stop = currentStop();
        if (wasActive && !window->isActiveWindow()) {
            QWidget *active = QApplication::activeWindow();
            result.problems << u"after " + describeStop(result.visited.last()) + u", " + key + u": the window is no "
                    u"longer the active one, " + (active ? describe(active) + u" came forward" : u"none is"_qs);
            return result;
        }
        for (const QString &unnamed : told.takeUnnamed())
            result.problems << u"after " + describeStop(result.visited.last()) + u", " + key
                    + u" tells a screen reader of the focus on an unnamed " + unnamed;
        if (const QString several = severalFocused(window); !several.isEmpty())
            result.problems << u"after " + describeStop(result.visited.last()) + u", " + key
                    + u" leaves several objects reporting the focus: " + several;
        if (stop == result.visited.last() && expected > 1) {
            result.problems << key + u" does not leave " + describeStop(stop) + u" (it stays there, or is typed as text)";
            return result;
        }
        if (stop == first)
            return result;
        if (!stop.widget || stop.widget->window() != window) {
            result.problems << u"after " + describeStop(result.visited.last()) + u", " + key + u" takes the focus out of the window to "
                    + describeStop(stop);
            return result;
        }
        if (const qsizetype again = result.visited.indexOf(stop); again >= 0) {
            const QList<Stop> cycle = result.visited.mid(again);
            QStringList names;
            for (const Stop &each : cycle)
                names << describeStop(each);
            QWidget *pane = commonPane(cycle);
            result.problems << key + u" cycles within " + (pane ? describe(pane) : u"the window"_qs)
                    + u" and never comes back to the start " + describeStop(first) + u"; the cycle: " + names.join(u" | ");
            return result;
        }
        result.visited << stop;
    }
    result.problems << key + u" has not come back to the start " + describeStop(first) + u" after " + QString::number(limit)
            + u" presses";
    return result;
}

} // namespace

QString describe(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? describeInterface(iface) : QString::fromLatin1(widget->metaObject()->className());
}

QStringList accessibilityProblems(QWidget *window)
{
    QStringList problems;
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
    if (!root)
        return { u"the window has no accessible interface"_qs };
    if (!isWindowRole(root->role()))
        problems << segment(root) + u": the window reads as " + roleName(root->role())
                + u", not as a window or dialog";
    walkTree(root, problems, 0);
    checkRepeatedLinks(root, problems);
    return problems;
}

QStringList keyboardWalkProblems(QWidget *window, QWidget *start)
{
    const QList<Stop> expected = expectedStops(window);
    // A window without controls (the desktop widget) has nothing to walk.
    if (expected.isEmpty())
        return {};
    Walk result = walk(window, start, int(expected.size()) * 2 + 10, expected.size());
    QStringList problems = result.problems;
    QSet<Stop> visited(result.visited.begin(), result.visited.end());
    for (const Stop &stop : expected) {
        if (!visited.contains(stop))
            problems << describeStop(stop) + u": never reached with Tab";
    }
    if (!problems.isEmpty())
        return problems;
    // Back round the same way with Shift+Tab: no stop keeps the focus going backwards either.
    const Walk back = walk(window, start, int(expected.size()) * 2 + 10, expected.size(), true);
    problems = back.problems;
    const QSet<Stop> visitedBack(back.visited.begin(), back.visited.end());
    for (const Stop &stop : std::as_const(result.visited)) {
        if (!visitedBack.contains(stop))
            problems << describeStop(stop) + u": never reached with Shift+Tab";
    }
    return problems;
}

QStringList tabStops(QWidget *window, QWidget *start, int limit)
{
    QStringList stops;
    const Walk result = walk(window, start, limit, expectedStops(window).size());
    for (const Stop &stop : result.visited)
        stops << describeStop(stop);
    return stops;
}

QByteArray problemReport(const QString &what, const QStringList &problems)
{
    return (QString::number(problems.size()) + u' ' + what + u" problem(s):\n  " + problems.join(u"\n  ")).toUtf8();
}

} // namespace tunestead::testing
