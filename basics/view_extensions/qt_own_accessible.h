#pragma once

#include <QAccessible>
#include <QPointer>

namespace tunestead {

/// Stands for one of Qt's own accessible interfaces and hands every question on to it, for a
/// class that answers a few otherwise: Qt makes no class of its widgets' interfaces public.
class QtOwnAccessible : public QAccessibleInterface
{
public:
    explicit QtOwnAccessible(QAccessibleInterface *qtOwn)
        : m_qtOwn(qtOwn)
        , m_qtOwnId(QAccessible::uniqueId(qtOwn))
        , m_object(qtOwn->object())
    {
    }
    ~QtOwnAccessible() override
    {
        // Qt's interface is in Qt's cache too: taken out with this one, or left to the cache
        // when it went first (the cache deletes all it holds as the application ends).
        QAccessible::deleteAccessibleInterface(m_qtOwnId);
    }

    bool isValid() const override { return m_qtOwn->isValid(); }
    // Kept apart: as the application ends, Qt's cache may delete Qt's interface before this one
    // and then asks this one for its object.
    QObject *object() const override { return m_object; }
    QWindow *window() const override { return m_qtOwn->window(); }
    QList<std::pair<QAccessibleInterface *, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override
    {
        return m_qtOwn->relations(match);
    }
    QAccessibleInterface *focusChild() const override { return m_qtOwn->focusChild(); }
    QAccessibleInterface *childAt(int x, int y) const override { return m_qtOwn->childAt(x, y); }
    QAccessibleInterface *parent() const override { return m_qtOwn->parent(); }
    QAccessibleInterface *child(int index) const override { return m_qtOwn->child(index); }
    int childCount() const override { return m_qtOwn->childCount(); }
    int indexOfChild(const QAccessibleInterface *child) const override { return m_qtOwn->indexOfChild(child); }
    QString text(QAccessible::Text t) const override { return m_qtOwn->text(t); }
    void setText(QAccessible::Text t, const QString &text) override { m_qtOwn->setText(t, text); }
    QRect rect() const override { return m_qtOwn->rect(); }
    QAccessible::Role role() const override { return m_qtOwn->role(); }
    QAccessible::State state() const override { return m_qtOwn->state(); }
    QColor foregroundColor() const override { return m_qtOwn->foregroundColor(); }
    QColor backgroundColor() const override { return m_qtOwn->backgroundColor(); }
    void *interface_cast(QAccessible::InterfaceType type) override { return m_qtOwn->interface_cast(type); }

protected:
    QAccessibleInterface *qtOwn() const { return m_qtOwn; }

private:
    QAccessibleInterface *m_qtOwn;
    QAccessible::Id m_qtOwnId;
    QPointer<QObject> m_object;
};

/// The interface `object` has from the other factories and Qt, asked while `asking` keeps the
/// asking factory out: for a factory whose interface stands for Qt's own.
inline QAccessibleInterface *othersInterface(QObject *object, bool &asking)
{
    asking = true;
    QAccessibleInterface *found = QAccessible::queryAccessibleInterface(object);
    asking = false;
    return found;
}

/// Hands `event` on to `previous`, the update handler installed before the caller's; without one
/// to the platform's bridge (AT-SPI), which Qt gives an event only while no handler is installed,
/// putting the caller's (or whichever is installed) back afterwards.
inline void forwardAccessibleEvent(QAccessibleEvent *event, QAccessible::UpdateHandler previous)
{
    if (previous) {
        previous(event);
        return;
    }
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(current);
}

} // namespace tunestead
