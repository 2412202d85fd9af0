#pragma once

#include <QLayout>
#include <QList>

#include <optional>

namespace tunestead {

/// Lays its widgets out left to right and wraps them into rows at the available width. An item
/// wider than that width is not shrunk: it stands alone on its row.
class FlowLayout : public QLayout
{
    Q_OBJECT

public:
    struct RowItem
    {
        QLayoutItem *item = nullptr;
        QSize size;
    };
    using Row = QList<RowItem>;

    FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget *parent = nullptr);
    ~FlowLayout() override;

    int horizontalSpacing() const { return m_horizontalSpacing; }
    int verticalSpacing() const { return m_verticalSpacing; }

    /// The rows for an available width; unbounded without one. Items at their size hint.
    QList<Row> computeRows(std::optional<int> availableWidth) const;
    /// The widest row by the sum of the row heights, with the spacings between.
    QSize sizeThatFits(std::optional<int> availableWidth) const;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect &rect) override;

private:
    QSize measure(const QList<Row> &rows) const;

    QList<QLayoutItem *> m_items;
    int m_horizontalSpacing;
    int m_verticalSpacing;
};

} // namespace tunestead
