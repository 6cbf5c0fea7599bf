/*
 * Exercises the data-view widgets through Qt Test: a string grid whose row 0 is drawn as the
 * horizontal header, so grid row r is view row r - 1, together with its model, find bar, labelled
 * edit, date picker, status lamp and column-width files. Each private slot is one test, and a slot
 * named X_data supplies the table rows that X reads with QFETCH. The free helpers fill a grid the
 * way a loading cycle does, find a cell's on-screen centre across the one-row offset, and build
 * UTF-16 input that starts with a byte-order mark. Model tests attach QAbstractItemModelTester and
 * QSignalSpy, so each change is checked for consistent signals as well as for the text it stores.
 */
#include "dataview/widgets/ColumnWidthFile.h"
#include "dataview/widgets/GridFindBar.h"
#include "grid/StringGridModel.h"
#include "dataview/widgets/TDateTimePicker.h"
#include "dataview/widgets/TLabeledEdit.h"
#include "dataview/widgets/TShape.h"
#include "dataview/widgets/TStringGrid.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using dataview::applyWidthFile;

namespace {

// A grid on screen with headers and `records` records, the way the loading cycle leaves it.
void fill(TStringGrid &grid, const QStringList &headers, int records)
{
    // Columns are set first so that each header write and each record lands inside the grid; a
    // setCell outside the grid is ignored, as cuttingDropsRowsAndGrowingAddsEmptyOnes shows.
    grid.setColCount(int(headers.size()));
    for (int col = 0; col < headers.size(); ++col)
        grid.setCell(col, 0, headers.at(col));
    // The grid grows by one row ahead of each record, and record r goes into row r. A fresh grid
    // has 2 rows, so 3 records take it to 5 rows: the header, rows 1 to 3, and an empty trailing
    // row 4.
    for (int r = 1; r <= records; ++r) {
        grid.setRowCount(grid.rowCount() + 1);
        for (int col = 0; col < grid.colCount(); ++col)
            grid.setCell(col, r, QStringLiteral("r%1c%2").arg(r).arg(col));
    }
}

// Meant for grid rows from 1 on. Grid row 2, column 1 is model index (1, 1), and the centre of its
// visual rect is where a simulated click hits that cell.
QPoint cellCentre(const TStringGrid &grid, int col, int row)
{
    return grid.visualRect(grid.gridModel()->index(row - 1, col)).center();
}

QByteArray utf16(const QString &text, QStringConverter::Encoding encoding)
{
    // WriteBom puts the byte-order mark before the text, in the byte order of the chosen encoding,
    // so the width-file reader has to recognise UTF-16 from that mark.
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

} // namespace

// Qt Test runs the private slots in declaration order, each once per row of its _data slot when it
// has one.
class TestWidgets : public QObject
{
    Q_OBJECT

private slots:
    // string grid
    void freshGridHasHeaderAndOneEmptyRow();
    void modelStaysConsistentWhileGrowingCuttingAndWriting();
    void cuttingDropsRowsAndGrowingAddsEmptyOnes();
    void aThousandRowsArePlacedInOneInsertion();
    void readsOutsideTheGridAreEmpty_data();
    void readsOutsideTheGridAreEmpty();
    void cellsKeepTheirExactText_data();
    void cellsKeepTheirExactText();
    void modelMatchesAPlainStoreUnderRandomEdits();
    void columnWidths();
    void userDragsAColumnWidth();
    void headerRowIsSkyBlueFixedAndNeverSelected();
    void cellsAreReadOnly();
    void rowsAreSelectedWholeAndInRanges();
    void rowHeightStaysFixedWhateverTheFont();
    void hugeCellsPaintQuicklyAndKeepTheirText();
    void changesRepaintOnlyWhatIsOnScreen_data();
    void changesRepaintOnlyWhatIsOnScreen();
    void fittedColumnsShowHeaderAndEveryCellWhole_data();
    void fittedColumnsShowHeaderAndEveryCellWhole();
    void findSteps_data();
    void findSteps();

    // labelled edit
    void labelSitsAboveTheEditAndFollowsIt();
    void labelSharesVisibilityEnabledStateAndLifetime();
    void passwordShowsStars();

    // date picker
    void pickerShowsGermanShortDateWhateverTheLocale();

    // status lamp
    void lampStaysASquareDisc();
    void lampPaintsItsPenColour_data();
    void lampPaintsItsPenColour();

    // column-width files
    void widthFileBytesAreExact();
    void applyWidthFile_data();
    void applyWidthFile();
    void widthFileRoundTripAndMissingFile();
    void unreadableWidthFileRaises();
};

// A new grid holds the header row and one empty data row, and the view's model shows only that
// data row. Every column starts 64 wide.
void TestWidgets::freshGridHasHeaderAndOneEmptyRow()
{
    TStringGrid grid;
    QCOMPARE(grid.rowCount(), 2);
    QCOMPARE(grid.gridModel()->rowCount(), 1); // the view sees only the data row
    QCOMPARE(grid.rowCells(0), QStringList(grid.colCount(), QString()));
    QCOMPARE(grid.rowCells(1), QStringList(grid.colCount(), QString()));
    for (int col = 0; col < grid.colCount(); ++col)
        QCOMPARE(grid.colWidth(col), 64);

    // A row count of 0 is raised to 1, which keeps the header row. A column count of 0 is likewise
    // raised to 1.
    grid.setRowCount(0);
    QCOMPARE(grid.rowCount(), 1); // the header row always remains
    grid.setColCount(0);
    QCOMPARE(grid.colCount(), 1);
}

void TestWidgets::modelStaysConsistentWhileGrowingCuttingAndWriting()
{
    TStringGrid grid;
    // The grid is shown so that the view reacts to each model signal as it would on screen.
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    StringGridModel *model = grid.gridModel();
    // In QtTest mode the tester turns any mismatch between the model's signals and its answers
    // into a test failure.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy headerChanged(model, &QAbstractItemModel::headerDataChanged);
    QSignalSpy reset(model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy layout(model, &QAbstractItemModel::layoutAboutToBeChanged);

    // A write to row 0 is a header change: one headerDataChanged, horizontal, with first and last
    // section 3, and no dataChanged, because row 0 is not a view row.
    grid.setColCount(15);
    grid.setCell(3, 0, QStringLiteral("Vorname"));
    QCOMPARE(headerChanged.count(), 1);
    QCOMPARE(headerChanged.at(0), (QVariantList{QVariant::fromValue(Qt::Horizontal), 3, 3}));
    QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Vorname"));
    QVERIFY(changed.isEmpty()); // the header row is no data row of the view

    // Append like the loading cycle: one more row, then its cells.
    for (int r = 2; r < 60; ++r) {
        inserted.clear();
        changed.clear();
        grid.setRowCount(r + 1);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), r - 1); // view row of grid row r
        QCOMPARE(inserted.at(0).at(2).toInt(), r - 1);
        for (int col = 0; col < 15; ++col)
            grid.setCell(col, r - 1, QStringLiteral("%1/%2").arg(r - 1).arg(col));
        // Each of the 15 writes raises its own single-cell dataChanged; the last one covers column
        // 14 of view row r - 2 and already reads the new text.
        QCOMPARE(changed.count(), 15);
        const auto topLeft = changed.at(14).at(0).value<QModelIndex>();
        QCOMPARE(topLeft.row(), r - 2);
        QCOMPARE(topLeft.column(), 14);
        QCOMPARE(topLeft.data().toString(), QStringLiteral("%1/14").arg(r - 1));
    }
    // 60 rows: the header, 58 filled rows and the trailing row.
    QCOMPARE(grid.rowCount(), 60);

    changed.clear();
    // Clearing grid row 5 raises one dataChanged spanning view row 4, columns 0 to 14, rather than
    // one signal per cell.
    grid.clearRow(5);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), model->index(4, 0));
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), model->index(4, 14));
    QCOMPARE(grid.rowCells(5), QStringList(15, QString()));

    // Cutting from 60 to 2 rows removes view rows 1 to 58 in a single rowsRemoved and leaves view
    // row 0.
    grid.setRowCount(2);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 1);
    QCOMPARE(removed.at(0).at(2).toInt(), 58);
    // Shrinking and growing the columns must not announce a model reset or a layout change.
    grid.setColCount(6);
    grid.setColCount(8);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(layout.count(), 0);
}

void TestWidgets::aThousandRowsArePlacedInOneInsertion()
{
    // placeRows writes a list of rows starting at a grid row. The part that runs past the end
    // grows the grid in one insertion, and an empty last list becomes the new trailing row.
    StringGridModel model;
    model.setGridColCount(3);
    model.setGridRowCount(3); // header, one record, the trailing row
    model.setRowCells(1, {"k1", "a", "b"});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // A view that reads the new rows when told of them finds their cells there.
    QString seenAtInsertion;
    // The slot reads view row last - 1, the last record. With last = 1001 that is grid row 1001,
    // so it finds "k1001" only if the cells are stored before rowsInserted is emitted.
    connect(&model, &QAbstractItemModel::rowsInserted, this,
            [&](const QModelIndex &, int, int last) { seenAtInsertion = model.index(last - 1, 0).data().toString(); });

    // 1000 records, "k2" to "k1001", each with an empty third cell.
    std::vector<QStringList> rows;
    for (int i = 2; i <= 1001; ++i)
        rows.push_back({QStringLiteral("k%1").arg(i), QStringLiteral("x"), QString()});
    rows.push_back({}); // the new trailing row
    // Grid row 2, the old trailing row, is overwritten and reported by one dataChanged on view row
    // 1. Grid rows 3 to 1002 are new and arrive as view rows 2 to 1001 in one rowsInserted, for
    // 1003 rows in all.
    model.placeRows(2, rows);

    QCOMPARE(model.gridRowCount(), 1003);
    QCOMPARE(changed.size(), 1); // the old trailing row
    QCOMPARE(changed[0][0].toModelIndex().row(), 1);
    QCOMPARE(changed[0][1].toModelIndex().row(), 1);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted[0][1].toInt(), 2);
    QCOMPARE(inserted[0][2].toInt(), 1001);
    QCOMPARE(seenAtInsertion, QStringLiteral("k1001"));
    // Row 1, before the placed range, keeps its cells.
    QCOMPARE(model.rowCells(1), (QStringList{"k1", "a", "b"}));
    QCOMPARE(model.rowCells(2), (QStringList{"k2", "x", ""}));
    QCOMPARE(model.rowCells(1001), (QStringList{"k1001", "x", ""}));
    // The empty list becomes a row of three empty cells, padded to the column count.
    QCOMPARE(model.rowCells(1002), (QStringList{"", "", ""}));
}

void TestWidgets::cuttingDropsRowsAndGrowingAddsEmptyOnes()
{
    TStringGrid grid;
    fill(grid, {QStringLiteral("TraegerNr"), QStringLiteral("Name")}, 3);
    QCOMPARE(grid.rowCount(), 5); // header, 3 records, trailing row
    QCOMPARE(grid.rowCells(0), (QStringList{QStringLiteral("TraegerNr"), QStringLiteral("Name")}));
    QCOMPARE(grid.rowCells(3), (QStringList{QStringLiteral("r3c0"), QStringLiteral("r3c1")}));

    // Cutting to 2 rows keeps the header and row 1 with their texts; row 2 becomes the trailing
    // row and reads empty.
    grid.setRowCount(2);
    QCOMPARE(grid.cell(1, 0), QStringLiteral("Name"));
    QCOMPARE(grid.cell(0, 1), QStringLiteral("r1c0")); // row 1 stays; the loading cycle clears it itself
    QCOMPARE(grid.cell(0, 2), QString());
    // Growing back adds rows 2 and 3 as empty rows; the texts cut earlier do not come back.
    grid.setRowCount(4);
    QCOMPARE(grid.rowCells(2), QStringList(2, QString()));
    QCOMPARE(grid.rowCells(3), QStringList(2, QString()));

    // Fewer columns cut the texts; more columns bring empty cells, not old texts back.
    grid.setColCount(1);
    QCOMPARE(grid.rowCells(0), QStringList{QStringLiteral("TraegerNr")});
    grid.setColCount(2);
    QCOMPARE(grid.cell(1, 0), QString());

    // Writes outside the grid change nothing.
    QSignalSpy changed(grid.gridModel(), &QAbstractItemModel::dataChanged);
    // Column 2 of 2 columns, row 4 of 4 rows and column -1 all lie outside the grid. None raises
    // dataChanged, and the grid does not grow.
    grid.setCell(2, 1, QStringLiteral("x"));
    grid.setCell(0, 4, QStringLiteral("x"));
    grid.setCell(-1, 1, QStringLiteral("x"));
    QVERIFY(changed.isEmpty());
    QCOMPARE(grid.colCount(), 2);
    QCOMPARE(grid.rowCount(), 4);
}

void TestWidgets::readsOutsideTheGridAreEmpty_data()
{
    // Each row names a position outside a grid of 2 columns and 3 rows (header, one record,
    // trailing row).
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::newRow("column past the end") << 2 << 1;
    QTest::newRow("row past the end") << 0 << 3;
    QTest::newRow("negative column") << -1 << 0;
    QTest::newRow("negative row") << 0 << -1;
}

void TestWidgets::readsOutsideTheGridAreEmpty()
{
    QFETCH(int, col);
    QFETCH(int, row);
    TStringGrid grid;
    fill(grid, {QStringLiteral("A"), QStringLiteral("B")}, 1);
    // cell answers an empty string for any position outside the grid.
    QCOMPARE(grid.cell(col, row), QString());
    // Only rows outside the range must give an empty list; in the column case row 1 exists, and
    // rowCells returns its real cells.
    if (row < 0 || row >= grid.rowCount())
        QCOMPARE(grid.rowCells(row), QStringList());
}

void TestWidgets::cellsKeepTheirExactText_data()
{
    // Texts that must come back unchanged: ill-formed UTF-16 with lone or reversed surrogates,
    // noncharacters, repeated byte-order marks, an embedded NUL, and texts long in UTF-8 ("ä" ×
    // 200 is 400 bytes, "Kasack weiß " × 6000 is 13 × 6000 = 78000 bytes).
    QTest::addColumn<QString>("text");
    // Builds a one-character string from a code point; points above U+FFFF become a surrogate
    // pair.
    auto ucs4 = [](char32_t c) { return QString::fromUcs4(&c, 1); };
    QTest::newRow("ascii") << QStringLiteral("S004711");
    QTest::newRow("umlauts") << QStringLiteral("Wäscherei Süd, Größe ß");
    QTest::newRow("cjk and emoji") << (QStringLiteral("洗濯 ") + ucs4(U'\U0001F9FA') + ucs4(U'\U0010FFFD'));
    QTest::newRow("noncharacters") << (ucs4(U'\uFFFE') + ucs4(U'\uFFFF') + ucs4(U'\uFDD0'));
    QTest::newRow("leading byte-order marks") << (QString(2, QChar(0xFEFF)) + QStringLiteral("a"));
    // The explicit length of 6 keeps the NUL and the characters after it in the string.
    QTest::newRow("NUL and controls") << QString::fromUtf16(u"a\0b\r\n\t", 6);
    QTest::newRow("lone high surrogate") << QString::fromUtf16(u"x\xD83Dy", 3);
    QTest::newRow("lone low surrogate at end") << QString::fromUtf16(u"Müller\xDE00", 7);
    QTest::newRow("pair reversed") << QString::fromUtf16(u"\xDE00\xD83D", 2);
    QTest::newRow("over 255 bytes") << QStringLiteral("ä").repeated(200);
    QTest::newRow("over 65535 bytes") << QStringLiteral("Kasack weiß ").repeated(6000);
}

void TestWidgets::cellsKeepTheirExactText()
{
    QFETCH(QString, text);
    StringGridModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setGridColCount(4);
    model.setGridRowCount(4);
    const QString umlaut = QStringLiteral("Jürgen");
    // Row 0, the header, and row 2, a data row, get the same writes, so both header and cell
    // storage are checked; rows 1 and 3 are never written and must stay empty.
    for (int row : {0, 2}) {
        // Out of order, between neighbours, overwritten longer and shorter and then emptied.
        model.setCell(3, row, umlaut);
        model.setCell(1, row, text);
        model.setCell(0, row, QStringLiteral("S1"));
        const QStringList expected{QStringLiteral("S1"), text, QString(), umlaut};
        QCOMPARE(model.rowCells(row), expected);
        QCOMPARE(model.cell(1, row), text);
        QCOMPARE(model.cell(1, row).size(), text.size());

        // The same cell is overwritten with a longer text, then column 3 with a shorter one, and
        // finally both are emptied, leaving only column 1.
        model.setCell(0, row, text + text);
        model.setCell(3, row, QStringLiteral("5"));
        QCOMPARE(model.rowCells(row), (QStringList{text + text, text, QString(), QStringLiteral("5")}));
        model.setCell(0, row, QString());
        model.setCell(3, row, QString());
        QCOMPARE(model.rowCells(row), (QStringList{QString(), text, QString(), QString()}));
    }
    // Grid row 0, column 1 answers as horizontal header section 1, and grid row 2, column 1 as
    // model index (1, 1).
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), text);
    QCOMPARE(model.data(model.index(1, 1)).toString(), text);
    QCOMPARE(model.rowCells(1), QStringList(4, QString()));
    QCOMPARE(model.rowCells(3), QStringList(4, QString()));

    // A row that held the text keeps its neighbours' texts when the text leaves it.
    model.setCell(2, 2, umlaut);
    model.setCell(1, 2, QStringLiteral("x"));
    QCOMPARE(model.rowCells(2), (QStringList{QString(), QStringLiteral("x"), umlaut, QString()}));
}

// Random writes, clears, cuts and growths against a plain list of strings per row.
void TestWidgets::modelMatchesAPlainStoreUnderRandomEdits()
{
    StringGridModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The reference begins at 2 rows of 5 empty cells, and the first shape comparison requires a
    // fresh model to have that shape.
    std::vector<QStringList> plain(2, QStringList(5));
    const QStringList texts{QString(),
                            QStringLiteral("7"),
                            QStringLiteral("Müller-Lüdenscheidt"),
                            QStringLiteral("漢字"),
                            QString::fromUtf16(u"\xD83D\xDE00!", 3),
                            QString::fromUtf16(u"\xD83D", 1),
                            QString(QChar(0xFEFF)),
                            QStringLiteral("long ").repeated(60)};
    // The fixed seed 12 makes the sequence of edits, and any failure it leads to, the same on
    // every run.
    QRandomGenerator random(12);
    auto pick = [&](int bound) { return int(random.bounded(bound)); };
    for (int step = 0; step < 4000; ++step) {
        const int rows = int(plain.size());
        const int cols = int(plain.front().size());
        // A pick from 0 to 104 chooses the edit: 0–74 writes one cell, 75–82 clears a row, 83–94
        // changes the row count, 95–99 the column count, and 100–104 writes a whole row.
        const int action = pick(105);
        if (action >= 100) {
            // The row may be one past the end, where setRowCells must change nothing, so the
            // reference only changes for row < rows. The list holds 0 to cols + 2 texts and is cut
            // or padded with empties to cols; with 5 columns, 2 texts give those 2 texts and 3
            // empty cells.
            const int row = pick(rows + 1);
            QStringList cells;
            for (int i = pick(cols + 3); i > 0; --i)
                cells << texts.at(pick(int(texts.size())));
            model.setRowCells(row, cells);
            if (row < rows) {
                QStringList expected = cells.mid(0, cols);
                expected.resize(cols);
                plain[size_t(row)] = expected;
            }
        } else if (action < 75) {
            // The column runs from 0 to cols and, one time in 20, is shifted down by 1 so it can
            // reach -1; the row can be one past the end. Such writes must be ignored.
            const int col = pick(cols + 1) - (pick(20) == 0 ? 1 : 0);
            const int row = pick(rows + 1);
            // One write in three adds the step number, so the text differs from any earlier one.
            const QString text = texts.at(pick(int(texts.size()))) + (pick(3) == 0 ? QString::number(step) : QString());
            model.setCell(col, row, text);
            if (col >= 0 && col < cols && row < rows)
                plain[size_t(row)][col] = text;
        } else if (action < 83) {
            const int row = pick(rows);
            model.clearRow(row);
            plain[size_t(row)] = QStringList(cols);
        } else if (action < 95) {
            // The new row count lies between rows - 5 and rows + 3 and is never below 1; rows
            // added to the reference are empty.
            const int count = std::max(1, rows + pick(9) - 5);
            model.setGridRowCount(count);
            plain.resize(size_t(count), QStringList(cols));
        } else {
            // The new column count lies between cols - 2 and cols + 2 and is never below 1.
            // Resizing each reference row cuts cells, and later growth brings them back empty.
            const int count = std::max(1, cols + pick(5) - 2);
            model.setGridColCount(count);
            for (QStringList &cells : plain)
                cells.resize(count);
        }
        QCOMPARE(model.gridRowCount(), int(plain.size()));
        QCOMPARE(model.gridColCount(), int(plain.front().size()));
        // All rows are compared every 50 steps and after each clear, resize or whole-row write. A
        // single-cell write is checked only by shape until the next full comparison.
        if (step % 50 == 0 || action >= 75) {
            for (int row = 0; row < int(plain.size()); ++row)
                QCOMPARE(model.rowCells(row), plain[size_t(row)]);
        }
    }
}

void TestWidgets::columnWidths()
{
    TStringGrid grid;
    grid.setColCount(3);
    // Widths below 0 become 0 and widths above maxColWidth become maxColWidth.
    grid.setColWidth(0, 120);
    grid.setColWidth(1, 0);
    grid.setColWidth(2, -5);
    QCOMPARE(grid.colWidths(), (QList<int>{120, 0, 0}));
    // A width of 0 keeps the section shown; it is not hidden.
    QVERIFY(!grid.horizontalHeader()->isSectionHidden(1)); // a zero width is a width, not a hidden column
    grid.setColWidth(1, 30);
    grid.setColWidth(2, 1000000);
    QCOMPARE(grid.colWidths(), (QList<int>{120, 30, TStringGrid::maxColWidth()}));

    // Columns added later start at 64. Reading a column outside the grid gives 0, and setting one
    // changes nothing.
    grid.setColCount(5);
    QCOMPARE(grid.colWidth(3), 64);
    QCOMPARE(grid.colWidth(4), 64);
    QCOMPARE(grid.colWidth(5), 0);
    QCOMPARE(grid.colWidth(-1), 0);
    grid.setColWidth(7, 10); // no such column: nothing to set
    QCOMPARE(grid.colWidths(), (QList<int>{120, 30, TStringGrid::maxColWidth(), 64, 64}));
}

void TestWidgets::userDragsAColumnWidth()
{
    TStringGrid grid;
    grid.resize(600, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QHeaderView *header = grid.horizontalHeader();
    // border is the last pixel of section 0 in header viewport coordinates, where the resize
    // handle sits. Dragging it 40 pixels to the right turns 64 into 104.
    const int border = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
    QWidget *area = header->viewport();
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(border, 12));
    QTest::mouseMove(area, QPoint(border + 40, 12));
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(border + 40, 12));
    QCOMPARE(grid.colWidth(0), 104);
    QCOMPARE(grid.colWidth(1), 64);

    // Dragging a section's middle does not move the column.
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(130, 12));
    QTest::mouseMove(area, QPoint(400, 12));
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(400, 12));
    QCOMPARE(header->visualIndex(1), 1);
}

void TestWidgets::headerRowIsSkyBlueFixedAndNeverSelected()
{
    TStringGrid grid;
    grid.resize(400, 200);
    fill(grid, {QStringLiteral("Nr"), QStringLiteral("Größe"), QStringLiteral("C")}, 50);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QHeaderView *header = grid.horizontalHeader();
    // The header is 24 pixels high, and the viewport starts exactly 24 pixels below the header's
    // top.
    QCOMPARE(header->height(), 24);
    QCOMPARE(grid.viewport()->mapTo(&grid, QPoint(0, 0)).y() - header->mapTo(&grid, QPoint(0, 0)).y(), 24);

    // Scrolled to the end, the header still shows row 0 on sky blue; the viewport shows no header text.
    grid.scrollToBottom();
    QCoreApplication::processEvents();
    QVERIFY(grid.rowAt(0) > 0);
    const QImage image = grid.grab().toImage();
    const QPoint headerSpot = header->mapTo(&grid, QPoint(58, 12));
    QCOMPARE(image.pixelColor(headerSpot), TStringGrid::headerColor());
    const QPoint cellSpot = grid.viewport()->mapTo(&grid, QPoint(58, 12));
    QVERIFY(image.pixelColor(cellSpot) != TStringGrid::headerColor());
    // The header's grid lines are the table's, and the ground right of the last column is the rows' ground.
    const int lineX = header->sectionSize(0) - 1;
    QCOMPARE(image.pixelColor(header->mapTo(&grid, QPoint(lineX, 12))),
             image.pixelColor(grid.viewport()->mapTo(&grid, QPoint(lineX, 12))));
    // 20 pixels past the end of column 2 the header paints the palette's Base colour, the same
    // ground as the rows.
    const int past = header->sectionViewportPosition(2) + header->sectionSize(2) + 20;
    QCOMPARE(image.pixelColor(header->mapTo(&grid, QPoint(past, 12))), grid.palette().color(QPalette::Base));
    QCOMPARE(grid.gridModel()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Größe"));

    // A click into the header selects nothing, neither a column nor row 0.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(30, 12));
    QVERIFY(!grid.selectionModel()->hasSelection());
}

void TestWidgets::cellsAreReadOnly()
{
    TStringGrid grid;
    fill(grid, {QStringLiteral("A"), QStringLiteral("B")}, 2);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // View row 0, column 1 is grid row 1, column 1; its flags lack ItemIsEditable.
    const QModelIndex index = grid.gridModel()->index(0, 1);
    QVERIFY(!(grid.gridModel()->flags(index) & Qt::ItemIsEditable));

    // Double-click, F2 and typing are the usual ways to open an editor; none may create a
    // QLineEdit in the viewport or change the cell.
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cellCentre(grid, 1, 1));
    grid.setCurrentIndex(index);
    QTest::keyClick(grid.viewport(), Qt::Key_F2);
    QTest::keyClicks(grid.viewport(), QStringLiteral("zz"));
    QVERIFY(!grid.viewport()->findChild<QLineEdit *>());
    QCOMPARE(grid.cell(1, 1), QStringLiteral("r1c1"));
}

void TestWidgets::rowsAreSelectedWholeAndInRanges()
{
    TStringGrid grid;
    grid.resize(500, 400);
    fill(grid, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, 6);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QItemSelectionModel *selection = grid.selectionModel();
    // Turns the selected view rows back into grid rows by adding 1, and sorts them so the
    // comparison does not depend on the selection model's order.
    auto selectedRows = [&] {
        QList<int> rows;
        for (const QModelIndex &index : selection->selectedRows())
            rows << index.row() + 1; // grid rows
        std::sort(rows.begin(), rows.end());
        return rows;
    };

    // A plain click selects the whole of row 2, three indexes for three columns. Shift extends it
    // to rows 2–4 as a range, Ctrl adds row 6, and a plain click on row 1 replaces all of it.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cellCentre(grid, 1, 2));
    QCOMPARE(selectedRows(), QList<int>{2});
    QCOMPARE(selection->selectedIndexes().size(), 3); // every column of the row

    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ShiftModifier, cellCentre(grid, 0, 4));
    QCOMPARE(selectedRows(), (QList<int>{2, 3, 4}));

    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ControlModifier, cellCentre(grid, 2, 6));
    QCOMPARE(selectedRows(), (QList<int>{2, 3, 4, 6}));

    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cellCentre(grid, 2, 1));
    QCOMPARE(selectedRows(), QList<int>{1});
}

void TestWidgets::rowHeightStaysFixedWhateverTheFont()
{
    TStringGrid grid;
    fill(grid, {QStringLiteral("A")}, 3);
    // The font is set before showing, then again at a larger size; the header takes the grid's
    // font but, like every row, stays 24 pixels high.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    grid.setFont(font);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QCOMPARE(grid.horizontalHeader()->font().pixelSize(), 16);
    QCOMPARE(grid.horizontalHeader()->height(), 24);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(grid.rowHeight(row), 24);

    font.setPixelSize(30);
    grid.setFont(font);
    QCoreApplication::processEvents();
    QCOMPARE(grid.rowHeight(1), 24);
    QCOMPARE(grid.horizontalHeader()->height(), 24);

    // Rows cannot be resized by the user.
    QCOMPARE(grid.verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
}

void TestWidgets::labelSitsAboveTheEditAndFollowsIt()
{
    QWidget sheet;
    sheet.resize(400, 200);
    // The label is created as a child of the edit's parent, a sibling of the edit.
    TLabeledEdit edit(QStringLiteral("TraegerNr"), &sheet);
    edit.setGeometry(8, 60, 98, 27);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));

    QLabel *label = edit.label();
    QCOMPARE(label->parentWidget(), &sheet);
    QCOMPARE(label->text(), QStringLiteral("TraegerNr"));
    const int h = label->height();
    QVERIFY(h > 0);
    // The label sits at the edit's x with its bottom 3 pixels above the edit's top: with the edit
    // at y 60 and label height h, the label's y is 60 - h - 3.
    QCOMPARE(label->pos(), QPoint(8, 60 - h - 3));
    QVERIFY(label->isVisible());

    // Moving the edit moves the label with it, keeping the same 3-pixel gap.
    edit.setGeometry(112, 90, 98, 27);
    QCOMPARE(label->pos(), QPoint(112, 90 - h - 3));

    // A new caption widens the label to at least the text's horizontal advance.
    edit.setLabelCaption(QStringLiteral("Ein längerer Titel"));
    QCOMPARE(edit.labelCaption(), QStringLiteral("Ein längerer Titel"));
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(edit.labelCaption()));

    // A font change on the parent reaches the label; it grows taller and is placed again above the
    // edit without any new geometry call on the edit.
    QFont big = sheet.font();
    big.setPixelSize(30);
    sheet.setFont(big);
    QVERIFY(label->height() > h);
    QCOMPARE(label->pos(), QPoint(112, 90 - label->height() - 3));
}

void TestWidgets::labelSharesVisibilityEnabledStateAndLifetime()
{
    QWidget sheet;
    auto *hidden = new TLabeledEdit(QStringLiteral("ArtNr"), &sheet);
    hidden->setVisible(false);
    auto *counter = new TLabeledEdit(QStringLiteral("Datensätze"), &sheet);
    counter->setEnabled(false);
    counter->setFlat(true);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));

    // Hidden before the sheet is shown, the label stays hidden; later show and hide calls on the
    // edit carry over to it.
    QVERIFY(!hidden->label()->isVisible());
    hidden->show();
    QVERIFY(hidden->label()->isVisible());
    hidden->hide();
    QVERIFY(!hidden->label()->isVisible());

    // Disabling the edit greys its label too. setFlat removes the frame, and the disabled edit
    // ignores typed keys.
    QVERIFY(!counter->label()->isEnabled());
    QVERIFY(!counter->hasFrame());
    counter->setText(QStringLiteral("0 / 12"));
    QTest::keyClicks(counter, QStringLiteral("99"));
    QCOMPARE(counter->text(), QStringLiteral("0 / 12"));
    counter->setEnabled(true);
    QVERIFY(counter->label()->isEnabled());

    // The label moves with the edit to another parent and dies with it.
    QWidget other;
    // Reparenting the edit takes the label to the new parent, where both become visible when it is
    // shown.
    counter->setParent(&other);
    QCOMPARE(counter->label()->parentWidget(), &other);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QVERIFY(counter->isVisible());
    QVERIFY(counter->label()->isVisible());
    // QPointer turns null when the label is deleted, which shows that deleting the edit also
    // deletes its label.
    QPointer<QLabel> label = counter->label();
    delete counter;
    QVERIFY(label.isNull());
}

void TestWidgets::passwordShowsStars()
{
    TLabeledEdit edit(QStringLiteral("Passwort"), nullptr);
    // Stars mask only displayText; text keeps what was typed, and turning stars off shows it
    // again.
    edit.setPasswordStars(true);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QVERIFY(!edit.label()->isVisible()); // no parent, no place for the label
    QTest::keyClicks(&edit, QStringLiteral("geh3im"));
    QCOMPARE(edit.text(), QStringLiteral("geh3im"));
    QCOMPARE(edit.displayText(), QStringLiteral("******"));
    edit.setPasswordStars(false);
    QCOMPARE(edit.displayText(), QStringLiteral("geh3im"));
}

void TestWidgets::pickerShowsGermanShortDateWhateverTheLocale()
{
    const QLocale previous;
    // US English is the default only while the picker is built and is restored right after, so the
    // day.month.year output proves the picker's format does not come from the locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TDateTimePicker picker;
    QLocale::setDefault(previous);
    QVERIFY(picker.calendarPopup());

    picker.setDate(QDate(2000, 1, 1));
    QCOMPARE(picker.text(), QStringLiteral("01.01.2000"));
    QCOMPARE(picker.dateText(), QStringLiteral("01.01.2000"));

    // The time part is dropped; date and dateText show only the day.
    picker.setDateTime(QDateTime(QDate(2023, 5, 7), QTime(23, 45, 10)));
    QCOMPARE(picker.date(), QDate(2023, 5, 7));
    QCOMPARE(picker.dateText(), QStringLiteral("07.05.2023"));

    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    // Typing "24" into the day section and "2021" into the year section leaves the month at 05,
    // giving 24.05.2021.
    picker.setSelectedSection(QDateTimeEdit::DaySection);
    QTest::keyClicks(&picker, QStringLiteral("24"));
    picker.setSelectedSection(QDateTimeEdit::YearSection);
    QTest::keyClicks(&picker, QStringLiteral("2021"));
    QCOMPARE(picker.date(), QDate(2021, 5, 24));
    QCOMPARE(picker.text(), QStringLiteral("24.05.2021"));
}

void TestWidgets::lampStaysASquareDisc()
{
    QWidget sheet;
    sheet.resize(900, 200);
    TShape lamp(&sheet);
    // A new lamp's pen colour is RGB (128, 0, 0).
    QCOMPARE(lamp.penColor(), QColor(128, 0, 0));
    lamp.setGeometry(719, 0, 55, 40);
    // makeSquareDisc makes the height equal to the width (55 × 40 becomes 55 × 55), sets the pen
    // width to that width and keeps the position.
    lamp.makeSquareDisc();
    QCOMPARE(lamp.size(), QSize(55, 55));
    QCOMPARE(lamp.penWidth(), 55);
    QCOMPARE(lamp.pos(), QPoint(719, 0));

    // Whatever size it is given later (scaling), height and pen follow the width:
    // at once while shown, at the show when it was hidden.
    lamp.resize(70, 30);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QCOMPARE(lamp.size(), QSize(70, 70));
    QCOMPARE(lamp.penWidth(), 70);
    lamp.resize(40, 90);
    QCOMPARE(lamp.size(), QSize(40, 40));
    QCOMPARE(lamp.penWidth(), 40);
    lamp.makeSquareDisc(); // again, as each new load does
    QCOMPARE(lamp.size(), QSize(40, 40));
}

void TestWidgets::lampPaintsItsPenColour_data()
{
    QTest::addColumn<QColor>("color");
    QTest::newRow("maroon") << QColor(128, 0, 0);
    QTest::newRow("red") << QColor(255, 0, 0);
    QTest::newRow("yellow") << QColor(255, 255, 0);
    QTest::newRow("lime") << QColor(0, 255, 0);
}

void TestWidgets::lampPaintsItsPenColour()
{
    QFETCH(QColor, color);
    TShape lamp;
    lamp.resize(55, 55);
    lamp.makeSquareDisc();
    lamp.setPenColor(color);
    QImage image = lamp.grab().toImage();
    // A pen as wide as the lamp fills the disc: the centre (27, 27) and (27, 3) near the top carry
    // the pen colour, while corner (1, 1) lies outside the circle.
    QCOMPARE(image.pixelColor(27, 27), color);
    QCOMPARE(image.pixelColor(27, 3), color); // near the top edge, still the disc
    QVERIFY(image.pixelColor(1, 1) != color); // the corner lies outside the circle

    // A thin pen only draws the ring; the middle stays white.
    TShape ring;
    ring.resize(55, 55);
    // A 4-pixel pen draws only the ring, so the centre stays white and (27, 2), on the ring, takes
    // the colour.
    ring.setPenWidth(4);
    ring.setPenColor(color);
    image = ring.grab().toImage();
    QCOMPARE(image.pixelColor(27, 27), QColor(Qt::white));
    QCOMPARE(image.pixelColor(27, 2), color);
}

void TestWidgets::widthFileBytesAreExact()
{
    // Each width is written in decimal followed by CR LF; an empty list gives no bytes at all.
    QCOMPARE(dataview::widthFileBytes({64, 120, 7, 0}), QByteArray("64\r\n120\r\n7\r\n0\r\n"));
    QCOMPARE(dataview::widthFileBytes({}), QByteArray());
}

void TestWidgets::applyWidthFile_data()
{
    // Each row gives the file bytes, the widths expected afterwards for a grid set to 10, 20, 30,
    // and the line count the error reports when there are fewer lines than columns.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("widths"); // of a 3-column grid whose widths were 10, 20, 30
    QTest::addColumn<int>("missingLine"); // -1: no error

    const QString text = QStringLiteral("100\r\n200\r\n300\r\n");
    QTest::newRow("CR LF") << QByteArray("100\r\n200\r\n300\r\n") << QList<int>{100, 200, 300} << -1;
    QTest::newRow("LF only") << QByteArray("100\n200\n300\n") << QList<int>{100, 200, 300} << -1;
    QTest::newRow("CR only") << QByteArray("100\r200\r300\r") << QList<int>{100, 200, 300} << -1;
    QTest::newRow("no break at the end") << QByteArray("100\r\n200\r\n300") << QList<int>{100, 200, 300} << -1;
    // LF followed by CR counts as two breaks, so "100\n\r200\r\n" has the lines "100", "" and
    // "200", giving 100, 64, 200.
    QTest::newRow("LF CR is two breaks") << QByteArray("100\n\r200\r\n") << QList<int>{100, 64, 200} << -1;
    QTest::newRow("letters give 64") << QByteArray("100\r\nabc\r\n300\r\n") << QList<int>{100, 64, 300} << -1;
    QTest::newRow("empty line gives 64") << QByteArray("100\r\n\r\n300\r\n") << QList<int>{100, 64, 300} << -1;
    QTest::newRow("blank after the digits gives 64")
        << QByteArray("100 \r\n200\r\n300\r\n") << QList<int>{64, 200, 300} << -1;
    QTest::newRow("hex is no decimal") << QByteArray("$40\r\n0x40\r\n1e2\r\n") << QList<int>{64, 64, 64} << -1;
    // Leading blanks and a sign are accepted, and -5 comes out as 0, the same lower bound as
    // setColWidth.
    QTest::newRow("blanks before and signs") << QByteArray("  80\r\n+90\r\n-5\r\n") << QList<int>{80, 90, 0} << -1;
    // Values beyond int fall back to 64; 40000 fits in an int but is capped at maxColWidth.
    QTest::newRow("beyond int gives 64") << QByteArray("2147483648\r\n99999999999999999999\r\n40000\r\n")
                                         << QList<int>{64, 64, TStringGrid::maxColWidth()} << -1;
    QTest::newRow("surplus lines ignored") << QByteArray("1\r\n2\r\n3\r\n4\r\nxyz\r\n") << QList<int>{1, 2, 3} << -1;
    QTest::newRow("final empty line is a line") << QByteArray("100\r\n200\r\n\r\n") << QList<int>{100, 200, 64} << -1;
    // Two lines for three columns set the first two widths and keep 30, then report 2; an empty
    // file reports 0 and keeps every width.
    QTest::newRow("fewer lines") << QByteArray("100\r\n200\r\n") << QList<int>{100, 200, 30} << 2;
    QTest::newRow("one line") << QByteArray("100") << QList<int>{100, 20, 30} << 1;
    QTest::newRow("empty file") << QByteArray() << QList<int>{10, 20, 30} << 0;
    QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF"
                                             "100\r\n200\r\n300\r\n")
                               << QList<int>{100, 200, 300} << -1;
    // The same lines in UTF-16 with a byte-order mark read as the plain bytes do, in either byte
    // order.
    QTest::newRow("UTF-16 LE BOM") << utf16(text, QStringConverter::Utf16LE) << QList<int>{100, 200, 300} << -1;
    QTest::newRow("UTF-16 BE BOM") << utf16(text, QStringConverter::Utf16BE) << QList<int>{100, 200, 300} << -1;
    QTest::newRow("UTF-16 LE BOM, LF only, fewer lines")
        << utf16(QStringLiteral("100\n200\n"), QStringConverter::Utf16LE) << QList<int>{100, 200, 30} << 2;
}

void TestWidgets::applyWidthFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, widths);
    QFETCH(int, missingLine);
    TStringGrid grid;
    grid.setColCount(3);
    for (int col = 0; col < 3; ++col)
        grid.setColWidth(col, 10 * (col + 1));

    QString error;
    try {
        // EListError carries the count of lines found; widths read before the error stay applied.
        dataview::applyWidthFile(grid, bytes);
    } catch (const EListError &e) {
        error = e.message();
    }
    QCOMPARE(grid.colWidths(), widths);
    // The expected message is the German list-index error with the line count in brackets.
    QCOMPARE(error, missingLine < 0 ? QString()
                                    : QStringLiteral("Listenindex überschreitet das Maximum (%1)").arg(missingLine));
}

void TestWidgets::widthFileRoundTripAndMissingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("PlivoraBewohner.Col"));

    TStringGrid fresh;
    fresh.setColCount(6);
    // Without a file, loadWidthFile returns false and every width stays 64.
    QVERIFY(!dataview::loadWidthFile(fresh, path));
    QCOMPARE(fresh.colWidths(), QList<int>(6, 64));

    TStringGrid dragged;
    dragged.setColCount(6);
    const QList<int> widths{64, 120, 33, 0, 250, 64};
    for (int col = 0; col < 6; ++col)
        dragged.setColWidth(col, widths.at(col));
    // Saving writes each column's width with CR LF, in column order, including the 0.
    dataview::saveWidthFile(dragged, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("64\r\n120\r\n33\r\n0\r\n250\r\n64\r\n"));

    QVERIFY(dataview::loadWidthFile(fresh, path));
    QCOMPARE(fresh.colWidths(), widths);

    // The laundry grid has more columns than the wearer file has lines.
    TStringGrid wider;
    wider.setColCount(15);
    // A 15-column grid against a 6-line file takes the first 6 widths, keeps 64 for the rest and
    // throws EListError.
    QVERIFY_THROWS_EXCEPTION(EListError, dataview::loadWidthFile(wider, path));
    QCOMPARE(wider.colWidths().mid(0, 6), widths);
    QCOMPARE(wider.colWidth(6), 64);
}

void TestWidgets::unreadableWidthFileRaises()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("PlivoraWaesche.Col"));
    TStringGrid grid;
    dataview::saveWidthFile(grid, path);
    // The file exists, but its owner may only write it, so opening it for reading fails for an
    // ordinary user.
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    if (::geteuid() == 0) {
        // Permissions do not bind root; this write-only kernel file does.
        path = QStringLiteral("/proc/sys/vm/compact_memory");
        if (!QFileInfo::exists(path) || QFile(path).open(QIODevice::ReadOnly))
            QSKIP("no file here that root cannot read");
    }
    try {
        dataview::loadWidthFile(grid, path);
        QFAIL("no error for an unreadable file");
    } catch (const EFOpenError &e) {
        // The message starts with the quoted path and the German "cannot be opened" text; the rest
        // is not compared.
        QVERIFY2(e.message().startsWith(QStringLiteral("Datei \"%1\" kann nicht geöffnet werden. ").arg(path)),
                 qPrintable(e.message()));
    }
    // A failed load leaves the grid's 5 default columns at 64.
    QCOMPARE(grid.colWidths(), QList<int>(5, 64));
}

// A reply may bring cells of a megabyte. The grid paints only what a column
// can show, so the window stays usable; reading, copying and the rows handed
// to export and printing still get the whole text.
void TestWidgets::hugeCellsPaintQuicklyAndKeepTheirText()
{
    QString huge;
    // 1 << 20 is 1,048,576 UTF-16 units per cell; 16 such cells fill rows 1 to 4 of a 6-row grid.
    huge.reserve(1 << 20);
    while (huge.size() < (1 << 20))
        huge += QStringLiteral("Wäsche Kasack ");
    TStringGrid grid;
    grid.setColCount(4);
    grid.setRowCount(6);
    for (int row = 1; row < 5; ++row)
        for (int col = 0; col < 4; ++col)
            grid.setCell(col, row, huge);
    grid.resize(800, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 3; ++i)
        grid.grab();
    // Three full grabs of the grid must take less than 1500 ms in total.
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QStringLiteral("%1 ms for three paints").arg(clock.elapsed())));

    QCOMPARE(grid.cell(2, 3), huge);
    QCOMPARE(grid.gridModel()->data(grid.gridModel()->index(3, 2)).toString(), huge);
    grid.selectRow(3);
    // View row 3 is copied as whole cells joined by a tab, so copying is not cut to what a column
    // shows.
    QVERIFY(grid.selectionText(false).startsWith(huge + QLatin1Char('\t') + huge));
}

// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    // The widget must outlive the counter's use; each Paint event that reaches the filter adds
    // one.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        // Returning false passes every event on, so the widget paints as it would without the
        // filter.
        return false;
    }
};

// What the window shows now (the offscreen screen reads it from the backing
// store) against what painting the grid afresh gives.
void compareShownWithFreshPaint(TStringGrid &grid)
{
    // grabWindow returns what the backing store holds, and grab() renders the grid afresh. Both
    // are converted to RGB32 so only pixels are compared; any region left stale after a model
    // change makes them differ.
    const QImage shown = grid.screen()->grabWindow(grid.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = grid.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), fresh.size());
    QVERIFY2(shown == fresh, "the window shows something else than the grid's rows");
}

void TestWidgets::changesRepaintOnlyWhatIsOnScreen_data()
{
    // A window 8 rows high shows only a few rows, and each row places records either in view or
    // out of it and states whether the viewport must repaint.
    QTest::addColumn<int>("recordsBefore");
    QTest::addColumn<int>("firstRow"); // grid row of placeRows
    QTest::addColumn<int>("newRecords");
    QTest::addColumn<bool>("scrolledToEnd");
    QTest::addColumn<bool>("repaints");

    QTest::newRow("reply below the rows on screen") << 60 << 61 << 1000 << false << false;
    QTest::newRow("reply into the empty rows on screen") << 3 << 4 << 1000 << false << true;
    QTest::newRow("reply whose first row is the last one on screen") << 6 << 7 << 1000 << false << true;
    QTest::newRow("reply into a grid scrolled to its end") << 60 << 61 << 1000 << true << true;
    QTest::newRow("rows out of sight rewritten") << 60 << 40 << 5 << false << false;
    QTest::newRow("rows on screen rewritten") << 60 << 2 << 5 << false << true;
}

void TestWidgets::changesRepaintOnlyWhatIsOnScreen()
{
    QFETCH(int, recordsBefore);
    QFETCH(int, firstRow);
    QFETCH(int, newRecords);
    QFETCH(bool, scrolledToEnd);
    QFETCH(bool, repaints);

    TStringGrid grid;
    fill(grid, {"ID", "Name", "Ort"}, recordsBefore);
    grid.resize(300, 8 * TStringGrid::defaultRowHeight());
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    if (scrolledToEnd)
        grid.scrollToBottom();
    // The wait lets pending paints settle, and the counter is installed only afterwards, so it
    // sees just the paints caused by placeRows.
    QTest::qWait(50);
    const int scrollMaximum = grid.verticalScrollBar()->maximum();

    PaintCounter counter(grid.viewport());
    std::vector<QStringList> rows;
    for (int r = 0; r < newRecords; ++r)
        rows.push_back({QStringLiteral("n%1").arg(r), QStringLiteral("Müller"), QStringLiteral("Wäscherei")});
    // end is the grid row after the last placed record. When it reaches the row count, an empty
    // trailing row is appended: 60 records make 62 rows, and 61 + 1000 = 1061 needs it, while 40 +
    // 5 = 45 does not.
    const int end = firstRow + newRecords;
    if (end >= grid.rowCount())
        rows.push_back({}); // the new trailing row
    grid.gridModel()->placeRows(firstRow, rows);
    QTest::qWait(100);

    QCOMPARE(counter.paints > 0, repaints);
    compareShownWithFreshPaint(grid);
    // Rows that reach the trailing row grow the grid, so the scroll range must lengthen.
    if (end >= grid.rowCount() - 1)
        QVERIFY(grid.verticalScrollBar()->maximum() > scrollMaximum);
    // Scrolled to the end, the window shows the rows placed last.
    grid.scrollToBottom();
    QTest::qWait(100);
    compareShownWithFreshPaint(grid);
    // The last record placed sits in row end - 1; for a reply at 61 that is row 1060, holding
    // "n999".
    QCOMPARE(grid.cell(0, end - 1), QStringLiteral("n%1").arg(newRecords - 1));
}

void TestWidgets::fittedColumnsShowHeaderAndEveryCellWhole_data()
{
    QTest::addColumn<QString>("header");
    // widest is an index into cells, or -1 when the header sets the width; rows puts that many
    // rows of "1" before the cells, 1500 in one case, so the measured cell lies past the first
    // thousand rows.
    QTest::addColumn<QStringList>("cells"); // rows 1 on, the trailing empty row after them
    QTest::addColumn<int>("widest"); // the cell that sets the width; -1: the header
    QTest::addColumn<int>("rows"); // rows of "1" placed before the cells

    QTest::newRow("header wider than the cells") << "Zimmernummer" << QStringList{"0.12", "3.40"} << -1 << 0;
    QTest::newRow("identifier and living area")
        << "WB" << QStringList{"S000001", "Wohnbereich Mühlenbach", "Haus Ährenfeld 1. OG"} << 1 << 0;
    QTest::newRow("date and batch") << "Eingang" << QStringList{"29.02.2024", "240229-3", ""} << 0 << 0;
    QTest::newRow("a cell beyond the first thousand rows") << "Name" << QStringList{"Müller-Lüdenscheidt"} << 0 << 1500;
    QTest::newRow("empty column: the header alone") << "LieferAdrID" << QStringList{"", ""} << -1 << 0;
}

// "Spaltenbreiten anpassen" makes every column as wide as its header or its
// widest loaded cell needs, the cell measured as the view lays it out.
void TestWidgets::fittedColumnsShowHeaderAndEveryCellWhole()
{
    QFETCH(QString, header);
    QFETCH(QStringList, cells);
    QFETCH(int, widest);
    QFETCH(int, rows);

    TStringGrid grid;
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    // The grid and its header get the same 16-pixel font, so header and cells are measured alike.
    grid.setFont(font);
    grid.horizontalHeader()->setFont(font);
    grid.setColCount(2);
    grid.setCell(0, 0, header);
    grid.setCell(1, 0, QStringLiteral("X"));
    // The row count covers the header, the rows of "1", the cells and a trailing row; with no rows
    // of "1" and 2 cells that is 4 rows.
    grid.setRowCount(rows + int(cells.size()) + 2);
    for (int row = 1; row <= rows; ++row)
        grid.setCell(0, row, QStringLiteral("1"));
    for (int i = 0; i < cells.size(); ++i)
        grid.setCell(0, rows + 1 + i, cells[i]);
    // The texts are kept so that fitting can be shown to change widths only.
    const QList<QStringList> before = [&] {
        QList<QStringList> all;
        for (int row = 0; row < grid.rowCount(); ++row)
            all << grid.rowCells(row);
        return all;
    }();

    QVERIFY(grid.contextMenu()->actions().contains(grid.fitColumnsAction()));
    QCOMPARE(grid.fitColumnsAction()->text(), QStringLiteral("Spaltenbreiten anpassen"));
    grid.fitColumnsAction()->trigger();

    const int headerNeeds = QFontMetrics(grid.horizontalHeader()->font()).horizontalAdvance(header);
    if (widest < 0) {
        // A column fitted to its header is 2 to 6 pixels wider than the header text.
        QVERIFY2(grid.colWidth(0) >= headerNeeds + 2 && grid.colWidth(0) <= headerNeeds + 6,
                 qPrintable(QString::number(grid.colWidth(0))));
    } else {
        // The view's own measure of that cell alone, grid line included.
        struct MeasuredGrid : TStringGrid
        {
            using TStringGrid::sizeHintForColumn;
        } alone;
        alone.setFont(font);
        alone.setColCount(1);
        alone.setCell(0, 1, cells[widest]);
        QCOMPARE(grid.colWidth(0), alone.sizeHintForColumn(0));
        QVERIFY(grid.colWidth(0) > headerNeeds);
    }
    for (int row = 0; row < grid.rowCount(); ++row)
        QCOMPARE(grid.rowCells(row), before[row]);
}

void TestWidgets::findSteps_data()
{
    QTest::addColumn<QString>("text");
    // Matching ignores case, finds parts of a cell in any column, and skips the header row.
    // "müller" hits row 1 ("Müller") and row 4 ("MÜLLER-Lüdenscheidt"), and "SONNENHOF" hits rows
    // 2, 3 and 5.
    QTest::addColumn<QList<int>>("hits"); // grid rows, in order

    QTest::newRow("any case") << "müller" << QList<int>{1, 4};
    QTest::newRow("part of an identifier") << "0004" << QList<int>{4};
    QTest::newRow("in any column") << "SONNENHOF" << QList<int>{2, 3, 5};
    QTest::newRow("a date") << "29.02." << QList<int>{3};
    QTest::newRow("no row holds it") << "Kasack" << QList<int>{};
    QTest::newRow("the header row is no data") << "TraegerNr" << QList<int>{};
}

// Ctrl+F opens the bar; typing makes the first row holding the text current,
// F3 and Shift+F3 step through the rows that hold it, wrapping at the ends;
// the bar counts them; Esc closes it. The grid's cells stay as they were.
void TestWidgets::findSteps()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, hits);

    TStringGrid grid;
    const QList<QStringList> cells{{"TraegerNr", "Name", "Wohnbereich", "Eingang"},
                                   {"S000001", "Müller", "Haus Lindenallee EG", "01.03.2024"},
                                   {"S000002", "Weiß", "Wohnbereich Sonnenhof", ""},
                                   {"S000003", "Schäfer", "Sonnenhof", "29.02.2024"},
                                   {"S000004", "MÜLLER-Lüdenscheidt", "Rosengarten", "02.03.2024"},
                                   {"S000005", "Öztürk", "sonnenhof 2", ""},
                                   {"", "", "", ""}};
    grid.setColCount(4);
    grid.setRowCount(int(cells.size()));
    for (int row = 0; row < cells.size(); ++row)
        for (int col = 0; col < 4; ++col)
            grid.setCell(col, row, cells[row][col]);
    grid.resize(700, 300);
    grid.show();
    // The window has to be active, because the test checks keyboard focus.
    QVERIFY(QTest::qWaitForWindowActive(&grid));
    grid.setFocus();
    const auto currentRow = [&grid] {
        // -1 means no current index.
        return grid.currentIndex().isValid() ? grid.currentIndex().row() + 1 : -1; // view row i is grid row i + 1
    };

    GridFindBar *bar = grid.findBar();
    QVERIFY(!bar->isVisible());
    QTest::keyClick(&grid, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->isVisible());
    QVERIFY(bar->field()->hasFocus());
    bar->field()->insert(text); // as typed; keyClicks knows no umlauts
    const int before = currentRow();
    if (hits.isEmpty()) {
        QTRY_COMPARE(bar->countText(), QStringLiteral("Keine Treffer"));
        QTest::keyClick(bar->field(), Qt::Key_F3);
        QCOMPARE(currentRow(), before);
    } else {
        // Typing alone makes the first hit current, and the count shows its place among all hits.
        QTRY_COMPARE(bar->countText(), QStringLiteral("1 von %1 Treffern").arg(hits.size()));
        QCOMPARE(currentRow(), hits.first());
        QList<int> stepped;
        // Stepping once per hit visits the second hit through the last and then wraps to the
        // first, so {2, 3, 5} gives 3, 5, 2.
        for (int i = 0; i < hits.size(); ++i) {
            QTest::keyClick(bar->field(), Qt::Key_F3);
            stepped << currentRow();
        }
        QCOMPARE(stepped, hits.mid(1) + hits.mid(0, 1)); // the last step wraps to the first
        // From the first hit, Shift+F3 goes back over the start to the last hit, and the count
        // shows it as N of N.
        QTest::keyClick(&grid, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(currentRow(), hits.last()); // back over the start to the last
        QCOMPARE(bar->countText(), QStringLiteral("%1 von %1 Treffern").arg(hits.size()));
        // Each step leaves only the current row selected.
        QCOMPARE(grid.selectionModel()->selectedRows().size(), 1);
    }
    for (int row = 0; row < cells.size(); ++row)
        QCOMPARE(grid.rowCells(row), cells[row]);

    // A row that arrives while the bar is open is counted.
    grid.setRowCount(grid.rowCount() + 1);
    grid.setCell(1, grid.rowCount() - 2, text);
    QTRY_COMPARE(bar->finder().hits().size(), hits.size() + 1);
    // Esc hides the bar and gives keyboard focus back to the grid.
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QVERIFY(grid.hasFocus());
}

// QTEST_MAIN builds the application object and runs every test slot of TestWidgets.
QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
