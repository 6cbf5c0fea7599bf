/*
 * Runs the four evaluation views end to end. evaluation::compute turns a small fixed set of lists
 * into a table, the table becomes ReportTable records, and PrintComponents::printTable prints them
 * to a file through the view's report project. A modal runner stands in for the output options
 * dialog and picks file output, format and path. The printed text is extracted from the PDF by
 * pdftotext or read from the TXT file, then searched line by line for title, print date, settings,
 * rows and page number. A separate test pins the bytes that output::linesCsvBytes produces for one
 * view.
 */
#include "evaluation/Evaluation.h"
#include "output/CsvExport.h"
#include "output/PrintComponents.h"
#include "report/ReportTable.h"
#include "report/RvOutputOptionsDialog.h"
#include "support/PrintFixtures.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QtTest>

using evaluation::View;

namespace {

// Builds one item row in the column order listed below; only the ID, wearer number, received date
// and receipt count vary, and every other field is fixed.
QStringList itemRow(const QString &id, const QString &wearer, const QString &received, const QString &receipts)
{
    // WaescheID, TraegerNr, Name, Vorname, ArtNr, Artikel, Ort, AnzEingang, Angelegt, Eingang, LieferAdrID,
    // Ausgang, LetzteCharge, Groesse, MaxWasch
    return {id,
            wearer,
            QStringLiteral("Müller-Lüdenscheidt"),
            QStringLiteral("Karl-Heinz"),
            "1020",
            QStringLiteral("Hose blau"),
            QStringLiteral("Wäscherei"),
            receipts,
            "01.01.2020",
            received,
            "12",
            "",
            "240101-1",
            "52",
            "120"};
}

// Every item shows in every view: at the laundry for weeks, worn, unseen for months.
evaluation::Lists fixture()
{
    // Two items of the same wearer, plus that wearer's record, whose living area is the text later
    // searched for in the printed rows.
    return evaluation::readLists(
        {itemRow("S000001", "101", "02.01.2024", "119"), itemRow("S000002", "101", "15.01.2024", "118")},
        {{"101", QStringLiteral("Müller-Lüdenscheidt"), QStringLiteral("Karl-Heinz"), "1.02", "12",
          QStringLiteral("Wohnbereich Rosengarten")}});
}

// The reference date of every evaluation here; the day counts expected in csvBytes are measured up
// to it.
const evaluation::Settings settings{QDate(2024, 3, 14)};

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    // A process that cannot start, runs past 30 s or exits non-zero returns a bracketed note with
    // its error output, so the later searches fail showing that note instead of an empty text.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return "<" + program.toUtf8() + " failed: " + p.readAllStandardError() + ">";
    return p.readAllStandardOutput();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// The four report projects as shipped, run by the print routine over a
// computed view, to PDF and to text.
class TestEvaluationPrint : public QObject
{
    Q_OBJECT

private slots:
    void printsTheViewWithItsSettings_data();
    void printsTheViewWithItsSettings();
    void csvBytes();
};

void TestEvaluationPrint::printsTheViewWithItsSettings_data()
{
    QTest::addColumn<View>("view");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("title");
    // Every view is listed once per output format, eight rows in all, each with the title its
    // report must print.
    for (const auto &[format, name] : {std::pair{"Adobe Acrobat (PDF)", "pdf"}, std::pair{"Plain Text (TXT)", "txt"}}) {
        QTest::addRow("Rückstände %s", name) << View::Backlog << format << "Rückstände – in der Wäscherei";
        QTest::addRow("Verschleiß %s", name) << View::Wear << format << "Verschleiß";
        QTest::addRow("Nicht gesehen %s", name) << View::NotSeen << format << "Lange nicht gesehen";
        QTest::addRow("Bestand %s", name) << View::Stock << format << "Bestand je Träger";
    }
}

void TestEvaluationPrint::printsTheViewWithItsSettings()
{
    QFETCH(View, view);
    QFETCH(QString, format);
    QFETCH(QString, title);

    // The working directory holds the four report project files the views print with.
    testsupport::WorkingDirectory wd(QStringLiteral(PLIVORA_RESOURCES), {"XMLRueckstaende.rav", "XMLVerschleiss.rav",
                                                                         "XMLNichtGesehen.rav", "XMLBestand.rav"});
    const evaluation::Table table = evaluation::compute(view, fixture(), settings);
    // An empty table would leave the record checks below nothing to find, so the fixture must
    // yield rows for the view.
    QVERIFY(!table.rows.isEmpty());
    ReportTable records(evaluation::reportFields(table));
    for (const QStringList &row : table.rows)
        records.appendRecord(evaluation::reportRecord(table, row));

    PrintComponents pc;
    const QString out = wd.path(format.contains(QLatin1String("PDF")) ? "view.pdf" : "view.txt");
    // Stands in for every modal dialog: the output options dialog is switched to file output with
    // the given format and path and accepted, and any other dialog is rejected.
    pc.RvSystem.setModalRunner([&](QDialog &dialog) {
        auto *options = qobject_cast<RvOutputOptionsDialog *>(&dialog);
        if (!options)
            return int(QDialog::Rejected);
        options->fileButton()->setChecked(true);
        options->selectFormat(format);
        options->fileNameEdit()->setText(out);
        return int(QDialog::Accepted);
    });
    const QString settingsText =
        evaluation::settingsText(view, settings, QStringLiteral("Wohnbereich Rosengarten"), {});
    // The settings text goes to the report as the parameter Einstellungen; the check that no
    // {Einstellungen} placeholder remains shows it was substituted.
    pc.printTable(records, evaluation::reportProjectOf(view), {{QStringLiteral("Einstellungen"), settingsText}});
    // After printing, the project is closed, the data set connection detached and the parameters
    // cleared, so the next print starts from nothing.
    QVERIFY(!pc.RvProject.isOpen());
    QCOMPARE(pc.RvDataSetConnectionAuswertung.DataSet(), nullptr); // not left pointing at the table
    QVERIFY(pc.RvSystem.Parameters.isEmpty());

    const QString text =
        out.endsWith(QLatin1String(".pdf"))
            ? QString::fromUtf8(run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), out, QStringLiteral("-")}))
            : QString::fromUtf8(readFile(out));
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Returns the index of the first line containing part, or -1 if none does.
    const auto lineOf = [&](const QString &part) {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines.at(i).contains(part))
                return int(i);
        return -1;
    };
    // Title and print date on one line, the settings whole on the next.
    QVERIFY2(lineOf(title) >= 0, qPrintable(text.left(600)));
    QCOMPARE(lineOf(QStringLiteral("Druckdatum: ")), lineOf(title));
    QVERIFY2(lineOf(settingsText) > lineOf(title), qPrintable(text.left(600)));
    QVERIFY(!text.contains(QLatin1String("{Einstellungen}")));
    // The living area whole, in the rows; the page numbered.
    const int firstRecord = lineOf(table.rows.first().first());
    QVERIFY2(firstRecord > 0, qPrintable(text.left(900)));
    QVERIFY2(lines.at(firstRecord).contains(QStringLiteral("Wohnbereich Rosengarten")),
             qPrintable(lines.at(firstRecord)));
    QVERIFY(lineOf(QStringLiteral("Seite 1 von 1")) > firstRecord);
}

void TestEvaluationPrint::csvBytes()
{
    // The view's header and rows as the list exports write them: ";" between
    // cells, a cell with a blank or ";" quoted, CR LF, windows-1252.
    const evaluation::Table table = evaluation::compute(View::Backlog, fixture(), settings);
    // Starts with one empty list that collects the column captions as the header line; the
    // computed rows follow unchanged.
    QList<QStringList> lines{QStringList()};
    for (const evaluation::Column &c : table.columns)
        lines.first() << c.caption;
    lines << table.rows;
    // The day counts run from the received date to the settings date: from 02.01.2024 that is 29
    // days in January, 29 in the leap-year February and 14 in March, 72; from 15.01.2024 it is 16
    // + 29 + 14 = 59. The bytes end after the last row with no blank line.
    const QByteArray expected =
        "WaescheID;TraegerNr;Name;Vorname;Zimmer;Wohnbereich;Artikel;Groesse;Ort;Eingang;Tage;\xDC"
        "berf\xE4llig\r\n"
        "S000001;101;M\xFCller-L\xFC"
        "denscheidt;Karl-Heinz;1.02;\"Wohnbereich Rosengarten\";\"Hose blau\";52;"
        "W\xE4scherei;02.01.2024;72;ja\r\n"
        "S000002;101;M\xFCller-L\xFC"
        "denscheidt;Karl-Heinz;1.02;\"Wohnbereich Rosengarten\";\"Hose blau\";52;"
        "W\xE4scherei;15.01.2024;59;ja\r\n";
    QCOMPARE(output::linesCsvBytes(lines), expected);
}

QTEST_MAIN(TestEvaluationPrint)
#include "tst_evaluation_print.moc"
