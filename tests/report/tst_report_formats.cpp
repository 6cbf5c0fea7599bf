/*
 * Tests that a small report renders the same data to PDF, HTML, RTF and plain text, and that
 * failed writes leave nothing behind. Each test builds a ReportDocument through document(), writes
 * it with one renderer via render() or renderToFile, and reads the result back. PDF output is read
 * with the pdfinfo, pdffonts and pdftotext tools, RTF with unrtf or readRtf, and HTML with
 * readHtmlTables. readPages turns any of the four formats into one common page list, so
 * pageBreaking can check every format the same way. init and cleanup give each test a fresh
 * temporary directory as the current directory, which the relative file names here rely on.
 */
#include "platform/AnsiCodePage.h"
#include "report/ReportDocument.h"
#include "report/ReportErrors.h"
#include "support/FullDisk.h"
#include "support/ReportTestSupport.h"
#include "report/RvDataSetConnection.h"
#include "report/RvProject.h"
#include "report/RvRenderHTML.h"
#include "report/RvRenderPDF.h"
#include "report/RvRenderRTF.h"
#include "report/RvRenderText.h"
#include "report/RvSystem.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace reporttest;

namespace {

// The header row the test project prints. Both the per-format checks and readPages compare against
// it.
const QStringList headers{"Name", "Artikel", "Anz", "Bemerkung"};

// A renderer that breaks down half-way through its output.
class FailingRender : public RvRender
{
public:
    // Writes 100 bytes before throwing, so renderToFile already has partial output when the
    // failure arrives.
    FailingRender() : RvRender(QStringLiteral("Broken"), QStringLiteral("*.txt"), nullptr) { }
    void render(const ReportDocument &, QIODevice &out, const RvPageProgress &) const override
    {
        out.write(QByteArray(100, 'x'));
        throw EReportOutputError(QStringLiteral("Disk full"));
    }
};

// A renderer whose whole output is a few hundred bytes, less than a file's write buffer.
class SmallRender : public RvRender
{
public:
    SmallRender() : RvRender(QStringLiteral("Small"), QStringLiteral("*.txt"), nullptr) { }
    // Writes 300 bytes and returns normally. A write that fails can then only show up when the
    // file is committed, not during render.
    void render(const ReportDocument &, QIODevice &out, const RvPageProgress &) const override
    {
        out.write(QByteArray(300, 's'));
    }
};

// Returns a copy of the cells with every blank turned into U+00A0, the form the default HTML
// output is expected to hold. The loop takes each cell by value, so replace never touches the
// caller's list.
QStringList nbsp(const QStringList &cells)
{
    QStringList result;
    for (QString cell : cells)
        result.append(cell.replace(QLatin1Char(' '), QChar(0xA0)));
    return result;
}

// What a page shows, read back from any of the four formats.
struct ReadPage
{
    // Set when the page has a line or row equal to headers.
    bool headerRow = false;
    QStringList firstCells; // the first cell of each record, in order
    // The footer with its whitespace simplified. For RTF it is the "(field)" placeholder.
    QString footer;
};

} // namespace

// QtTest runs each private slot as a test, calling init before it and cleanup after it. Each slot
// ending in _data supplies the rows for the slot of the same name.
class TestReportFormats : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sameDataInEveryFormat_data();
    void sameDataInEveryFormat();
    void pageBreaking_data();
    void pageBreaking();
    void longCellsStayInTheirColumns();
    void rtfEscape_data();
    void rtfEscape();
    void htmlServerModeAndBreakingSpaces();
    void unwritableOutput_data();
    void unwritableOutput();
    void failureLeavesNoHalfFile();
    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();

private:
    ReportDocument document(const ReportDataSet &data);
    QString render(const RvRender &renderer, const ReportDocument &doc, const QString &name);
    QList<ReadPage> readPages(const QString &format, const QString &file);

    QString m_previousDir;
    std::unique_ptr<QTemporaryDir> m_dir;
    // One renderer of each format is shared by all tests. Every renderer call used here is const.
    RvRenderPDF m_pdf;
    RvRenderHTML m_html;
    RvRenderRTF m_rtf;
    RvRenderText m_text;
};

void TestReportFormats::init()
{
    // The old directory is saved so cleanup can restore it before the temporary directory is
    // deleted.
    m_previousDir = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // From here on, Test.rav and every relative name in the tests land in the temporary directory.
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestReportFormats::cleanup()
{
    // Switches back first, so that reset does not delete the directory that is still current.
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

ReportDocument TestReportFormats::document(const ReportDataSet &data)
{
    // Writes the project to the current directory, so each generated document starts from the same
    // Test.rav. It is the file failureLeavesNoHalfFile expects to find left over.
    writeFile(QStringLiteral("Test.rav"), smallProject());
    RvSystem engine;
    // Clears only the soShowStatus bit and keeps the other options.
    engine.SystemOptions &= ~RvSystemOptions(soShowStatus);
    // A fixed report time makes the printed "Druckdatum: 01.02.2024 09:05" predictable in every
    // format.
    engine.ReportDateTime = QDateTime(QDate(2024, 2, 1), QTime(9, 5));
    RvDataSetConnection connection(QStringLiteral("RvDataSetConnectionPlivora"));
    // setDataSet takes a non-const pointer. The data set is only read while the report is
    // generated here.
    connection.setDataSet(const_cast<ReportDataSet *>(&data));
    engine.addDataConnection(&connection);
    RvProject project;
    project.setEngine(&engine);
    project.setProjectFile(QStringLiteral("Test"));
    project.Open();
    // generate runs while engine, connection and project are still alive in this scope.
    return engine.generate(project.activeReport(), project.openedPath());
}

QString TestReportFormats::render(const RvRender &renderer, const ReportDocument &doc, const QString &name)
{
    // Builds an absolute path inside the temporary directory from the name and the renderer's own
    // suffix. Any exception from renderToFile reaches the caller.
    const QString file = QDir(m_dir->path()).filePath(name + renderer.defaultSuffix());
    renderer.renderToFile(doc, file);
    return file;
}

void TestReportFormats::sameDataInEveryFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("PDF") << "pdf";
    QTest::newRow("HTML") << "html";
    QTest::newRow("RTF") << "rtf";
    QTest::newRow("TXT") << "txt";
}

void TestReportFormats::sameDataInEveryFormat()
{
    QFETCH(QString, format);
    const ReportTable data = smallData();
    const ReportDocument doc = document(data);
    // The third record's 1000-character cell must be cut in the page formats. The all-empty fourth
    // record must still count as a record.
    const QList<QStringList> records{
        {"Müller", "Kasack weiß", "12", "Größe & Weite"},
        {"Öztürk", "Hose <blau>", "7", R"("Zitat" {RTF} \ back)"},
        {"Weiß", "Schürze", "0", QString(1000, u'L')},
        {"", "", "", ""},
    };

    if (format == u"pdf") {
        const QString file = render(m_pdf, doc, QStringLiteral("liste"));
        const QString info = QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), {file}));
        QVERIFY2(info.contains(QRegularExpression("Title: +Testliste\n")), qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression("Creator: +Plivora\n")), qPrintable(info));
        // A5 is 420 x 595 points, and four records fit on a single page.
        QVERIFY2(info.contains(QRegularExpression("Pages: +1\n")), qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression("Page size: +420 x 595 pts \\(A5\\)")), qPrintable(info));
        // Every font is embedded.
        const QStringList fonts =
            QString::fromUtf8(runTool(QStringLiteral("pdffonts"), {file})).split('\n', Qt::SkipEmptyParts);
        QVERIFY(fonts.size() > 2);
        // pdffonts prints a heading line and a dashed line first. The emb column is read fifth
        // from the end, because the object number and generation take the last two columns, and
        // font names and types may contain blanks.
        for (const QString &line : fonts.mid(2)) {
            const QStringList columns = line.split(' ', Qt::SkipEmptyParts);
            QVERIFY2(columns.size() >= 5 && columns.at(columns.size() - 5) == u"yes", qPrintable(line));
        }
        // The text is there to select and search.
        const QString text = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {"-layout", file, "-"}));
        for (const QString &expected :
             headers + QStringList{"Testliste", "Druckdatum: 01.02.2024 09:05", "4 Datensätze", "Seite 1 von 1"})
            QVERIFY2(text.contains(expected), qPrintable(expected + "\n" + text));
        // Only the first two records are checked cell by cell. The third has its long cell cut and
        // the fourth is empty, so Weiß and Schürze are checked on their own.
        for (const QStringList &record : records.mid(0, 2)) {
            for (const QString &cell : record)
                QVERIFY2(text.contains(cell), qPrintable(cell + "\n" + text));
        }
        QVERIFY(text.contains(QStringLiteral("Weiß")));
        QVERIFY(text.contains(QStringLiteral("Schürze")));
        // The 1000-character cell is cut with an ellipsis inside its column.
        QVERIFY2(text.contains(QRegularExpression("LLLLLLLLLL+…")), qPrintable(text));
        // No run of 100 L survives, so the cut happens long before the full cell.
        QVERIFY(!text.contains(QString(100, u'L')));
    } else if (format == u"html") {
        const QByteArray html = readFile(render(m_html, doc, QStringLiteral("liste")));
        const HtmlTables read = readHtmlTables(html);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.tables.size(), 1);
        QList<QStringList> expected{headers};
        // HTML keeps every cell in full, including the 1000 L and the empty record. The cells
        // carry non-breaking spaces where the data has blanks.
        for (const QStringList &record : records)
            expected.append(nbsp(record));
        QCOMPARE(read.tables.first(), expected);
        QCOMPARE(read.footers.size(), 1);
        QVERIFY2(read.footers.first().contains(QStringLiteral("Seite 1 von 1")), qPrintable(read.footers.first()));
        QVERIFY(html.contains("<title>Testliste</title>"));
        QVERIFY(html.contains("<meta charset=\"utf-8\"/>"));
        QVERIFY(html.contains("&quot;Zitat&quot;"));
    } else if (format == u"rtf") {
        const QString file = render(m_rtf, doc, QStringLiteral("liste"));
        const RtfContent read = readRtf(readFile(file));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        // RTF also keeps full cells. The word processor wraps them, so nothing is cut.
        QCOMPARE(read.rows, QList<QStringList>{headers} + records);
        QCOMPARE(read.headerRows, 1);
        QCOMPARE(read.pageBreaks, 0);
        // Title and print date share the first paragraph, separated by one tab.
        QCOMPARE(read.paragraphs.value(0), QStringLiteral("Testliste\tDruckdatum: 01.02.2024 09:05"));
        // unrtf shows the windows-1252 fallbacks; its tab before a cell can come
        // after a first non-ASCII letter, so each row is compared without the tabs.
        const QStringList lines = platform::fromAnsi(runTool(QStringLiteral("unrtf"), {"--text", file})).split('\n');
        // The empty fourth record is left out: its joined string is empty. A line passes if it has
        // exactly four tabs and its text, without the tabs, equals the row.
        for (const QStringList &row : QList<QStringList>{headers} + records.mid(0, 3)) {
            const QString joined = row.join(QString());
            const bool found = std::any_of(lines.cbegin(), lines.cend(), [&](QString line) {
                return line.count(QLatin1Char('\t')) == 4 && line.remove(QLatin1Char('\t')).trimmed() == joined;
            });
            QVERIFY2(found, qPrintable(joined + "\n" + lines.join('\n')));
        }
    } else {
        const QByteArray text = readFile(render(m_text, doc, QStringLiteral("liste")));
        QStringList lines(46);
        lines[3] = QStringLiteral("    Testliste             Druckdatum: 01.02.2024 09:05");
        lines[4] = QStringLiteral("    ") + QString(50, u'=');
        lines[5] = QStringLiteral("    Name        Artikel          Anz Bemerkung");
        lines[6] = QStringLiteral("    Müller      Kasack weiß       12 Größe & Weite");
        // The Bemerkung column is 16 wide: the cut gives `"Zitat" {RTF} \` plus a blank, and the
        // expected line ends without that blank, so trailing blanks are dropped.
        lines[7] = QStringLiteral(R"(    Öztürk      Hose <blau>        7 "Zitat" {RTF} \)");
        lines[8] = QStringLiteral("    Weiß        Schürze            0 ") + QString(16, u'L');
        lines[44] = QStringLiteral("    ") + QString(50, u'-');
        lines[45] = QStringLiteral("    4 Datensätze                         Seite 1 von 1");
        // Every line ends with CRLF, the last one too. A single page has no form feed.
        QCOMPARE(text, (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    }
}

// Returns one ReadPage per page, or an empty list when the file cannot be read consistently. Since
// no row of pageBreaking_data expects zero pages, an empty list always fails the page count.
QList<ReadPage> TestReportFormats::readPages(const QString &format, const QString &file)
{
    QList<ReadPage> pages;
    // Captures "Name N", the first cell of a record from numberedData, at the start of a line.
    static const QRegularExpression record(QStringLiteral("^\\s*(Name \\d+)\\s"));
    if (format == u"pdf") {
        const QString info = QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), {file}));
        // pdftotext is then run once per page, using -f and -l on the same number.
        const int count = QRegularExpression("Pages: +(\\d+)").match(info).captured(1).toInt();
        for (int p = 1; p <= count; ++p) {
            ReadPage page;
            const QString text =
                QString::fromUtf8(runTool(QStringLiteral("pdftotext"),
                                          {"-layout", "-f", QString::number(p), "-l", QString::number(p), file, "-"}));
            for (const QString &line : text.split('\n')) {
                if (line.contains(QRegularExpression("^\\s*Name\\s+Artikel\\s+Anz\\s+Bemerkung\\s*$")))
                    page.headerRow = true;
                else if (const auto match = record.match(line); match.hasMatch())
                    page.firstCells.append(match.captured(1));
                else if (line.contains(QStringLiteral("Seite")))
                    page.footer = line.simplified();
            }
            pages.append(page);
        }
    } else if (format == u"html") {
        const HtmlTables read = readHtmlTables(readFile(file));
        // Each HTML table is one page with its own footer. If the two counts differ, the pages
        // cannot be paired.
        if (!read.error.isEmpty() || read.tables.size() != read.footers.size())
            return {};
        for (qsizetype t = 0; t < read.tables.size(); ++t) {
            ReadPage page;
            page.headerRow = read.tables.at(t).value(0) == headers;
            for (const QStringList &row : read.tables.at(t).mid(1))
                page.firstCells.append(row.value(0).replace(QChar(0xA0), QLatin1Char(' ')));
            page.footer = read.footers.at(t).simplified();
            pages.append(page);
        }
    } else if (format == u"rtf") {
        const RtfContent read = readRtf(readFile(file));
        if (!read.error.isEmpty())
            return {};
        for (qsizetype r = 0; r < read.rows.size(); ++r) {
            // Each header row starts a new page. Any rows before the first header row are dropped.
            if (read.headerRow.at(r)) {
                pages.append(ReadPage{read.rows.at(r) == headers, {}, {}});
            } else if (!pages.isEmpty()) {
                pages.last().firstCells.append(read.rows.at(r).value(0));
            }
        }
        // The page numbers are fields of the word processor's footer.
        if (read.pageBreaks != pages.size() - 1)
            return {};
        for (ReadPage &page : pages)
            page.footer = QStringLiteral("(field)");
    } else {
        // The text format separates pages with form feeds and lines with CRLF.
        const QStringList texts = QString::fromUtf8(readFile(file)).split(QLatin1Char('\f'));
        for (const QString &text : texts) {
            ReadPage page;
            const QStringList lines = text.split(QStringLiteral("\r\n"));
            for (const QString &line : lines) {
                if (line == u"    Name        Artikel          Anz Bemerkung")
                    page.headerRow = true;
                else if (const auto match = record.match(line); match.hasMatch())
                    page.firstCells.append(match.captured(1));
                else if (line.contains(QStringLiteral("Seite")))
                    page.footer = line.simplified();
            }
            pages.append(page);
        }
    }
    return pages;
}

void TestReportFormats::pageBreaking_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("records");
    QTest::addColumn<QList<int>>("perPage");
    for (const char *format : {"pdf", "html", "rtf", "txt"}) {
        // Even with no records, one page with a header row and footer is expected.
        QTest::addRow("%s, no record", format) << format << 0 << QList<int>{0};
        QTest::addRow("%s, one full page", format) << format << 38 << QList<int>{38};
        QTest::addRow("%s, one over", format) << format << 39 << QList<int>{38, 1};
        // A page holds 38 records, so 100 records give 38 + 38 + 24.
        QTest::addRow("%s, 100 records", format) << format << 100 << QList<int>{38, 38, 24};
    }
}

// Every page repeats the header row and is numbered "Seite n von m"; the records
// follow each other across the pages without a gap or a repeat.
void TestReportFormats::pageBreaking()
{
    QFETCH(QString, format);
    QFETCH(int, records);
    QFETCH(QList<int>, perPage);
    const ReportTable data = numberedData(records);
    const ReportDocument doc = document(data);
    // Picks the renderer through the common base pointer. Any format not listed falls through to
    // text.
    const RvRender *renderer = format == u"pdf"    ? static_cast<const RvRender *>(&m_pdf)
                               : format == u"html" ? static_cast<const RvRender *>(&m_html)
                               : format == u"rtf"  ? static_cast<const RvRender *>(&m_rtf)
                                                   : static_cast<const RvRender *>(&m_text);
    const QList<ReadPage> pages = readPages(format, render(*renderer, doc, QStringLiteral("seiten")));
    QCOMPARE(pages.size(), perPage.size());
    // Counts across pages, so a record that is lost or repeated at a page break shifts every later
    // name and fails the comparison.
    int next = 1;
    for (qsizetype p = 0; p < pages.size(); ++p) {
        QVERIFY2(pages.at(p).headerRow, qPrintable(QStringLiteral("page %1 has no header row").arg(p + 1)));
        QStringList expected;
        for (int i = 0; i < perPage.at(p); ++i)
            expected.append(QStringLiteral("Name %1").arg(next++));
        QCOMPARE(pages.at(p).firstCells, expected);
        if (format != u"rtf") {
            const QString count =
                records == 1 ? QStringLiteral("1 Datensatz") : QStringLiteral("%1 Datensätze").arg(records);
            QCOMPARE(pages.at(p).footer, QStringLiteral("%1 Seite %2 von %3").arg(count).arg(p + 1).arg(pages.size()));
        }
    }
}

// A cell far wider than its column is cut inside it: in the PDF no word of a
// column reaches into the next one, in the text file each column keeps its width.
void TestReportFormats::longCellsStayInTheirColumns()
{
    ReportTable data({"Spalte1", "Spalte2", "Spalte3", "Spalte4"});
    data.appendRecord({QString(1000, u'A'), QString(1000, u'B'), QString(1000, u'9'), QString(1000, u'D')});
    data.appendRecord({"kurz", QString(500, u'ö') + "\n" + QString(500, u'x'), "1", "Ende"});
    const ReportDocument doc = document(data);

    const QString pdf = render(m_pdf, doc, QStringLiteral("lang"));
    const QString bbox = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {"-bbox", pdf, "-"}));
    // Column edges in points: 10, 40, 80, 95 and 138 mm.
    const QList<double> edges{28.35, 113.39, 226.77, 269.29, 391.18};
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"[\\d.]+\" xMax=\"([\\d.]+)\" yMax=\"[\\d.]+\">([^<]*)</word>"));
    int checked = 0;
    for (auto it = word.globalMatch(bbox); it.hasNext();) {
        const auto match = it.next();
        const QString text = match.captured(3);
        // Only words from the overlong cells are checked. The short cells like "kurz" and "Ende"
        // are skipped.
        if (!text.contains(QStringLiteral("AAA")) && !text.contains(QStringLiteral("BBB"))
            && !text.contains(QStringLiteral("999")) && !text.contains(QStringLiteral("DDD"))
            && !text.contains(QStringLiteral("ööö")))
            continue;
        const double left = match.captured(1).toDouble();
        const double right = match.captured(2).toDouble();
        // Column index of the word's left edge. A word starting at 120 pt finds 226.77 as the
        // first edge above it, at index 2, so it lies in column 1 and must end by 226.77.
        const auto column = std::upper_bound(edges.cbegin(), edges.cend(), left) - edges.cbegin() - 1;
        QVERIFY2(column >= 0 && column < 4, qPrintable(text));
        QVERIFY2(right <= edges.at(column + 1),
                 qPrintable(QStringLiteral("%1 ends at %2").arg(text.left(10)).arg(right)));
        QVERIFY2(text.endsWith(QChar(0x2026)), qPrintable(text));
        ++checked;
    }
    // The four 1000-character cells of the first record and the cut ö cell of the second must each
    // appear as exactly one word.
    QCOMPARE(checked, 5);

    const QStringList lines = QString::fromUtf8(m_text.renderText(doc)).split(QStringLiteral("\r\n"));
    // The text format cuts without an ellipsis, to widths of 11, 14, 5 and 16 characters. Each
    // column is followed by one blank, and the Anz column is right-aligned.
    QCOMPARE(lines.value(6), QStringLiteral("    %1 %2 %3 %4")
                                 .arg(QString(11, u'A'), QString(14, u'B'), QString(5, u'9'), QString(16, u'D')));
    // A line break inside a value stays on the record's one line.
    QCOMPARE(lines.value(7), QStringLiteral("    kurz        %1     1 Ende").arg(QString(14, u'ö')));

    const HtmlTables html = readHtmlTables(m_html.renderHtml(doc));
    QVERIFY2(html.error.isEmpty(), qPrintable(html.error));
    // HTML keeps the whole 1000-character cell.
    QCOMPARE(html.tables.value(0).value(1).value(0), QString(1000, u'A'));
    const RtfContent rtf = readRtf(m_rtf.renderRtf(doc));
    QVERIFY2(rtf.error.isEmpty(), qPrintable(rtf.error));
    // Row 0 is the header. RTF keeps the full value, reading back its line break as a blank.
    QCOMPARE(rtf.rows.value(2).value(1), QString(500, u'ö') + " " + QString(500, u'x'));
}

void TestReportFormats::rtfEscape_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rtf");
    QTest::newRow("plain") << "Hose 42"
                           << "Hose 42";
    // Backslash and braces, which RTF treats as control characters, each get a backslash.
    QTest::newRow("specials") << R"(a\b{c}d)"
                              << R"(a\\b\{c\}d)";
    QTest::newRow("umlaut") << "Müller"
                            << R"(M\u252\'fcller)";
    QTest::newRow("sharp s") << "weiß"
                             << R"(wei\u223\'df)";
    QTest::newRow("euro in windows-1252") << "5 €"
                                          << R"(5 \u8364\'80)";
    // Letters missing from windows-1252 fall back to a similar ASCII letter: Ł (321) to L, ź (378)
    // to z.
    QTest::newRow("similar letter") << "Łódź"
                                    << R"(\u321L\u243\'f3d\u378z)";
    // N is a signed 16-bit number: 0xFB01 = 64257, and 64257 - 65536 = -1279. With no fallback
    // letter, "?" is used.
    QTest::newRow("above 32767 is negative") << QString(QChar(0xFB01)) << R"(\u-1279?)";
    QTest::newRow("no fallback") << "中"
                                 << R"(\u20013?)";
    // The emoji U+1F600 is written as its two UTF-16 halves: 0xD83D gives 55357 - 65536 = -10179,
    // and 0xDE00 gives 56832 - 65536 = -8704.
    QTest::newRow("surrogate pair") << "😀"
                                    << R"(\u-10179?\u-8704?)";
    // A control character such as a tab becomes a blank.
    QTest::newRow("control character") << "a\tb"
                                       << "a b";
}

void TestReportFormats::rtfEscape()
{
    QFETCH(QString, text);
    QFETCH(QString, rtf);
    QCOMPARE(RvRenderRTF::escape(text), rtf);
}

void TestReportFormats::htmlServerModeAndBreakingSpaces()
{
    const ReportTable data = smallData();
    const ReportDocument doc = document(data);
    // Uses a renderer of its own, so the shared m_html keeps its default settings for the other
    // tests.
    RvRenderHTML html;
    html.ServerMode = true;
    html.UseBreakingSpaces = true;
    const QByteArray fragment = html.renderHtml(doc);
    // Server mode writes only a fragment of page divs, with no document frame and no style block.
    QVERIFY(fragment.startsWith("<div class=\"page\">"));
    QVERIFY(!fragment.contains("<html") && !fragment.contains("<body") && !fragment.contains("<style"));
    // Well-formed once wrapped in one element; blanks stay ordinary spaces.
    const HtmlTables read = readHtmlTables("<body>" + fragment + "</body>");
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    // Row 1 is the first record. Its blanks compare equal to ordinary spaces, unlike the nbsp form
    // the default output is expected to hold.
    QCOMPARE(read.tables.value(0).value(1), (QStringList{"Müller", "Kasack weiß", "12", "Größe & Weite"}));
}

void TestReportFormats::unwritableOutput_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    for (const char *format : {"pdf", "html", "rtf", "txt"}) {
        // The parent folder "fehlt" does not exist. The reason is only a prefix, because a system
        // message follows it.
        QTest::addRow("%s into a missing folder", format) << format << "fehlt/liste"
                                                          << "cannot be created: ";
        // The name "ordner" plus the suffix hits the folder that the test creates first.
        QTest::addRow("%s onto a folder", format) << format << "ordner"
                                                  << "cannot be created: it is a directory.";
    }
}

void TestReportFormats::unwritableOutput()
{
    QFETCH(QString, format);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    // Creates the "ordner.<format>" folder that the second row writes onto.
    QVERIFY(QDir().mkpath(QStringLiteral("ordner.") + format));
    const ReportTable data = smallData();
    const ReportDocument doc = document(data);
    const RvRender *renderer = format == u"pdf"    ? static_cast<const RvRender *>(&m_pdf)
                               : format == u"html" ? static_cast<const RvRender *>(&m_html)
                               : format == u"rtf"  ? static_cast<const RvRender *>(&m_rtf)
                                                   : static_cast<const RvRender *>(&m_text);
    const QString file = QDir(m_dir->path()).filePath(name + QLatin1Char('.') + format);
    // A snapshot of the directory. Afterwards the same entries, and no temporary file, must
    // remain.
    const QStringList before = QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    try {
        renderer->renderToFile(doc, file);
        QFAIL("the output was written");
    } catch (const EReportOutputError &error) {
        // The message names the full path that was passed in, followed by the reason from the data
        // row.
        QVERIFY2(error.message().contains(QStringLiteral("The output file \"%1\" %2").arg(file, reason)),
                 qPrintable(error.message()));
    }
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    // Writing onto the folder must also leave nothing inside it.
    QVERIFY(QDir(QStringLiteral("ordner.") + format).isEmpty());
}

// A renderer failing half-way leaves neither a half file nor its temporary file,
// and an older file of that name as it was.
void TestReportFormats::failureLeavesNoHalfFile()
{
    const ReportTable data = smallData();
    const ReportDocument doc = document(data);
    FailingRender broken;
    writeFile(QStringLiteral("alt.txt"), "alter Inhalt");
    // First a name that does not exist yet, then one with an older file. The renderer's exception
    // must arrive unchanged.
    for (const QString &name : {QStringLiteral("neu.txt"), QStringLiteral("alt.txt")}) {
        try {
            broken.renderToFile(doc, name);
            QFAIL("the broken renderer succeeded");
        } catch (const EReportOutputError &error) {
            QCOMPARE(error.message(), QStringLiteral("Disk full"));
        }
    }
    QStringList left = QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    left.sort();
    // Test.rav is the project file written by document(). neu.txt and any temporary file must be
    // gone.
    QCOMPARE(left, (QStringList{"Test.rav", "alt.txt"}));
    QCOMPARE(readFile(QStringLiteral("alt.txt")), QByteArray("alter Inhalt"));
}

void TestReportFormats::fullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("format");
    // "small" selects SmallRender, whose output never leaves the write buffer before the commit.
    for (const char *format : {"small", "txt", "html", "rtf", "pdf"})
        QTest::newRow(format) << format;
}

// On a file system with no room left, a small output (the bytes all still in
// the write buffer when the file is committed) must fail as loudly as a large
// one and leave the older file of that name whole.
void TestReportFormats::fullDiskKeepsTheOldFile()
{
    QFETCH(QString, format);
    const ReportTable data = smallData();
    const ReportDocument doc = document(data);
    const SmallRender small;
    // The same selection as in pageBreaking, by reference and with the extra small renderer.
    const RvRender &renderer = format == u"small"  ? static_cast<const RvRender &>(small)
                               : format == u"pdf"  ? static_cast<const RvRender &>(m_pdf)
                               : format == u"html" ? static_cast<const RvRender &>(m_html)
                               : format == u"rtf"  ? static_cast<const RvRender &>(m_rtf)
                                                   : static_cast<const RvRender &>(m_text);
    testsupport::FullDisk disk;
    const QString name = QStringLiteral("Liste") + renderer.defaultSuffix();
    // The older file is placed before the disk is filled, so the render finds it and no free
    // space.
    disk.put(name, "older output");
    disk.fill();
    try {
        renderer.renderToFile(doc, disk.filePath(name));
        // kind() is part of the failure text, so the log shows which full-disk setup let the write
        // through.
        QFAIL(qPrintable(QStringLiteral("written on a full disk (%1)").arg(disk.kind())));
    } catch (const EReportOutputError &error) {
        QVERIFY2(error.message().contains(QStringLiteral("cannot be written")), qPrintable(error.message()));
    }
    // Only the older file may remain: no temporary file and no second file.
    QCOMPARE(disk.files(), QStringList{name});
    QFile old(disk.filePath(name));
    QVERIFY(old.open(QIODevice::ReadOnly));
    // Its contents must be exactly the bytes written before the disk was filled.
    QCOMPARE(old.readAll(), QByteArray("older output"));
}

QTEST_MAIN(TestReportFormats)
#include "tst_report_formats.moc"
