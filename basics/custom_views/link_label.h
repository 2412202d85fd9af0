#pragma once

#include <QLabel>
#include <QString>

namespace tunestead {

/// A label that is one link: Tab reaches it, Return or a click activates it (`linkActivated`
/// with its address), and a screen reader reads it as a link named with its title.
class LinkLabel : public QLabel
{
    Q_OBJECT

public:
    /// `address` is the link's target as the anchor carries it.
    LinkLabel(const QString &title, const QString &address, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString address() const { return m_address; }

    /// What Return, a click and a screen reader's press do: `linkActivated(address())`.
    void activate();

protected:
    void focusInEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;

    /// A title shown as plain text without a link (`address` empty): still read as a link, but disabled.
    explicit LinkLabel(QWidget *parent);
    void setLink(const QString &title, const QString &address);

private:
    QString m_title;
    QString m_address;
};

} // namespace tunestead
