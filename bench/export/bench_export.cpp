// CSV export of a 100 000 × 15 grid: building the lines and converting them to
// windows-1252 against writing the file, timed side by side.
#include "grid/StringGridModel.h"
#include "output/CsvExport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rows = 100000;
    const int cols = 15;
    const QStringList samples = {
        "S004711", "123",        "Müller-Lüdenscheidt", "Anna Maria", "1110", "Kasack weiß", "Wohnbereich Sonnenhof",
        "17",      "03.05.2019", "12.11.2026",          "15",         "",     "260317",      "L",
        "60"};
    StringGridModel grid;
    grid.setGridColCount(cols);
    // Rows 1 to 100 000 are filled, while row 0 and the last row, index 100 001, stay empty.
    grid.setGridRowCount(rows + 2);
    for (int r = 1; r <= rows; ++r)
        for (int c = 0; c < cols; ++c)
            grid.setCell(c, r, samples[c] + (c == 0 ? QString::number(r) : QString()));

    QTemporaryDir dir;
    // The file lives in the temporary directory and is removed with it when main returns.
    const QString path = dir.filePath(QStringLiteral("Wäsche.csv"));
    // One untimed run first, so neither timed run pays for first-touch allocation alone.
    output::gridCsvBytes(grid);
    QElapsedTimer timer;
    timer.start();
    const QByteArray bytes = output::gridCsvBytes(grid);
    const double buildSeconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    // This run builds the lines again and then writes them, so the time taken to build alone must
    // be subtracted to get the share spent writing.
    output::writeGridCsv(grid, path);
    const double wholeSeconds = timer.nsecsElapsed() / 1e9;

    std::printf("export of %d rows x %d columns (%lld bytes)\n", rows, cols, static_cast<long long>(bytes.size()));
    std::printf("  lines built and converted: %.3f s\n", buildSeconds);
    // For example, 0.5 s × 1e6 / 100 000 rows gives 5.00 µs per row.
    std::printf("  whole export to file:      %.3f s (%.2f us per row)\n", wholeSeconds, wholeSeconds * 1e6 / rows);
    // With 0.50 s in total and 0.40 s for building, writing takes 20 %.
    std::printf("  file writing share:        %.0f %%\n", 100.0 * (wholeSeconds - buildSeconds) / wholeSeconds);
    std::printf("  file size on disk:         %lld bytes\n", static_cast<long long>(QFileInfo(path).size()));
    return 0;
}
