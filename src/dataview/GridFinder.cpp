/*
 * Finds the model rows that have a cell containing the search text, ignoring case, and steps
 * through them with wrap-around; find must run first, since the stepping calls only search the
 * stored hit list.
 */
#include "dataview/GridFinder.h"

#include <QAbstractItemModel>

#include <algorithm>

namespace dataview {

bool GridFinder::holds(const QAbstractItemModel *model, int row, int col) const
{
    return model->index(row, col).data(Qt::DisplayRole).toString().contains(m_text, Qt::CaseInsensitive);
}

// Rows are scanned in order, so m_hits comes out sorted as the binary searches below need; each
// row is recorded once, at its first matching column.
void GridFinder::find(const QAbstractItemModel *model, const QString &text)
{
    m_text = text;
    m_hits.clear();
    if (!model || text.isEmpty())
        return;
    const int rows = model->rowCount();
    const int cols = model->columnCount();
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            if (holds(model, row, col)) {
                m_hits.append(row);
                break;
            }
        }
    }
}

int GridFinder::next(int row) const
{
    if (m_hits.isEmpty())
        return -1;
    const auto after = std::upper_bound(m_hits.begin(), m_hits.end(), row);
    return after == m_hits.end() ? m_hits.first() : *after;
}

// The hit just before the first one not below row is the answer: hits 2,5,9 with row 5 give 2, row
// 2 wraps to 9.
int GridFinder::previous(int row) const
{
    if (m_hits.isEmpty())
        return -1;
    if (row < 0)
        return m_hits.last();
    const auto at = std::lower_bound(m_hits.begin(), m_hits.end(), row);
    return at == m_hits.begin() ? m_hits.last() : *(at - 1);
}

// Stepping from row - 1 lets row itself count: hits 2,5 with row 5 give 5.
int GridFinder::atOrAfter(int row) const
{
    return next(row - 1);
}

int GridFinder::positionOf(int row) const
{
    const auto at = std::lower_bound(m_hits.begin(), m_hits.end(), row);
    return at != m_hits.end() && *at == row ? int(at - m_hits.begin()) + 1 : 0;
}

int GridFinder::columnIn(const QAbstractItemModel *model, int row) const
{
    if (!model || m_text.isEmpty())
        return -1;
    for (int col = 0; col < model->columnCount(); ++col)
        if (holds(model, row, col))
            return col;
    return -1;
}

} // namespace dataview
