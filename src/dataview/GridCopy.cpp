/*
 * Turns grid rows into tab-separated text for pasting into a spreadsheet: each cell is quoted only
 * when needed, each row becomes one line, and grid row 0 gives the header line.
 */
#include "dataview/GridCopy.h"

#include "grid/StringGridModel.h"

#include <QStringList>

#include <algorithm>

namespace dataview {

// A cell holding a tab, line break or quote is wrapped in quotes with inner quotes doubled, so a"b
// becomes "a""b"; other text passes unchanged.
QString spreadsheetCell(const QString &text)
{
    const bool needsQuotes = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('"');
    });
    if (!needsQuotes)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

namespace {

QString lineOf(const StringGridModel &grid, int row)
{
    QStringList cells;
    cells.reserve(grid.gridColCount());
    for (int col = 0; col < grid.gridColCount(); ++col)
        cells << spreadsheetCell(grid.cell(col, row));
    return cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
}

} // namespace

// Rows are sorted and duplicates dropped, so lines follow grid order however they were picked; row
// 0 and rows past the end are skipped.
QString copyRowsText(const StringGridModel &grid, QList<int> gridRows, bool withHeaders)
{
    std::sort(gridRows.begin(), gridRows.end());
    gridRows.erase(std::unique(gridRows.begin(), gridRows.end()), gridRows.end());
    QString text;
    if (withHeaders)
        text += lineOf(grid, 0);
    for (int row : gridRows) {
        if (row >= 1 && row < grid.gridRowCount())
            text += lineOf(grid, row);
    }
    return text;
}

} // namespace dataview
