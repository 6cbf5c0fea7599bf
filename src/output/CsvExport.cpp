/*
 * Turns rows of cells into semicolon-separated CSV text and then into ANSI bytes, either from a
 * grid or from ready lists of cells. gridCsvBytes collects each grid row into a list and hands the
 * lists to linesCsvBytes, which joins each list with csvLine and ends it with CR LF. The write
 * functions pass these bytes to platform::writeFile.
 */
#include "output/CsvExport.h"

#include "grid/StringGridModel.h"
#include "platform/AnsiCodePage.h"
#include "platform/FileWriting.h"

namespace output {

namespace {

bool needsQuotes(const QString &cell)
{
    for (const QChar ch : cell) {
        const char16_t c = ch.unicode();
        // Code 0 is outside this range, so a NUL alone leaves a cell unquoted; space, tab, CR and
        // LF force quotes.
        if (c == u'"' || c == u';' || (c >= 1 && c <= 32))
            return true;
    }
    return false;
}

void appendCell(QString &line, const QString &cell)
{
    if (!needsQuotes(cell)) {
        line += cell;
        return;
    }
    line += QLatin1Char('"');
    for (const QChar ch : cell) {
        // Each quote is doubled, so a"b goes out as "a""b".
        if (ch == QLatin1Char('"'))
            line += QLatin1Char('"');
        line += ch;
    }
    line += QLatin1Char('"');
}

} // namespace

QString csvLine(const QStringList &cells)
{
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(';');
        appendCell(line, cells.at(i));
    }
    return line;
}

QByteArray gridCsvBytes(const StringGridModel &grid)
{
    QList<QStringList> lines;
    lines.reserve(grid.gridRowCount());
    for (int row = 0; row < grid.gridRowCount(); ++row) {
        QStringList cells;
        cells.reserve(grid.gridColCount());
        for (int col = 0; col < grid.gridColCount(); ++col)
            cells << grid.cell(col, row);
        lines.append(std::move(cells));
    }
    return linesCsvBytes(lines);
}

QByteArray linesCsvBytes(const QList<QStringList> &lines)
{
    QString text;
    for (const QStringList &cells : lines) {
        text += csvLine(cells);
        text += QLatin1String("\r\n");
    }
    // Characters outside the code page are replaced by toAnsi rather than rejected.
    return platform::toAnsi(text);
}

void writeLinesCsv(const QList<QStringList> &lines, const QString &fileName)
{
    platform::writeFile(fileName, linesCsvBytes(lines));
}

void writeGridCsv(const StringGridModel &grid, const QString &fileName)
{
    platform::writeFile(fileName, gridCsvBytes(grid));
}

} // namespace output
