/*
 * Drives PrintComponents::printGrid for the three list prints in a working directory laid out like
 * the program's. A print copies the grid into the fifteen-field print data set, saves the list's
 * data file and then opens and runs the list's report project. The modal runner set on RvSystem
 * replaces every dialog, either choosing PDF or TXT output to a file or cancelling. The tests
 * check the saved records, the extracted PDF text, the project name and job title. They also check
 * that cancelled, failing and repeated prints close the project and leave the working directory
 * where it was.
 */
#include "grid/StringGridModel.h"
#include "output/PrintComponents.h"
#include "platform/ErrorBox.h"
#include "report/RvOutputOptionsDialog.h"
#include "support/FullDisk.h"
#include "support/PrintFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRadioButton>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::Rows;

namespace {

// A fresh working directory laid out as the program's: report projects and data files.
struct WorkingDirectory : testsupport::WorkingDirectory
{
    WorkingDirectory()
        : testsupport::WorkingDirectory(QStringLiteral(PLIVORA_RESOURCES),
                                        {"XMLBewohnerListe.rav", "XMLWaescheListe.rav", "XMLWaschVGListe.rav",
                                         "Bewohner.xml", "Waesche.xml", "WaschVG.xml"})
    {
    }
};

const auto fill = testsupport::fillGrid;

Rows dataFileRecords(const QString &fileName)
{
    return testsupport::dataFileRecords<PrintComponents>(fileName);
}

// Extracts the PDF as layout text; no exit status is checked, so a failed tool run yields an empty
// or partial string that then fails the contains checks.
QString pdfText(const QString &fileName)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), fileName, QStringLiteral("-")});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TestPrinting : public QObject
{
    Q_OBJECT

private slots:
    void printDataSetHasTheFifteenPrintFields();
    void printsRecordsInGridOrderToPdf_data();
    void printsRecordsInGridOrderToPdf();
    void projectNameAndJobTitle_data();
    void projectNameAndJobTitle();
    void cancelRestoresTheWorkingDirectory();
    void failedRunClosesProjectAndRestoresDirectory();
    void missingProjectStillWritesTheDataFile();
    void missingDataFileFailsEveryTimeOthersStillPrint();
    void printingTwiceAndAnotherListBetween();
    void fullDiskRunsNoReport();
};

void TestPrinting::printDataSetHasTheFifteenPrintFields()
{
    PrintComponents pc;
    QCOMPARE(pc.ClientDataSet.fieldCount(), 15);
    // ClientDataSetFields must point at the data set's own fields in field order, and before any
    // print the data set is bound to ./TestBase.xml.
    for (int i = 0; i < 15; ++i)
        QCOMPARE(pc.ClientDataSetFields[i], &pc.ClientDataSet.field(i));
    QCOMPARE(pc.ClientDataSetFields[6]->Name, QStringLiteral("ClientDataSetFeld7"));
    QCOMPARE(pc.ClientDataSet.FileName, QStringLiteral("./TestBase.xml"));
}

void TestPrinting::printsRecordsInGridOrderToPdf_data()
{
    QTest::addColumn<int>("list");
    QTest::addColumn<int>("records");
    QTest::newRow("wearers, empty list") << 0 << 0;
    QTest::newRow("wearers, three") << 0 << 3;
    QTest::newRow("laundry items, 60 over two pages") << 1 << 60;
    QTest::newRow("wash processes, one") << 2 << 1;
}

void TestPrinting::printsRecordsInGridOrderToPdf()
{
    QFETCH(int, list);
    QFETCH(int, records);
    // The data row's list index picks one of the three static list descriptions.
    const ListPrint *lists[] = {&PrintComponents::bewohner, &PrintComponents::waesche, &PrintComponents::waschVG};
    // The wearer list has 6 columns, the other two have 15.
    const int columns = list == 0 ? 6 : 15;

    WorkingDirectory wd;
    PrintComponents pc;
    const QString pdf = wd.path("liste.pdf");
    QStringList shown;
    // Records the class of every dialog shown. Only an output options dialog with preview
    // preselected is switched to PDF output and accepted, so a changed default destination cancels
    // the print and the PDF check fails.
    pc.RvSystem.setModalRunner([&](QDialog &dialog) {
        shown << QString::fromLatin1(dialog.metaObject()->className());
        auto *options = qobject_cast<RvOutputOptionsDialog *>(&dialog);
        if (!options || !options->previewButton()->isChecked()) // preview is preselected
            return int(QDialog::Rejected);
        options->fileButton()->setChecked(true);
        options->selectFormat(QStringLiteral("Adobe Acrobat (PDF)"));
        options->fileNameEdit()->setText(pdf);
        return int(QDialog::Accepted);
    });

    Rows grid;
    // Cells read R<row>C<column>, counted from 1, so each value found in the PDF text shows which
    // cell it came from.
    for (int r = 0; r < records; ++r) {
        QStringList row;
        for (int c = 0; c < columns; ++c)
            row << QStringLiteral("R%1C%2").arg(r + 1).arg(c + 1);
        grid << row;
    }
    StringGridModel stringGrid;
    fill(stringGrid, columns, grid);
    pc.printGrid(stringGrid, *lists[list]);

    // Exactly one dialog appears; afterwards the working directory is unchanged and the project is
    // closed.
    QCOMPARE(shown, QStringList{QStringLiteral("RvOutputOptionsDialog")});
    QCOMPARE(QDir::currentPath(), wd.path());
    QVERIFY(!pc.RvProject.isOpen());

    const Rows saved = dataFileRecords(lists[list]->dataSetFileName);
    QCOMPARE(saved.size(), records);
    for (int r = 0; r < records; ++r) {
        for (int c = 0; c < 15; ++c)
            QCOMPARE(saved[r][c], c < columns ? grid[r][c] : QString()); // wearer fields 7 to 15 stay empty
    }
    QVERIFY(QFile::exists(pdf));
    const QString text = pdfText(pdf);
    if (records > 0) {
        QVERIFY2(text.contains(QStringLiteral("R1C1")), qPrintable(text.left(400)));
        if (records > 1)
            QVERIFY(text.indexOf(QStringLiteral("R1C2")) < text.lastIndexOf(QStringLiteral("R%1C2").arg(records)));
    }
    // The page footer is printed even for an empty list.
    QVERIFY(text.contains(QStringLiteral("Seite 1 von")));
}

void TestPrinting::projectNameAndJobTitle_data()
{
    QTest::addColumn<int>("list");
    QTest::addColumn<QString>("projectFile");
    QTest::addColumn<QString>("title");
    QTest::newRow("wearers: no extension passed") << 0 << "XMLBewohnerListe.rav"
                                                  << "XMLBewohnerListe";
    QTest::newRow("laundry items") << 1 << "XMLWaescheListe.rav"
                                   << "XMLWaescheListe.rav";
    QTest::newRow("wash processes") << 2 << "XMLWaschVGListe.rav"
                                    << "XMLWaschVGListe.rav";
}

void TestPrinting::projectNameAndJobTitle()
{
    QFETCH(int, list);
    QFETCH(QString, projectFile);
    QFETCH(QString, title);
    const ListPrint *lists[] = {&PrintComponents::bewohner, &PrintComponents::waesche, &PrintComponents::waschVG};
    WorkingDirectory wd;
    PrintComponents pc;
    QString openedProject;
    // Captures the project path that is open when the dialog appears, then cancels.
    pc.RvSystem.setModalRunner([&](QDialog &) {
        openedProject = pc.RvProject.openedPath();
        return int(QDialog::Rejected);
    });
    StringGridModel grid;
    fill(grid, list == 0 ? 6 : 15, {});
    pc.printGrid(grid, *lists[list]);
    // The project is kept as a relative file name but opened as a path inside the working
    // directory.
    QCOMPARE(pc.RvProject.ProjectFile(), projectFile);
    QCOMPARE(openedProject, wd.path(projectFile));
    // One copy, the preview title and preview as the default destination are set on every list
    // print.
    QCOMPARE(pc.RvSystem.SystemPrinter.Title, title);
    QCOMPARE(pc.RvSystem.SystemPrinter.Copies, 1);
    QCOMPARE(pc.RvSystem.TitlePreview, QStringLiteral("Kelvaro3"));
    QCOMPARE(pc.RvSystem.DefaultDest, rdPreview);
}

void TestPrinting::cancelRestoresTheWorkingDirectory()
{
    WorkingDirectory wd;
    QTemporaryDir elsewhere;
    PrintComponents pc;
    pc.RvSystem.setModalRunner([&](QDialog &) {
        QDir::setCurrent(elsewhere.path()); // as a file dialog may do
        return int(QDialog::Rejected);
    });
    StringGridModel grid;
    fill(grid, 6, {{"1", "Meier"}});
    pc.printGrid(grid, PrintComponents::bewohner);
    // printGrid returns to the directory it started in, and the cancelled print leaves no file
    // where the dialog moved the process.
    QCOMPARE(QDir::currentPath(), wd.path());
    QVERIFY(!pc.RvProject.isOpen());
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList());
}

void TestPrinting::failedRunClosesProjectAndRestoresDirectory()
{
    WorkingDirectory wd;
    QTemporaryDir elsewhere;
    PrintComponents pc;
    pc.RvSystem.setModalRunner([&](QDialog &dialog) {
        auto *options = qobject_cast<RvOutputOptionsDialog *>(&dialog);
        if (!options)
            return int(QDialog::Rejected);
        QDir::setCurrent(elsewhere.path());
        options->fileButton()->setChecked(true);
        options->selectFormat(QStringLiteral("Plain Text (TXT)"));
        // The output file lies in a folder that does not exist, so running the report fails after
        // the dialog is accepted.
        options->fileNameEdit()->setText(wd.path("fehlt/liste.txt"));
        return int(QDialog::Accepted);
    });
    StringGridModel grid;
    fill(grid, 15, {{"S000001"}});
    // The failure reaches the caller as an Exception, yet the project is closed and the directory
    // restored as after a cancel.
    QVERIFY_THROWS_EXCEPTION(Exception, pc.printGrid(grid, PrintComponents::waesche));
    QVERIFY(!pc.RvProject.isOpen());
    QCOMPARE(QDir::currentPath(), wd.path());

    // The next print runs its own project again.
    QString opened;
    pc.RvSystem.setModalRunner([&](QDialog &) {
        opened = pc.RvProject.openedPath();
        return int(QDialog::Rejected);
    });
    // A later print of another list opens its own project from the working directory, so nothing
    // of the failed run stayed open.
    pc.printGrid(grid, PrintComponents::waschVG);
    QCOMPARE(opened, wd.path("XMLWaschVGListe.rav"));
}

void TestPrinting::missingProjectStillWritesTheDataFile()
{
    WorkingDirectory wd;
    // Without the project file, printGrid fails only after the data file is saved, as the two
    // records found in Waesche.xml below show.
    QVERIFY(QFile::remove(wd.path("XMLWaescheListe.rav")));
    PrintComponents pc;
    StringGridModel grid;
    fill(grid, 15, {{"S000001", "7"}, {"S000002", "8"}});
    try {
        pc.printGrid(grid, PrintComponents::waesche);
        QFAIL("printed without a project");
    } catch (const Exception &e) {
        // The message gives the absolute project path in native separators after a carriage
        // return.
        QCOMPARE(e.message(), QStringLiteral("The following reporting project does not exist:\r\"%1\"")
                                  .arg(QDir::toNativeSeparators(wd.path("XMLWaescheListe.rav"))));
    }
    QCOMPARE(dataFileRecords(QStringLiteral("./Waesche.xml")).size(), 2);
    QCOMPARE(QDir::currentPath(), wd.path());
}

void TestPrinting::missingDataFileFailsEveryTimeOthersStillPrint()
{
    WorkingDirectory wd;
    QVERIFY(QFile::remove(wd.path("WaschVG.xml")));
    PrintComponents pc;
    int runs = 0;
    pc.RvSystem.setModalRunner([&](QDialog &) {
        ++runs;
        return int(QDialog::Rejected);
    });
    StringGridModel grid;
    fill(grid, 15, {{"1"}});
    // Two attempts in a row must fail the same way, so the first failure leaves no state that
    // changes the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            pc.printGrid(grid, PrintComponents::waschVG);
            QFAIL("printed without a data file");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.message(), QStringLiteral("ClientDataSet: Fehlender Daten-Provider oder Datenpaket"));
        }
        QVERIFY(!pc.ClientDataSet.Active());
        // No data file is created in place of the missing one.
        QVERIFY(!QFile::exists(wd.path("WaschVG.xml")));
    }
    pc.printGrid(grid, PrintComponents::waesche);
    // Only the print of the item list reached the dialog; the failed prints stopped before any
    // report ran.
    QCOMPARE(runs, 1);
}

void TestPrinting::printingTwiceAndAnotherListBetween()
{
    WorkingDirectory wd;
    PrintComponents pc;
    // Every dialog is cancelled, yet the data files are still saved, which the record counts below
    // read.
    pc.RvSystem.setModalRunner([](QDialog &) { return int(QDialog::Rejected); });
    StringGridModel wearers, items;
    fill(wearers, 6, {{"1", "Meier"}, {"2", "Öztürk"}});
    fill(items, 15, {{"S000001"}});
    pc.printGrid(wearers, PrintComponents::bewohner);
    pc.printGrid(items, PrintComponents::waesche);
    QCOMPARE(dataFileRecords(QStringLiteral("./Bewohner.xml")).size(), 2);
    fill(wearers, 6, {{"3", "Weiß"}});
    // Printing the wearer list again with one row replaces both earlier records, while the item
    // file written in between keeps its one record.
    pc.printGrid(wearers, PrintComponents::bewohner);
    const Rows rows = dataFileRecords(QStringLiteral("./Bewohner.xml"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][1], QStringLiteral("Weiß"));
    QCOMPARE(dataFileRecords(QStringLiteral("./Waesche.xml")).size(), 1);
}

// A print data file of a few hundred bytes that cannot be written on a full
// disk stops the print before any report runs, and the shipped file stays as
// it was, so later prints still find a whole data packet.
void TestPrinting::fullDiskRunsNoReport()
{
    testsupport::FullDisk disk;
    QFile shipped(QStringLiteral(PLIVORA_RESOURCES "/Bewohner.xml"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    const QByteArray dataFile = shipped.readAll();
    disk.put(QStringLiteral("Bewohner.xml"), dataFile);
    QFile project(QStringLiteral(PLIVORA_RESOURCES "/XMLBewohnerListe.rav"));
    QVERIFY(project.open(QIODevice::ReadOnly));
    disk.put(QStringLiteral("XMLBewohnerListe.rav"), project.readAll());
    const QString previous = QDir::currentPath();
    QDir::setCurrent(disk.path());
    // The print runs inside the full disk's directory, and fill uses up the remaining space once
    // both files are in place.
    disk.fill();

    PrintComponents pc;
    int runs = 0;
    pc.RvSystem.setModalRunner([&](QDialog &) {
        ++runs;
        return int(QDialog::Rejected);
    });
    StringGridModel grid;
    fill(grid, 6, {{"1", "Meier", "Anna", "12", "3", "Haus A"}, {"2", "Öztürk", "Ali", "14", "3", "Haus B"}});
    QString error;
    try {
        pc.printGrid(grid, PrintComponents::bewohner);
    } catch (const Exception &e) {
        error = e.message();
    }
    // Space is freed and the directory restored before any check, so a failing check leaves
    // neither the disk full nor the process inside it.
    disk.makeRoom();
    QDir::setCurrent(previous);
    // On failure, the diagnostics name the kind of full disk together with the message received.
    QVERIFY2(error == QStringLiteral("Stream-Schreibfehler"), qPrintable(disk.kind() + (": " + error)));
    QCOMPARE(runs, 0);
    QVERIFY(!pc.RvProject.isOpen());
    QFile left(disk.filePath(QStringLiteral("Bewohner.xml")));
    QVERIFY(left.open(QIODevice::ReadOnly));
    // The data file is unchanged byte for byte, not cut short by the failed save.
    QCOMPARE(left.readAll(), dataFile);
}

QTEST_MAIN(TestPrinting)
#include "tst_printing.moc"
