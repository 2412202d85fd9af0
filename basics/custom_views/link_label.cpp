#include "basics/custom_views/link_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>

namespace tunestead {

namespace {

/// A QLabel reads as static text, whatever its content; this one reads as what it is.
class LinkLabelAccessible : public QAccessibleWidget
{
public:
    explicit LinkLabelAccessible(LinkLabel *link)
        : QAccessibleWidget(link, QAccessible::Link)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? link()->title() : name;
        }
        if (t == QAccessible::Value)
            return link()->address();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList { pressAction() } + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction())
            link()->activate();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    LinkLabel *link() const { return static_cast<LinkLabel *>(widget()); }
};

QAccessibleInterface *linkLabelAccessible(const QString &, QObject *object)
{
    if (auto *link = qobject_cast<LinkLabel *>(object))
        return new LinkLabelAccessible(link);
    return nullptr;
}

} // namespace

LinkLabel::LinkLabel(QWidget *parent)
    : QLabel(parent)
{
    // Before the first look-up of any link's interface.
    static const bool installed = [] {
        QAccessible::installFactory(&linkLabelAccessible);
        return true;
    }();
    Q_UNUSED(installed)
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setOpenExternalLinks(false);
}

LinkLabel::LinkLabel(const QString &title, const QString &address, QWidget *parent)
    : LinkLabel(parent)
{
    setLink(title, address);
}

void LinkLabel::setLink(const QString &title, const QString &address)
{
    m_title = title;
    m_address = address;
    if (address.isEmpty())
        setText(title.toHtmlEscaped());
    else
        setText(u"<a href=\"" + address.toHtmlEscaped() + u"\">" + title.toHtmlEscaped() + u"</a>");
    setEnabled(!address.isEmpty());
}

void LinkLabel::focusInEvent(QFocusEvent *event)
{
    QLabel::focusInEvent(event);
    // A QLabel takes Tab once bare, showing no focus, and once more for its link: the focus lands
    // on the link, drawn as selected, in one stop.
    if (event->reason() != Qt::MouseFocusReason && !hasSelectedText())
        QLabel::focusNextPrevChild(event->reason() != Qt::BacktabFocusReason);
}

bool LinkLabel::focusNextPrevChild(bool next)
{
    // The label is one link: Tab and Shift+Tab leave it. Qt's label would find that link again
    // going backwards from it and keep the focus for ever.
    return QWidget::focusNextPrevChild(next);
}

void LinkLabel::keyPressEvent(QKeyEvent *event)
{
    // The whole label is the link: Return opens it however the focus came (a click, a shortcut).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        activate();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void LinkLabel::activate()
{
    if (isEnabled())
        Q_EMIT linkActivated(m_address);
}

} // namespace tunestead

#include "moc_link_label.cpp"
