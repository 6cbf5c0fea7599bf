// The grid's row store without a view: rows that hold empty cells keep every
// cell when a lone surrogate moves the row from UTF-8 to UTF-16 (run it in the
// sanitized build too: an empty cell there once meant a memcpy from null).
#include "grid/StringGridModel.h"

#include <QtTest>

class TestStringGridModel : public QObject
{
    Q_OBJECT

private slots:
    void rowSwitchesToUtf16_data();
    void rowSwitchesToUtf16();
    void wholeRowReadsBackAsWritten_data();
    void wholeRowReadsBackAsWritten();
};

void TestStringGridModel::rowSwitchesToUtf16_data()
{
    QTest::addColumn<QStringList>("before"); // the row's cells, written left to right
    QTest::addColumn<int>("col"); // where the lone surrogate goes

    QTest::newRow("empty cell between texts") << QStringList{"a", "", "b"} << 3;
    QTest::newRow("empty first cell") << QStringList{"", "Jürgen"} << 2;
    QTest::newRow("surrogate into the empty cell") << QStringList{"a", "", "b"} << 1;
    QTest::newRow("surrogate past the stored cells") << QStringList{"x", ""} << 4;
}

void TestStringGridModel::rowSwitchesToUtf16()
{
    QFETCH(QStringList, before);
    QFETCH(int, col);
    StringGridModel model;
    model.setGridColCount(5);
    model.setGridRowCount(3);
    for (int c = 0; c < before.size(); ++c)
        model.setCell(c, 1, before[c]);

    const QString lone = QString::fromUtf16(u"x\xD83Dy", 3);
    model.setCell(col, 1, lone);

    for (int c = 0; c < 5; ++c) {
        const QString expected = c == col ? lone : c < before.size() ? before[c] : QString();
        QCOMPARE(model.cell(c, 1), expected);
    }
    // The rows around it stay untouched.
    for (int c = 0; c < 5; ++c) {
        QCOMPARE(model.cell(c, 0), QString());
        QCOMPARE(model.cell(c, 2), QString());
    }
}

// A row placed whole (as the loader places rows, also made ahead in the grid's
// own form) replaces what the row held and reads back cell for cell; cells past
// the columns are dropped.
void TestStringGridModel::wholeRowReadsBackAsWritten_data()
{
    QTest::addColumn<QStringList>("cells");

    const QString lone = QString::fromUtf16(u"x\xD83Dy", 3);
    QTest::newRow("ascii") << QStringList{"1", "S000001", "Hose+blau"};
    QTest::newRow("umlauts and a pair") << QStringList{"Jürgen", QString::fromUtf16(u"\xD83D\xDE00"), "ß"};
    QTest::newRow("lone surrogate after text") << QStringList{"a", "", lone, "b"};
    QTest::newRow("lone surrogate first") << QStringList{lone, "Öl"};
    QTest::newRow("leading byte-order mark") << QStringList{QString(QChar(0xFEFF)) + "x", "y"};
    QTest::newRow("empty cells only") << QStringList{"", ""};
    QTest::newRow("more cells than columns") << QStringList{"a", "b", "c", "d", "e", "f", "g"};
    QTest::newRow("long text") << QStringList{QString(300, QChar('w')), QString(70000, QChar(0xE4))};
}

void TestStringGridModel::wholeRowReadsBackAsWritten()
{
    QFETCH(QStringList, cells);
    for (const bool madeAhead : {false, true}) {
        StringGridModel model;
        model.setGridColCount(5);
        model.setGridRowCount(3);
        model.setRowCells(1, {"old", "old", "old", "old", "old"});
        model.setRowCells(2, {"", "old"});

        if (madeAhead) {
            const std::vector<QStringView> views(cells.begin(), cells.end());
            std::vector<StringGridModel::EncodedRow> rows;
            rows.push_back(model.encodeRow(views.data(), int(views.size())));
            rows.emplace_back(); // an empty row
            model.placeRows(1, std::move(rows));
        } else {
            model.setRowCells(1, cells);
            model.setRowCells(2, {});
        }

        for (int c = 0; c < 5; ++c) {
            QCOMPARE(model.cell(c, 1), c < cells.size() ? cells[c] : QString());
            QCOMPARE(model.cell(c, 2), QString());
        }
        QCOMPARE(model.gridRowCount(), 3);
    }
}

QTEST_GUILESS_MAIN(TestStringGridModel)
#include "tst_string_grid_model.moc"
