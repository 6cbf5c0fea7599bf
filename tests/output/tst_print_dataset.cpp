// The print data set and the copy of a grid into it, without the report engine.
#include "grid/StringGridModel.h"
#include "output/ClientDataSet.h"
#include "support/PrintFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::Rows;

namespace {

// A fresh working directory holding the three data files the program ships.
struct WorkingDirectory : testsupport::WorkingDirectory
{
    WorkingDirectory()
        : testsupport::WorkingDirectory(QStringLiteral(PLIVORA_RESOURCES),
                                        {"Bewohner.xml", "Waesche.xml", "WaschVG.xml"})
    {
    }
};

// The login window's print data set: its name and its fifteen fields.
struct PrintDataSet
{
    // The object name starts the error messages, as in the expected texts of dataSetOpenErrors.
    TClientDataSet ClientDataSet{QStringLiteral("ClientDataSet")};
    // Declared after ClientDataSet, so the data set already exists when addPrintFields adds the
    // fifteen fields to it; the array keeps the field pointers in field order.
    std::array<TStringField *, 15> fields = addPrintFields(ClientDataSet);
};

const auto fill = testsupport::fillGrid;

// Reads back the records of a saved data file, with PrintDataSet as the template argument.
Rows dataFileRecords(const QString &fileName)
{
    return testsupport::dataFileRecords<PrintDataSet>(fileName);
}

} // namespace

class TestPrintDataSet : public QObject
{
    Q_OBJECT

private slots:
    void dataSetKeepsTwentyBytes();
    void dataSetOpenErrors_data();
    void dataSetOpenErrors();
    void gridRowsBecomeRecords_data();
    void gridRowsBecomeRecords();
    void missingDataFileWritesNothing();
};

void TestPrintDataSet::dataSetKeepsTwentyBytes()
{
    WorkingDirectory wd;
    PrintDataSet pc;
    // The object names are not uniform: index 6 is ClientDataSetFeld7, but index 7 is
    // ClientDataSetSpalte8, while the field names stay Spalte with the number. The checks pin both
    // schemes.
    QCOMPARE(pc.ClientDataSet.fieldCount(), 15);
    QCOMPARE(pc.fields[6]->Name, QStringLiteral("ClientDataSetFeld7"));
    QCOMPARE(pc.fields[6]->FieldName, QStringLiteral("Spalte7"));
    QCOMPARE(pc.fields[7]->Name, QStringLiteral("ClientDataSetSpalte8"));
    QCOMPARE(pc.fields[0]->DisplayLabel, QStringLiteral("BewNummer"));

    // The data set opens the shipped file, gets one appended record and is saved back, so the
    // checks below read what saving kept.
    pc.ClientDataSet.FileName = QStringLiteral("./Bewohner.xml");
    pc.ClientDataSet.Open();
    pc.ClientDataSet.Append();
    pc.ClientDataSet.FieldByName("Spalte1").setAsString(QStringLiteral("Müller-Lüdenscheidt-Weißenfels"));
    // Twenty digits fill the field, so the euro sign after them is dropped.
    pc.ClientDataSet.FieldByName("Spalte2").setAsString(QStringLiteral("12345678901234567890€"));
    // The control character is not kept; it reads back as a question mark.
    pc.ClientDataSet.FieldByName("Spalte3").setAsString(QStringLiteral("a\x01z"));
    pc.ClientDataSet.Post();
    pc.ClientDataSet.SaveToFile(QStringLiteral("Bewohner.xml"));

    const Rows rows = dataFileRecords(QStringLiteral("./Bewohner.xml"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0], QStringLiteral("Müller-Lüdenscheidt-")); // 20 bytes in windows-1252
    QCOMPARE(rows[0][1], QStringLiteral("12345678901234567890"));
    QCOMPARE(rows[0][2], QStringLiteral("a?z"));
    // A field never set reads back as a null string.
    QCOMPARE(rows[0][3], QString());
}

void TestPrintDataSet::dataSetOpenErrors_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << QByteArray() << "ClientDataSet: Fehlender Daten-Provider oder Datenpaket";
    // other holds the shipped data file; each row below edits one field definition in a copy of
    // it, so exactly one check in Open fails.
    QByteArray other;
    {
        QFile f(QStringLiteral(PLIVORA_RESOURCES "/Bewohner.xml"));
        f.open(QIODevice::ReadOnly);
        other = f.readAll();
    }
    QTest::newRow("field of another name")
        << QByteArray(other).replace("Spalte7", "Feld7") << "ClientDataSet: Feld 'Spalte7' nicht gefunden";
    QTest::newRow("field missing") << QByteArray(other).replace(
        "<field name=\"Spalte15\" type=\"string\" size=\"20\"/>", "")
                                   << "ClientDataSet: Feld 'Spalte15' nicht gefunden";
    QTest::newRow("other width") << QByteArray(other).replace("name=\"Spalte3\" type=\"string\" size=\"20\"",
                                                              "name=\"Spalte3\" type=\"string\" size=\"40\"")
                                 << "ClientDataSet: Feld 'Spalte3' hat die Größe 40, erwartet: 20";
    // Content that is not a data packet fails with the shortest message prefix.
    QTest::newRow("not a data packet") << QByteArray("<html><body>nope") << "ClientDataSet: Datenpaket";
}

void TestPrintDataSet::dataSetOpenErrors()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    WorkingDirectory wd;
    // The shipped file is removed first, so the row with empty content really has no file.
    QFile::remove(wd.path("Bewohner.xml"));
    if (!content.isEmpty()) {
        QFile f(wd.path("Bewohner.xml"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    PrintDataSet pc;
    pc.ClientDataSet.FileName = QStringLiteral("./Bewohner.xml");
    try {
        pc.ClientDataSet.Open();
        QFAIL("opened");
    } catch (const EDatabaseError &e) {
        // Only the start of the message is compared.
        QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
    }
    // A failed Open leaves the data set inactive.
    QVERIFY(!pc.ClientDataSet.Active());
}

void TestPrintDataSet::gridRowsBecomeRecords_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<Rows>("records");
    // A grid with no rows must give a saved file without records.
    QTest::newRow("never loaded: no record") << 6 << Rows{};
    QTest::newRow("wearers: fields 7 to 15 stay empty")
        << 6 << Rows{{"1", "Meier", "Udo", "1a", "7", "Sonne"}, {"2", "Öztürk", "", "", "", ""}};
    QStringList item;
    for (int c = 1; c <= 15; ++c)
        item << QStringLiteral("c%1").arg(c);
    // The second record has only three values, and fill leaves its other twelve cells empty.
    QTest::newRow("items: all fifteen fields") << 15 << Rows{item, item.mid(0, 3)};
}

void TestPrintDataSet::gridRowsBecomeRecords()
{
    QFETCH(int, columns);
    QFETCH(Rows, records);
    WorkingDirectory wd;
    PrintDataSet pc;
    // An earlier print of another list leaves its records in the data set.
    StringGridModel earlier;
    fill(earlier, 15, {{"alt"}, {"alt"}, {"alt"}});
    // Leaves three records in the data set, with the data set bound to Waesche.xml.
    copyGridToDataSet(pc.ClientDataSet, earlier, QStringLiteral("./Waesche.xml"), QStringLiteral("Waesche.xml"));

    StringGridModel grid;
    fill(grid, columns, records);
    // Copying to another file must switch the file name and leave change logging off.
    copyGridToDataSet(pc.ClientDataSet, grid, QStringLiteral("./Bewohner.xml"), QStringLiteral("Bewohner.xml"));
    QVERIFY(pc.ClientDataSet.Active());
    QVERIFY(!pc.ClientDataSet.LogChanges);
    QCOMPARE(pc.ClientDataSet.FileName, QStringLiteral("./Bewohner.xml"));

    const Rows saved = dataFileRecords(QStringLiteral("./Bewohner.xml"));
    // The saved count equals the new grid's rows alone, so the three earlier records were
    // discarded, not appended to.
    QCOMPARE(saved.size(), records.size());
    for (int r = 0; r < records.size(); ++r)
        for (int c = 0; c < 15; ++c)
            QCOMPARE(saved[r][c], c < columns ? records[r].value(c) : QString());
    // The earlier file still holds its three records, so copying into a different file leaves it
    // alone.
    QCOMPARE(dataFileRecords(QStringLiteral("./Waesche.xml")).size(), 3);
}

void TestPrintDataSet::missingDataFileWritesNothing()
{
    WorkingDirectory wd;
    QVERIFY(QFile::remove(wd.path("WaschVG.xml")));
    PrintDataSet pc;
    StringGridModel grid;
    fill(grid, 15, {{"1"}});
    // With the data file gone, the copy fails on opening; the data set stays closed, and no new
    // file is saved in its place.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, copyGridToDataSet(pc.ClientDataSet, grid, QStringLiteral("./WaschVG.xml"),
                                                               QStringLiteral("WaschVG.xml")));
    QVERIFY(!pc.ClientDataSet.Active());
    QVERIFY(!QFile::exists(wd.path("WaschVG.xml")));
}

QTEST_GUILESS_MAIN(TestPrintDataSet)
#include "tst_print_dataset.moc"
