/*
 * Presents an evaluation::Table to item views. Each cell gives its text for display, a typed sort
 * key under SortRole, right alignment in number columns and a tint when its row is marked.
 * setTable replaces the whole table inside a model reset.
 */
#include "dataview/EvaluationModel.h"

#include "platform/DateText.h"

#include <QColor>

#include <limits>

namespace dataview {

EvaluationModel::EvaluationModel(QObject *parent) : QAbstractTableModel(parent)
{
}

void EvaluationModel::setTable(evaluation::Table table)
{
    beginResetModel();
    m_table = std::move(table);
    endResetModel();
}

int EvaluationModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_table.rows.size());
}

int EvaluationModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_table.columns.size());
}

QVariant EvaluationModel::data(const QModelIndex &index, int role) const
{
    // Row and column are checked against the table, so an index that is out of range gives an
    // empty value.
    if (!index.isValid() || index.row() >= m_table.rows.size() || index.column() >= m_table.columns.size())
        return {};
    const QString &text = m_table.rows.at(index.row()).at(index.column());
    switch (role) {
    case Qt::DisplayRole: return text;
    case SortRole: {
        // Numbers and dates compare as one type; a cell that is neither sorts first.
        constexpr qlonglong none = std::numeric_limits<qlonglong>::min();
        switch (m_table.columns.at(index.column()).kind) {
        case evaluation::ColumnKind::Text: return text;
        case evaluation::ColumnKind::Number: {
            bool ok = false;
            const qlonglong n = text.toLongLong(&ok);
            // Example: "12" gives 12, while "12a" fails to parse and gives none.
            return ok ? n : none;
        }
        case evaluation::ColumnKind::Date: {
            const std::optional<QDate> day = platform::readDateText(text);
            return day ? day->toJulianDay() : none;
        }
        }
        return text;
    }
    case Qt::TextAlignmentRole:
        return m_table.columns.at(index.column()).kind == evaluation::ColumnKind::Number
                   ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                   : QVariant();
    // marked.value returns false for a row past its end, so such a row stays untinted.
    case Qt::BackgroundRole: return m_table.marked.value(index.row()) ? QVariant(QColor(255, 221, 221)) : QVariant();
    default: return {};
    }
}

QVariant EvaluationModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    return section < m_table.columns.size() ? m_table.columns.at(section).caption : QVariant();
}

} // namespace dataview
