/*
 * A table model that keeps one QStringList per grid row. Grid row 0 holds the horizontal header
 * texts, and grid rows 1 and up appear as model rows 0 and up, so the grid counts one row more
 * than rowCount reports. A row's list stays empty until a non-empty text is written into it; then
 * it grows to the full column count. Cell writes and row clears emit header or data signals
 * depending on the row, and resizes are wrapped in the matching begin/end insert or remove calls.
 */
#include "PerCellStringModel.h"

#include <algorithm>

// Two grid rows means a header plus one model row.
PerCellStringModel::PerCellStringModel(QObject *parent) : QAbstractTableModel(parent), m_rows(2), m_colCount(5)
{
}

bool PerCellStringModel::contains(int col, int row) const
{
    // Works in grid coordinates, so the header row 0 counts as contained.
    return col >= 0 && col < m_colCount && row >= 0 && row < gridRowCount();
}

QString PerCellStringModel::cell(int col, int row) const
{
    if (!contains(col, row))
        return {};
    const QStringList &cells = m_rows[size_t(row)];
    // Rows never written, or lists shorter than the column, read as empty text.
    return col < cells.size() ? cells.at(col) : QString();
}

void PerCellStringModel::setCell(int col, int row, const QString &text)
{
    if (!contains(col, row))
        return;
    QStringList &cells = m_rows[size_t(row)];
    if (col >= cells.size()) {
        // An empty text written to an unallocated row does nothing and emits no signal.
        if (text.isEmpty())
            return;
        cells.resize(m_colCount);
    }
    cells[col] = text;
    // Grid row 0 is the header; other rows shift down by one, so setCell(3, 5, …) reports model
    // index (4, 3).
    if (row == 0)
        emit headerDataChanged(Qt::Horizontal, col, col);
    else
        emit dataChanged(index(row - 1, col), index(row - 1, col), {Qt::DisplayRole});
}

QStringList PerCellStringModel::rowCells(int row) const
{
    if (row < 0 || row >= gridRowCount())
        return {};
    QStringList cells = m_rows[size_t(row)];
    // Callers always get gridColCount entries, even for rows never written.
    if (cells.size() < m_colCount)
        cells.resize(m_colCount);
    return cells;
}

void PerCellStringModel::clearRow(int row)
{
    if (row < 0 || row >= gridRowCount())
        return;
    QStringList &cells = m_rows[size_t(row)];
    // A row that was never written already reads as empty, so no signal is sent.
    if (cells.isEmpty())
        return;
    cells = QStringList();
    if (row == 0)
        emit headerDataChanged(Qt::Horizontal, 0, m_colCount - 1);
    else
        emit dataChanged(index(row - 1, 0), index(row - 1, m_colCount - 1), {Qt::DisplayRole});
}

void PerCellStringModel::setGridRowCount(int count)
{
    // The header row always remains.
    count = std::max(count, 1);
    const int old = gridRowCount();
    if (count > old) {
        // Model rows are grid rows minus one. Growing from 2 to 5 grid rows inserts model rows 1
        // to 3.
        beginInsertRows(QModelIndex(), old - 1, count - 2);
        m_rows.resize(size_t(count));
        endInsertRows();
    } else if (count < old) {
        // Shrinking from 5 to 2 grid rows removes model rows 1 to 3.
        beginRemoveRows(QModelIndex(), count - 1, old - 2);
        m_rows.resize(size_t(count));
        endRemoveRows();
    }
}

void PerCellStringModel::setGridColCount(int count)
{
    count = std::max(count, 1);
    if (count > m_colCount) {
        beginInsertColumns(QModelIndex(), m_colCount, count - 1);
        m_colCount = count;
        endInsertColumns();
    } else if (count < m_colCount) {
        beginRemoveColumns(QModelIndex(), count, m_colCount - 1);
        m_colCount = count;
        // Only lists longer than the new count are cut; shorter lists already read as empty beyond
        // their end.
        for (QStringList &cells : m_rows)
            if (cells.size() > count)
                cells.resize(count);
        endRemoveColumns();
    }
}

int PerCellStringModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : gridRowCount() - 1;
}

int PerCellStringModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_colCount;
}

QVariant PerCellStringModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    // Adds one to skip the header row.
    return cell(index.column(), index.row() + 1);
}

QVariant PerCellStringModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return cell(section, 0);
    // The vertical header numbers the rows from 1.
    return section + 1;
}

Qt::ItemFlags PerCellStringModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Items carry no editable flag, so views cannot edit cells in place.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
