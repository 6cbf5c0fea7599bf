#pragma once

#include "evaluation/Evaluation.h"

#include <QAbstractTableModel>

namespace dataview {

// One computed view as a table model: the cells as text, a sort key per cell
// (numbers and dates by value, empty ones first), and marked rows (overdue,
// worn) tinted.
class EvaluationModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int SortRole = Qt::UserRole;

    explicit EvaluationModel(QObject *parent = nullptr);

    void setTable(evaluation::Table table);
    const evaluation::Table &table() const { return m_table; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    evaluation::Table m_table;
};

} // namespace dataview
