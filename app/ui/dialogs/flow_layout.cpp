/*
 * Places items left to right and wraps them into rows. computeRows() makes every wrapping
 * decision, both for measuring through sizeThatFits() and for placing in setGeometry(), so the
 * height reported for a width matches the rows laid out at it. The layout owns its items from
 * addItem() until takeAt() hands them out.
 */
#include "app/ui/dialogs/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace tunestead {

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget *parent)
    : QLayout(parent)
    , m_horizontalSpacing(horizontalSpacing)
    , m_verticalSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // QLayout does not delete the items a subclass stores. takeAt() returns null once the list is
    // empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

QList<FlowLayout::Row> FlowLayout::computeRows(std::optional<int> availableWidth) const
{
    // Starting with one empty row keeps rows.last() valid; without visible items that row is the
    // whole result and measures 0 by 0.
    QList<Row> rows(1);
    int x = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        // `x` already includes the gap after the previous item. With width 100, spacing 10 and
        // items 40, 50 and 30 wide, the second ends at 50 + 50 = 100 and fits; the third would end
        // at 110 + 30 = 140 and starts a new row. The first item of a row never wraps, however
        // wide it is.
        if (availableWidth && x + size.width() > *availableWidth && !rows.last().isEmpty()) {
            rows.append(Row {});
            x = 0;
        }
        rows.last().append({ item, size });
        x += size.width() + m_horizontalSpacing;
    }
    return rows;
}

QSize FlowLayout::measure(const QList<Row> &rows) const
{
    int width = 0;
    int height = 0;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const Row &row = rows.at(r);
        int rowWidth = 0;
        int rowHeight = 0;
        for (qsizetype i = 0; i < row.size(); ++i) {
            rowWidth += row.at(i).size.width() + (i > 0 ? m_horizontalSpacing : 0);
            rowHeight = std::max(rowHeight, row.at(i).size.height());
        }
        width = std::max(width, rowWidth);
        height += rowHeight + (r > 0 ? m_verticalSpacing : 0);
    }
    return { width, height };
}

QSize FlowLayout::sizeThatFits(std::optional<int> availableWidth) const
{
    return measure(computeRows(availableWidth));
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    // value() gives null beyond the end, which is how callers walking the items know to stop.
    return m_items.value(index);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QSize FlowLayout::sizeHint() const
{
    return sizeThatFits(std::nullopt);
}

QSize FlowLayout::minimumSize() const
{
    // As narrow as the widest item, as tall as the rows are at that width.
    int widest = 0;
    for (QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            widest = std::max(widest, item->sizeHint().width());
    }
    return { widest, heightForWidth(widest) };
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return sizeThatFits(width).height();
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    int y = rect.top();
    for (const Row &row : computeRows(rect.width())) {
        int x = rect.left();
        int rowHeight = 0;
        for (const RowItem &entry : row) {
            entry.item->setGeometry(QRect(QPoint(x, y), entry.size));
            x += entry.size.width() + m_horizontalSpacing;
            rowHeight = std::max(rowHeight, entry.size.height());
        }
        y += rowHeight + m_verticalSpacing;
    }
}

} // namespace tunestead

#include "moc_flow_layout.cpp"
