#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>
#include <vector>

// The cells of a string grid, indexed like the desktop grid: cell(col, row),
// row 0 holding the column headers. The view sees row 0 as its horizontal
// header and grid row i + 1 as its row i, so the header row can never be
// selected, scrolled away or edited.
//
// A list may hold a hundred thousand rows, so each row keeps its cells in one
// compact block (UTF-8 text with cell offsets) and a cell's QString is built
// only when someone reads it. A row that was only added holds no allocation
// until its first cell is written, so growing the grid by one row costs the
// same at row 100 000 as at row 10.
class StringGridModel : public QAbstractTableModel
{
    Q_OBJECT

    struct FreeBlock
    {
        void operator()(char *block) const noexcept;
    };
    // Null for a row whose cells are all empty; layout in StringGridModel.cpp.
    using Row = std::unique_ptr<char[], FreeBlock>;

public:
    // A row's cells in the grid's own form, made before it is placed: a reply's
    // rows then enter the grid without a QString per cell.
    class EncodedRow
    {
        friend class StringGridModel;
        Row m_block;
    };

    explicit StringGridModel(QObject *parent = nullptr);
    ~StringGridModel() override;

    // Grid interface (row 0 = header row). Reads outside the grid give an
    // empty text; writes outside it are ignored, as there is no cell to hold them.
    QString cell(int col, int row) const;
    void setCell(int col, int row, const QString &text);
    QStringList rowCells(int row) const;
    void clearRow(int row);
    // The row's cells replaced by `cells` (missing ones empty), announced as one change.
    void setRowCells(int row, const QStringList &cells);
    // rows[i] becomes grid row first + i, growing the grid as needed: the rows
    // that were there are announced as one change, the new ones as one
    // insertion that already holds their cells, so a view lays out and paints
    // a reply of a thousand rows once, not once per row.
    void placeRows(int first, const std::vector<QStringList> &rows);
    // The cells (missing ones empty, those past the columns left out) in the
    // form placeRows takes; the same rows as above, placed as above.
    EncodedRow encodeRow(const QStringView *cells, int count) const;
    void placeRows(int first, std::vector<EncodedRow> rows);

    int gridRowCount() const { return int(m_rows.size()); }
    // At least one row (the header row) and one column always remain.
    void setGridRowCount(int count);
    int gridColCount() const { return m_colCount; }
    void setGridColCount(int count);

    // Item model interface (view row i = grid row i + 1).
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    template <class CellAt>
    Row makeRow(int count, CellAt cellAt) const;

    bool contains(int col, int row) const;

    std::vector<Row> m_rows;
    int m_colCount;
};
