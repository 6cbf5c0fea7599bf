/*
 * Tests how RvProject resolves, opens and rejects report project files, each test running in a
 * fresh temporary directory that init makes current, so relative project names land there. Most
 * tests write a project with writeFile, point setProjectFile at it and call Open. They then expect
 * either an opened project whose active report can be read, or a typed exception whose message
 * names the absolute path and the problem, with the project left closed. The data-driven rows pair
 * a changed copy of smallProject with a substring its error message must contain. The last test
 * copies the shipped projects, binds them to a one-record table through RvSystem and a named data
 * connection, renders a PDF and reads its text back with pdftotext.
 */
#include "report/ReportDocument.h"
#include "report/ReportErrors.h"
#include "support/ReportTestSupport.h"
#include "report/RvDataSetConnection.h"
#include "report/RvProject.h"
#include "report/RvRenderPDF.h"
#include "report/RvRenderText.h"
#include "report/RvSystem.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace reporttest;

// Each slot runs between init and cleanup, so every test starts in its own empty temporary
// directory.
class TestReportProject : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void projectFileName_data();
    void projectFileName();
    void missingProjectMessage();
    void malformedProject_data();
    void malformedProject();
    void unknownDataNames_data();
    void unknownDataNames();
    void openDoesNothingWhileOpen();
    void shippedProjects_data();
    void shippedProjects();

private:
    // The working directory before init, restored by cleanup.
    QString m_previousDir;
    // Held through a pointer so that each test gets a new directory and cleanup can delete it at a
    // chosen moment.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestReportProject::init()
{
    m_previousDir = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Relative names such as "Liste.rav" resolve against this directory, and the error messages
    // are expected to show absolute paths inside it.
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestReportProject::cleanup()
{
    // The old directory is made current before the temporary one is deleted, so the process never
    // stays in a removed directory.
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

void TestReportProject::projectFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("projectFile");
    // ".rav" is added only when the name has no dot at all: "alt.d/Liste" keeps its name because
    // the dot in the folder part counts, and an empty name gains nothing.
    QTest::newRow("no dot gets .rav") << "XMLBewohnerListe"
                                      << "XMLBewohnerListe.rav";
    QTest::newRow(".rav stays") << "XMLWaescheListe.rav"
                                << "XMLWaescheListe.rav";
    QTest::newRow("other extension stays") << "Liste.v2"
                                           << "Liste.v2";
    QTest::newRow("dot in a folder counts") << "alt.d/Liste"
                                            << "alt.d/Liste";
    QTest::newRow("empty stays empty") << ""
                                       << "";
}

void TestReportProject::projectFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, projectFile);
    RvProject project;
    project.setProjectFile(name);
    QCOMPARE(project.ProjectFile(), projectFile);
}

void TestReportProject::missingProjectMessage()
{
    RvProject project;
    project.setProjectFile(QStringLiteral("XMLBewohnerListe"));
    try {
        // The name has no extension, so Open looks for XMLBewohnerListe.rav in the current
        // directory and must throw.
        project.Open();
        QFAIL("a missing project opened");
    } catch (const EReportProjectMissing &error) {
        // The message has a carriage return before the quoted absolute path, and that path shows
        // the added extension.
        QCOMPARE(error.message(), QStringLiteral("The following reporting project does not exist:\r\"")
                                      + QDir(m_dir->path()).filePath("XMLBewohnerListe.rav") + QLatin1Char('"'));
    }
    // A failed Open leaves the project closed.
    QVERIFY(!project.isOpen());
}

void TestReportProject::malformedProject_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("problem");
    const QByteArray good = smallProject();
    // Changes only the first place where `from` occurs; the assertion stops a debug build when
    // smallProject no longer holds that text, instead of yielding an unchanged, valid project.
    auto replaced = [&good](const char *from, const char *to) {
        QByteArray bytes = good;
        const qsizetype at = bytes.indexOf(from);
        Q_ASSERT(at >= 0);
        return bytes.replace(at, qstrlen(from), to);
    };
    // Each problem is only a substring of the message, so a row still matches when the message has
    // more text around it.
    QTest::newRow("empty") << QByteArray() << "is empty";
    QTest::newRow("only blanks") << QByteArray(" \r\n\t") << "is empty";
    // Half of the bytes ends the document inside an element.
    QTest::newRow("cut off") << good.left(good.size() / 2) << "is not well-formed XML";
    QTest::newRow("mismatched tag") << replaced("</columns>", "</column>") << "is not well-formed XML";
    QTest::newRow("second root") << good + "<report-project/>"
                                 << "is not well-formed XML";
    QTest::newRow("wrong root") << QByteArray("<project/>") << "the root element is <project>";
    QTest::newRow("unknown format") << replaced("format=\"1\"", "format=\"2\"") << "format \"2\" is not supported";
    QTest::newRow("no active report") << replaced(" active-report=\"Test\"", "")
                                      << "<report-project> lacks the attribute \"active-report\"";
    QTest::newRow("active report missing") << replaced("active-report=\"Test\"", "active-report=\"Andere\"")
                                           << "the active report \"Andere\" is not in the project";
    QTest::newRow("unknown element") << replaced("<title>", "<farbe/><title>") << "unknown element <farbe>";
    QTest::newRow("unknown attribute") << replaced("header=\"Name\"", "heading=\"Name\"")
                                       << "unknown attribute \"heading\" on <column>";
    QTest::newRow("title twice") << replaced("<title>", "<title>A</title><title>") << "more than one <title>";
    QTest::newRow("no data") << replaced("<data connection=\"RvDataSetConnectionPlivora\"/>", "")
                             << "lacks its <data> element";
    QTest::newRow("two sources") << replaced("connection=", "file=\"a.xml\" connection=")
                                 << "<data> must name either a connection or a file";
    // The opening tag becomes the start of an XML comment and every closing tag its end, so the
    // whole <columns> element disappears while the XML stays well-formed.
    QTest::newRow("no columns element") << replaced("<columns>", "<!--").replace("</columns>", "-->")
                                        << "lacks its <columns> element";
    QTest::newRow("no field") << replaced("field=\"Spalte1\" ", "") << "<column> lacks the attribute \"field\"";
    QTest::newRow("width not a number") << replaced("width=\"30\"", "width=\"breit\"")
                                        << "the column width \"breit\" is not a number";
    // Example: -3 parses as a number, so this row reaches the range check rather than the number
    // check of the row before.
    QTest::newRow("negative width") << replaced("width=\"30\"", "width=\"-3\"") << "outside 0 to 1000 mm";
    QTest::newRow("unknown alignment") << replaced("align=\"right\"", "align=\"rechts\"")
                                       << "alignment \"rechts\" is not left, right or center";
    QTest::newRow("unknown orientation") << replaced("orientation=\"portrait\"", "orientation=\"quer\"")
                                         << "orientation \"quer\"";
    QTest::newRow("unknown page size") << replaced("size=\"A5\"", "size=\"B7\"") << "page size \"B7\" is unknown";
    QTest::newRow("three margins") << replaced("margins=\"10 10 10 10\"", "margins=\"10 10 10\"")
                                   << "must be four numbers";
}

void TestReportProject::malformedProject()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    // writeFile puts the bytes into the current temporary directory, so the name is relative.
    writeFile(QStringLiteral("Liste.rav"), content);
    RvProject project;
    project.setProjectFile(QStringLiteral("Liste.rav"));
    try {
        project.Open();
        QFAIL("a malformed project opened");
    } catch (const EReportProjectFormat &error) {
        const QString path = QDir(m_dir->path()).filePath("Liste.rav");
        // Whatever the problem is, the absolute path must appear between double quotes.
        QVERIFY2(error.message().contains(QLatin1Char('"') + path + QLatin1Char('"')), qPrintable(error.message()));
        QVERIFY2(error.message().contains(problem), qPrintable(error.message()));
    }
    QVERIFY(!project.isOpen());
}

void TestReportProject::unknownDataNames_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("problem");
    QByteArray unknownField = smallProject();
    // Replaces every occurrence, so each column naming Spalte4 now names a field the data set
    // lacks.
    unknownField.replace("field=\"Spalte4\"", "field=\"Spalte16\"");
    // The message must name the field, the connection and, in order, the fields that connection
    // does have.
    QTest::newRow("unknown field") << unknownField
                                   << QStringList{"names the field \"Spalte16\"",
                                                  "the data connection \"RvDataSetConnectionPlivora\"",
                                                  "Spalte1, Spalte2, Spalte3, Spalte4"};
    QTest::newRow("unknown connection")
        << smallProject(QStringLiteral("connection=\"RvDataSetConnectionAndere\""))
        << QStringList{"the data connection \"RvDataSetConnectionAndere\", which the report system does not know"};
}

void TestReportProject::unknownDataNames()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, problem);
    writeFile(QStringLiteral("Liste.rav"), content);
    ReportTable data = smallData();
    RvSystem engine;
    // The name matches the connection in smallProject, so only the changed field or connection
    // name can fail the lookup.
    RvDataSetConnection connection(QStringLiteral("RvDataSetConnectionPlivora"));
    connection.setDataSet(&data);
    engine.addDataConnection(&connection);
    RvProject project;
    project.setEngine(&engine);
    // Given without extension; the message is still expected to show Liste.rav.
    project.setProjectFile(QStringLiteral("Liste"));
    try {
        project.Open();
        QFAIL("a project with unknown names opened");
    } catch (const EReportDataError &error) {
        QVERIFY2(error.message().contains(QDir(m_dir->path()).filePath("Liste.rav")), qPrintable(error.message()));
        for (const QString &part : problem)
            QVERIFY2(error.message().contains(part), qPrintable(error.message()));
    }
    QVERIFY(!project.isOpen());
}

void TestReportProject::openDoesNothingWhileOpen()
{
    writeFile(QStringLiteral("A.rav"), smallProject());
    // B differs from A only in its title, which tells which file was read.
    writeFile(QStringLiteral("B.rav"), smallProject().replace("Testliste", "Zweite Liste"));
    RvProject project;
    project.setProjectFile(QStringLiteral("A"));
    project.Open();
    project.setProjectFile(QStringLiteral("B"));
    // A second Open while the project is open keeps A, although the project file now names B.
    project.Open();
    QCOMPARE(project.activeReport().title, QStringLiteral("Testliste"));
    QVERIFY(project.openedPath().endsWith(QLatin1String("/A.rav")));
    project.Close();
    QVERIFY(!project.isOpen());
    // After Close, Open reads the file set last, which is B.
    project.Open();
    QCOMPARE(project.activeReport().title, QStringLiteral("Zweite Liste"));
}

void TestReportProject::shippedProjects_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("passedName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<int>("orientation");
    // The fifteen headers of the laundry item list; the wash list differs only at index 12.
    const QStringList items{"WaescheID",   "TraegerNr", "Name",         "Vorname",  "ArtNr",
                            "Artikel",     "Ort",       "AnzEingang",   "Angelegt", "Eingang",
                            "LieferAdrID", "Ausgang",   "LetzteCharge", "Groesse",  "MaxWasch"};
    QStringList washes = items;
    washes[12] = QStringLiteral("Charge");
    // The wearer project is passed without its extension and the other two with it, so both ways
    // of naming a shipped project are opened.
    QTest::newRow("wearers") << "XMLBewohnerListe.rav"
                             << "XMLBewohnerListe"
                             << "Trägerliste" << QStringList{"TraegerNr",    "Name",        "Vorname",
                                                             "Zimmernummer", "LieferAdrID", "Wohnbereich"}
                             << int(QPageLayout::Portrait);
    QTest::newRow("laundry items") << "XMLWaescheListe.rav"
                                   << "XMLWaescheListe.rav"
                                   << "Wäscheliste" << items << int(QPageLayout::Landscape);
    QTest::newRow("wash processes") << "XMLWaschVGListe.rav"
                                    << "XMLWaschVGListe.rav"
                                    << "Waschvorgänge" << washes << int(QPageLayout::Landscape);
}

void TestReportProject::shippedProjects()
{
    QFETCH(QString, file);
    QFETCH(QString, passedName);
    QFETCH(QString, title);
    QFETCH(QStringList, headers);
    QFETCH(int, orientation);
    // PLIVORA_REPORT_RESOURCES is a path given at build time; the copy keeps the file name and
    // lands in the temporary current directory.
    QVERIFY(QFile::copy(QStringLiteral(PLIVORA_REPORT_RESOURCES "/") + file, file));

    ReportTable data(fifteenFields());
    QStringList values;
    // One record: each shown column gets W1ä, W2ä and so on, the rest stay empty; for the wearer
    // list with six headers, fields 7 to 15 are empty.
    for (int i = 1; i <= 15; ++i)
        values.append(i <= headers.size() ? QStringLiteral("W%1ä").arg(i) : QString());
    data.appendRecord(values);
    RvSystem engine;
    // Only soShowStatus is cleared; the other system options keep the values the engine starts
    // with.
    engine.SystemOptions &= ~RvSystemOptions(soShowStatus);
    RvDataSetConnection connection(QStringLiteral("RvDataSetConnectionPlivora"));
    connection.setDataSet(&data);
    engine.addDataConnection(&connection);
    RvProject project;
    project.setEngine(&engine);
    project.setProjectFile(passedName);
    project.Open();

    const ReportDefinition &report = project.activeReport();
    QCOMPARE(report.title, title);
    QCOMPARE(int(report.orientation), orientation);
    QStringList shownHeaders;
    QStringList fields;
    for (const ReportColumn &column : report.columns) {
        shownHeaders.append(column.header);
        fields.append(column.field);
    }
    QCOMPARE(shownHeaders, headers);
    // Each column shows the field of the same position in the data: the first N of the fifteen
    // fields, N being the number of headers.
    QCOMPARE(fields, fifteenFields().mid(0, headers.size()));

    const ReportDocument doc = engine.generate(report, project.openedPath());
    // A single record must fit on one page.
    QCOMPARE(doc.pageCount(), 1);
    RvRenderPDF pdf;
    pdf.renderToFile(doc, QStringLiteral("out.pdf"));
    // pdftotext with -layout and "-" writes the page text, kept in its layout, to standard output,
    // which is read here as UTF-8.
    const QString text = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {"-layout", "out.pdf", "-"}));
    QVERIFY2(text.contains(title), qPrintable(text));
    // The page footer must read as page 1 of 1.
    QVERIFY(text.contains(QStringLiteral("Seite 1 von 1")));
    for (int i = 0; i < headers.size(); ++i) {
        QVERIFY2(text.contains(headers.at(i)), qPrintable(headers.at(i)));
        // Each value holds the letter ä, so this also checks that such letters reach the PDF text
        // unchanged.
        QVERIFY2(text.contains(values.at(i)), qPrintable(values.at(i)));
    }
    // Every column has room for its header: none is cut short.
    QVERIFY2(!text.contains(QChar(0x2026)), qPrintable(text));
}

QTEST_MAIN(TestReportProject)
#include "tst_report_project.moc"
