#include "basics/view_extensions/view_extensions.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFontInfo>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tunestead {

namespace {

/// Takes the flatness off the button it watches while the focus came to it by the keyboard.
class FrameWhileFocused : public QObject
{
public:
    explicit FrameWhileFocused(QPushButton *button)
        : QObject(button)
    {
        button->setFlat(true);
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *button = static_cast<QPushButton *>(watched);
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason)
                button->setFlat(false);
        } else if (event->type() == QEvent::FocusOut) {
            button->setFlat(true);
        }
        return QObject::eventFilter(watched, event);
    }
};

/// Runs its callback on the first show of the widget it watches.
class OnAppearOnce : public QObject
{
public:
    OnAppearOnce(QWidget *view, std::function<void()> callback)
        : QObject(view)
        , m_callback(std::move(callback))
    {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched == parent() && !m_performed) {
            m_performed = true;
            if (m_callback)
                m_callback();
        }
        return false;
    }

private:
    bool m_performed = false;
    std::function<void()> m_callback;
};

/// A widget placed with an alignment in its layout keeps its size hint; full width needs none.
void clearAlignmentInParentLayout(QWidget *view)
{
    if (QWidget *parent = view->parentWidget()) {
        if (QLayout *layout = parent->layout())
            layout->setAlignment(view, Qt::Alignment());
    }
}

void fixHeightToContent(QWidget *view)
{
    QSizePolicy policy = view->sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    view->setSizePolicy(policy);
}

} // namespace

QLabel *multilineText(QLabel *label)
{
    label->setWordWrap(true);
    fixHeightToContent(label);
    return label;
}

QWidget *fullWidth(QWidget *view)
{
    QSizePolicy policy = view->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    view->setSizePolicy(policy);
    view->setMinimumWidth(0);
    view->setMaximumWidth(QWIDGETSIZE_MAX);
    clearAlignmentInParentLayout(view);
    return view;
}

QLabel *fullWidthMultilineText(QLabel *label)
{
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    label->setSizePolicy(policy);
    label->setMaximumWidth(QWIDGETSIZE_MAX);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    clearAlignmentInParentLayout(label);
    label->setWordWrap(true);
    fixHeightToContent(label);
    return label;
}

QWidget *embedInScrollView(QWidget *view, bool shouldEmbed, Qt::Alignment alignment)
{
    if (!shouldEmbed)
        return view;
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content area is at least as tall as the visible area, so alignment has room to act.
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view, 0, alignment);
    scroll->setWidget(content);
    return scroll;
}

QPushButton *flatUntilFocused(QPushButton *button)
{
    new FrameWhileFocused(button);
    return button;
}

QWidget *onAppearOnce(QWidget *view, std::function<void()> perform)
{
    new OnAppearOnce(view, std::move(perform));
    return view;
}

double bodyRelativePoints(double points, const QFont &font)
{
    // The body text of the desktop the sizes were drawn for.
    constexpr double designBodyPoints = 13;
    // A font sized in pixels has no point size of its own.
    const double body = font.pointSizeF() > 0 ? font.pointSizeF() : QFontInfo(font).pointSizeF();
    return points * body / designBodyPoints;
}

} // namespace tunestead
