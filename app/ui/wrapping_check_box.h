#pragma once

#include <QCheckBox>

namespace tunestead {

/// A check box whose text wraps onto more lines where its row is narrower than the text, the box
/// beside the first line: a long text (a channel's name typed by the user, a larger desktop font)
/// takes more height instead of a wider window or a text cut at the edge.
class WrappingCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    explicit WrappingCheckBox(QWidget *parent = nullptr);
    explicit WrappingCheckBox(const QString &text, QWidget *parent = nullptr);

    /// As wide as its longest word needs.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool hitButton(const QPoint &position) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    QSize sizeFor(const QSize &text) const;
    int textRoom(int width) const;
    QRect textRect(int width) const;
};

} // namespace tunestead
