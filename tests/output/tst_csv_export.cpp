/*
 * Checks the grid CSV export byte for byte. Each test fills a StringGridModel through fill, writes
 * it with output::writeGridCsv into a temporary directory and reads the file back through readAll.
 * The data-driven rows pin the format: one line per grid row ending in CR LF, cells joined by
 * semicolons, and quoting for blanks, quotes, semicolons, line breaks and control characters. They
 * also pin a single-byte encoding with fallbacks. Further tests check that a shorter export
 * truncates an existing file, and that creation and write failures raise EFCreateError or
 * EWriteError and leave the grid as it was.
 */
#include "grid/StringGridModel.h"
#include "output/CsvExport.h"
#include "platform/Exception.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using Rows = QList<QStringList>;

class TestCsvExport : public QObject
{
    Q_OBJECT

private slots:
    void exportBytes_data();
    void exportBytes();
    void secondShorterExportReplacesTheFirst();
    void failures_data();
    void failures();

private:
    // Sets the column count before the row count, then clears every row before writing its cells,
    // so a row given fewer values than columns ends in empty cells. On a reused grid, clearing
    // also drops what an earlier fill left, which secondShorterExportReplacesTheFirst relies on.
    // setCell takes the column before the row.
    static void fill(StringGridModel &grid, int columns, const Rows &rows)
    {
        grid.setGridColCount(columns);
        grid.setGridRowCount(int(rows.size()));
        for (int r = 0; r < rows.size(); ++r) {
            grid.clearRow(r);
            for (int c = 0; c < rows[r].size(); ++c)
                grid.setCell(c, r, rows[r][c]);
        }
    }
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        // A file that cannot be opened yields a marker instead of empty bytes, so a failed
        // comparison shows that no file was written rather than an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

void TestCsvExport::exportBytes_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QByteArray>("bytes");

    const QStringList traeger = {"TraegerNr", "Name", "Vorname", "Zimmernummer", "LieferAdrID", "Wohnbereich"};
    // Each grid row becomes one line, empty cells included: a blank row of 6 columns gives 5
    // semicolons, which is the trailing line here.
    QTest::newRow("never loaded: header and trailing row")
        << 6 << Rows{traeger, {}}
        << QByteArray("TraegerNr;Name;Vorname;Zimmernummer;LieferAdrID;Wohnbereich\r\n;;;;;\r\n");
    // Only the first cell is set, so 15 columns give the caption plus 14 separators, and the blank
    // row gives the same 14 on their own.
    QTest::newRow("never loaded wide sheet: 14 semicolons")
        << 15 << Rows{{"WaescheID"}, {}} << QByteArray("WaescheID;;;;;;;;;;;;;;\r\n;;;;;;;;;;;;;;\r\n");
    QTest::newRow("n records give n + 2 lines")
        << 3 << Rows{{"A", "B", "C"}, {"1", "Meier", "Udo"}, {"2", "Schulz", "Eva"}, {}}
        << QByteArray("A;B;C\r\n1;Meier;Udo\r\n2;Schulz;Eva\r\n;;\r\n");
    QTest::newRow("blanks quote, also blanks only")
        << 3 << Rows{{"Anna Maria", "   ", " x"}} << QByteArray("\"Anna Maria\";\"   \";\" x\"\r\n");
    // Unlike a blank, a comma or apostrophe does not cause quoting, since the separator is the
    // semicolon.
    QTest::newRow("comma and apostrophe stay unquoted")
        << 2 << Rows{{"Haus2,OG", "O'Neill"}} << QByteArray("Haus2,OG;O'Neill\r\n");
    // Each quote character inside a cell is written twice, and the whole cell is then enclosed in
    // quotes.
    QTest::newRow("quote doubled") << 2 << Rows{{"5\"", "a\"b\"c"}} << QByteArray("\"5\"\"\";\"a\"\"b\"\"c\"\r\n");
    QTest::newRow("semicolon quoted") << 2 << Rows{{"a;b", "c"}} << QByteArray("\"a;b\";c\r\n");
    // The CR LF inside the cell is written unchanged between the quotes, so one record spans two
    // physical lines of the file.
    QTest::newRow("line break stays inside the field")
        << 2 << Rows{{"Zeile 1\r\nZeile 2", "x"}} << QByteArray("\"Zeile 1\r\nZeile 2\";x\r\n");
    QTest::newRow("tab and control characters quote")
        << 2 << Rows{{"a\tb", QString(QChar(1))}} << QByteArray("\"a\tb\";\"\x01\"\r\n");
    // Text is written in a single-byte encoding: these letters and the euro sign map to one byte
    // each, a letter without its own byte falls back to a close plain letter, and each character
    // with no mapping becomes one question mark.
    QTest::newRow("ANSI letters, euro, best fit, unknown") << 4 << Rows{{"Größe", "5€", "Łukasz", "洗衣"}}
                                                           << QByteArray("Gr\xF6\xDF"
                                                                         "e;5\x80;Lukasz;??\r\n");
}

void TestCsvExport::exportBytes()
{
    QFETCH(int, columns);
    QFETCH(Rows, rows);
    QFETCH(QByteArray, bytes);

    StringGridModel grid;
    fill(grid, columns, rows);
    QTemporaryDir dir;
    // The file name holds a non-ASCII letter, so the existence check below shows whether the path
    // reaches the file system in Unicode.
    const QString path = dir.filePath(QStringLiteral("Wäsche.csv"));
    output::writeGridCsv(grid, path);
    QCOMPARE(readAll(path), bytes);
    QVERIFY(QFile::exists(dir.path() + QStringLiteral("/W\u00e4sche.csv"))); // stored under its Unicode name
}

void TestCsvExport::secondShorterExportReplacesTheFirst()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bewohner.csv"));
    StringGridModel grid;
    // The first export writes four lines and the second only a caption and a blank row, so the
    // comparison fails if any bytes of the longer file remain past the new end.
    fill(grid, 2, {{"A", "B"}, {"ein langer Name", "x"}, {"noch einer", "y"}, {}});
    output::writeGridCsv(grid, path);
    fill(grid, 2, {{"A", "B"}, {}});
    output::writeGridCsv(grid, path);
    QCOMPARE(readAll(path), QByteArray("A;B\r\n;\r\n"));
}

void TestCsvExport::failures_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("file name taken by a directory") << "directory";
    QTest::newRow("working directory gone") << "nodir";
    QTest::newRow("disk full") << "full";
}

void TestCsvExport::failures()
{
    QFETCH(QString, situation);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Bewohner.csv"));
    // Each situation makes a different step fail: a directory of the same name or a missing parent
    // folder stops creation, while /dev/full opens but rejects every write for lack of space.
    if (situation == "directory")
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Bewohner.csv")));
    else if (situation == "nodir")
        path = dir.filePath(QStringLiteral("weg/Bewohner.csv"));
    else
        path = QStringLiteral("/dev/full");

    StringGridModel grid;
    fill(grid, 2, {{"A", "B"}, {"1", "2"}, {}});
    try {
        output::writeGridCsv(grid, path);
        QFAIL("export did not fail");
    } catch (const EFCreateError &e) {
        QVERIFY(situation != "full");
        QVERIFY2(e.message().startsWith(
                     QStringLiteral("Datei \"%1\" kann nicht erstellt werden. ").arg(QDir::toNativeSeparators(path))),
                 qPrintable(e.message()));
    } catch (const EWriteError &e) {
        // A write error is expected only for the full device, and it must carry exactly this
        // message.
        QCOMPARE(situation, QStringLiteral("full"));
        QCOMPARE(e.message(), QStringLiteral("Stream-Schreibfehler"));
    }
    QCOMPARE(grid.cell(0, 1), QStringLiteral("1")); // the grid is untouched
}

QTEST_GUILESS_MAIN(TestCsvExport)
#include "tst_csv_export.moc"
