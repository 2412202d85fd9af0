#pragma once

#include <QWidget>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace tunestead {

class MarkdownView;

/// A disclosure group whose Markdown title toggles it as well as its indicator, and whose body
/// is Markdown shown at its full height. It starts collapsed; each toggle animates the body.
class TitleClickableDisclosureGroup : public QWidget
{
    Q_OBJECT

public:
    TitleClickableDisclosureGroup(const QString &title, const QString &mdContent, QWidget *parent = nullptr);

    bool isExpanded() const { return m_isExpanded; }
    void toggle();

    QString title() const { return m_title; }
    QString mdContent() const { return m_mdContent; }

    /// The framework's default animation length.
    static constexpr int animationMilliseconds = 350;

Q_SIGNALS:
    void expandedChanged(bool isExpanded);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void animateBody();

    bool m_isExpanded = false;
    QString m_title;
    QString m_mdContent;
    QToolButton *m_indicator;
    QLabel *m_titleLabel;
    QWidget *m_bodyArea;
    MarkdownView *m_body;
    QVariantAnimation *m_animation;
};

} // namespace tunestead
