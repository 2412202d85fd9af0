/*
 * Hides decorative labels from screen readers: the first DecorationLabel installs a factory, which
 * then answers for this class with an interface that has no text and reports itself invisible.
 */
#include "basics/custom_views/decoration.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace tunestead {

namespace {

/// Left out of what a reader reads: no name, and not shown to it.
class DecorationAccessible : public QAccessibleWidget
{
public:
    explicit DecorationAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Separator)
    {
    }

    QString text(QAccessible::Text) const override { return QString(); }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // Changes only what the reader is told; the label stays visible on screen.
        state.invisible = true;
        return state;
    }
};

QAccessibleInterface *decorationAccessible(const QString &, QObject *object)
{
    if (auto *label = qobject_cast<DecorationLabel *>(object))
        return new DecorationAccessible(label);
    // Null leaves other objects to the remaining factories.
    return nullptr;
}

} // namespace

DecorationLabel::DecorationLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    // A static local is initialised once, so further labels do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&decorationAccessible);
        return true;
    }();
    Q_UNUSED(installed)
}

} // namespace tunestead

#include "moc_decoration.cpp"
