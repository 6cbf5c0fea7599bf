/*
 * Tests the "Auswertungen" sheet of the real data window against a scripted service that
 * DataWindowFixture sets up anew for each test and drops in cleanup. showWindow queues three count
 * replies, shows the window, waits for its show sequence to end, then stops the tick timer and
 * clears the recorded requests, so later checks see only a test's own traffic. Replies must be
 * queued in the order the window will ask for them: a count from an Init path first, then the
 * chunk. Tests either let "Berechnen" fetch both lists through the service or pass lists straight
 * to the page with setLists, then check views, exports and key handling.
 */
#include "dataview/EvaluationPage.h"
#include "dataview/UPlivoraDaten.h"
#include "dataview/widgets/TShape.h"
#include "dataview/widgets/TStringGrid.h"
#include "exchange/UPlivoraCom.h"
#include "output/CsvExport.h"
#include "output/PrintComponents.h"
#include "platform/DateText.h"
#include "support/DataWindowFixture.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

using evaluation::View;
using testsupport::ScriptedReply;

namespace {

// The scripted service answers count and chunk requests with rows wrapped this way.
std::string table(const std::string &rows)
{
    return "<table>" + rows + "</table>";
}

// A single row holding only the number, e.g. countReply(3) gives "<table><tr>3</tr></table>". The
// tests queue it for the Init request that comes before each chunk.
ScriptedReply countReply(int total)
{
    return ScriptedReply::xml(table("<tr>" + std::to_string(total) + "</tr>"));
}

// Cells are written in the order given. cells({""}) gives a row with one empty cell, which the
// tests put last in every chunk that completes a list.
std::string cells(const std::vector<std::string> &values)
{
    std::string row = "<tr>";
    for (const std::string &v : values)
        row += "<td>" + v + "</td>";
    return row + "</tr>";
}

// Dates relative to today reach the page in the text form platform::dateText produces, so day
// counts in the views do not depend on the run date.
std::string wire(const QDate &day)
{
    return platform::dateText(day).toStdString();
}

// WaescheID, TraegerNr, Name, Vorname, ArtNr, Artikel, Ort, AnzEingang, Angelegt, Eingang, LieferAdrID,
// Ausgang, LetzteCharge, Groesse, MaxWasch
QStringList itemRow(const QString &id, const QString &wearer, const QString &received, const QString &receipts)
{
    // Only the id, wearer, receipt date (Eingang) and receipt count (AnzEingang) vary between
    // items. Ausgang is left empty, so no item has come back after its receipt.
    return {id,           wearer,   "Weiß", "Anna", "1020",     "Hose blau", "Wäscherei", receipts,
            "01.01.2020", received, "12",   "",     "240101-1", "52",        "100"};
}

// Both wearers have the same name and differ only in Wohnbereich. Filtering on "Sonnenhof"
// therefore keeps wearer 101 with items S000001 and S000003, and drops S000002, which belongs to
// 102.
const QList<QStringList> wearers{{"101", "Weiß", "Anna", "1.02", "11", "Sonnenhof"},
                                 {"102", "Weiß", "Anna", "2.07", "12", "Rosengarten"}};

// Each item at the laundry for weeks, worn and unseen: in every item view.
const QList<QStringList> items{itemRow("S000001", "101", "02.01.2024", "95"),
                               itemRow("S000002", "102", "10.01.2024", "99"),
                               itemRow("S000003", "101", "01.01.2024", "100")};

// A file that cannot be opened reads as "<missing>", so a failed comparison shows that marker
// instead of an empty byte array.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// The sheet "Auswertungen" in the real data window, against the scripted service.
class TestEvaluationPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fourthSheetServesNoList();
    void computeFetchesTheWholeListsOverItsOwnRecords();
    void aFailedFetchIsShownAndCanBeAskedAgain();
    void exportWritesTheViewAsShown_data();
    void exportWritesTheViewAsShown();
    void windowKeysPressThisPagesButtons_data();
    void windowKeysPressThisPagesButtons();

private:
    void showWindow();
    QList<testsupport::RecordedRequest> requestsTo(const std::string &path) const;

    // m_env owns the window and the server. w and page only point into it, and cleanup resets them
    // so neither outlives the fixture.
    std::unique_ptr<testsupport::DataWindowFixture> m_env;
    TFPlivoraDaten *w = nullptr;
    dataview::EvaluationPage *page = nullptr;
};

void TestEvaluationPage::init()
{
    m_env = std::make_unique<testsupport::DataWindowFixture>();
    w = m_env->window;
    // The evaluation sheet is a member of the window, so every test reaches the same instance
    // through w.
    page = w->TabSheetAuswertungen;
}

void TestEvaluationPage::cleanup()
{
    m_env.reset();
    w = nullptr;
    page = nullptr;
}

void TestEvaluationPage::showWindow()
{
    for (int total : {35, 12, 9})
        m_env->server->enqueue(countReply(total));
    w->show();
    // Waits up to 30 s for the three count replies to be consumed. Stopping Timer1 afterwards
    // means ticks happen only where a test calls Timer1Timer itself.
    QTRY_VERIFY_WITH_TIMEOUT(!w->isShowing(), 30000);
    w->Timer1->stop();
    m_env->server->clearRequests();
}

// Returns the recorded requests for one path, in the order they arrived. The result is empty if
// none match.
QList<testsupport::RecordedRequest> TestEvaluationPage::requestsTo(const std::string &path) const
{
    QList<testsupport::RecordedRequest> found;
    for (const auto &r : m_env->server->requests())
        if (r.path == path)
            found << r;
    return found;
}

void TestEvaluationPage::fourthSheetServesNoList()
{
    QTabWidget *pages = w->PageControlData;
    QCOMPARE(pages->count(), 4);
    const QStringList captions{pages->tabText(0), pages->tabText(1), pages->tabText(2), pages->tabText(3)};
    QCOMPARE(captions, (QStringList{"Träger", "Wäsche", "Waschvorgänge", "Auswertungen"}));
    QVERIFY(pages->widget(3)->isAncestorOf(page));

    showWindow();
    // The click only sets ReloadBewohner; the request goes out on a later tick, and only while the
    // Träger sheet is on top.
    QTest::mouseClick(w->BitBtnBewLaden, Qt::LeftButton); // a reload waits for its sheet
    pages->setCurrentIndex(3);
    for (int i = 0; i < 3; ++i)
        w->Timer1Timer();
    // Gives a request that any of the three ticks might have started time to reach the server
    // before the check that none arrived.
    QTest::qWait(100);
    QVERIFY(m_env->server->requests().empty());
    QVERIFY(w->ReloadBewohner);
    // A status of 0 on all three transfer records shows that no list exchange began while sheet 3
    // was on top.
    QCOMPARE(FPlivoraCom->BWTransfer.Status, 0);
    QCOMPARE(FPlivoraCom->WAETransfer.Status, 0);
    QCOMPARE(FPlivoraCom->WASCHTransfer.Status, 0);

    // The same tick serves the list once its sheet is on top again.
    pages->setCurrentIndex(0);
    // An empty chunk is enough here; the test only counts the request and checks that the flag is
    // cleared.
    m_env->server->enqueue(ScriptedReply::xml(table("")));
    w->Timer1Timer();
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/BewohnerChunk").size(), 1, 30000);
    QVERIFY(!w->ReloadBewohner);
}

void TestEvaluationPage::computeFetchesTheWholeListsOverItsOwnRecords()
{
    showWindow();
    // Copied before computing, so the checks below can show that the evaluation fetch used its own
    // records and left the sheet's filter, status and last id alone.
    const TWaeKom sheetRecord = FPlivoraCom->WAETransfer;
    w->PageControlData->setCurrentIndex(3);

    const QDate today = QDate::currentDate();
    m_env->server->enqueue(countReply(2));
    // Each list's chunk ends with the one-cell empty row, and the count (2, then 3) matches the
    // number of data rows.
    m_env->server->enqueue(
        ScriptedReply::xml(table(cells({"101", "Wei%C3%9F", "Anna", "1.02", "11", "Sonnenhof"})
                                 + cells({"102", "Wei%C3%9F", "Anna", "2.07", "12", "Rosengarten"}) + cells({""}))));
    m_env->server->enqueue(countReply(3));
    m_env->server->enqueue(ScriptedReply::xml(
        table(cells({"S000001", "101", "Wei%C3%9F", "Anna", "1020", "Hose+blau", "W%C3%A4scherei", "3", "01.01.2020",
                     wire(today.addDays(-20)), "11", "", "b", "52", "100"})
              + cells({"S000002", "102", "Wei%C3%9F", "Anna", "1020", "Hose+blau", "Bewohner", "95", "01.01.2020",
                       wire(today.addDays(-3)), "12", wire(today.addDays(-2)), "b", "52", "100"})
              + cells({"S000003", "101", "Wei%C3%9F", "Anna", "1020", "Hose+blau", "W%C3%A4scherei", "4", "01.01.2020",
                       wire(today.addDays(-2)), "11", wire(today.addDays(-9)), "b", "52", "100"})
              + cells({""}))));
    QSignalSpy computed(page, &dataview::EvaluationPage::computed);
    QTest::mouseClick(page->BitBtnAuswBerechnen, Qt::LeftButton);
    // The button stays off while the fetch runs and turns back on once computed is emitted.
    QVERIFY(!page->BitBtnAuswBerechnen->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(computed.size(), 1, 30000);
    QVERIFY(m_env->fixture->messages.isEmpty());
    QVERIFY(page->BitBtnAuswBerechnen->isEnabled());

    // Counted, then fetched whole with every filter empty.
    QStringList paths;
    for (const auto &r : m_env->server->requests())
        paths << QString::fromStdString(r.path);
    // For each list the count comes first and the chunk second. The empty filter fields in the
    // queries below show the whole list is fetched.
    QCOMPARE(paths, (QStringList{"/BewohnerInit", "/BewohnerChunk", "/WaescheInit", "/WaescheChunk"}));
    QCOMPARE(QString::fromStdString(requestsTo("/BewohnerChunk").first().query),
             QStringLiteral("USER=4711&PW=geheim&LBWNum=0&BewNum=&Vorname=&Name=&WB="));
    QCOMPARE(
        QString::fromStdString(requestsTo("/WaescheChunk").first().query),
        QStringLiteral("USER=4711&PW=geheim&LetzteID=S000000&WaescheID=&BewNum=&Vorname=&Name=&ARTNR=&Artikel=&Charge=&"
                       "Groesse=&MaxWasch=&AnzWasch=&AngVor=&AngNach=&EingVor=&EingNach=&AusgVor=&AusgNach="));
    QCOMPARE(page->DatenAusw->text(), QStringLiteral("Wäsche 3 / 3"));
    QCOMPARE(page->ShapeStatusAusw->penColor(), QColor(0, 255, 0));

    // The sheets' own record and grid are as they were.
    QCOMPARE(FPlivoraCom->WAETransfer.Status, sheetRecord.Status);
    QCOMPARE(FPlivoraCom->WAETransfer.FilterEingVor, sheetRecord.FilterEingVor);
    QCOMPARE(FPlivoraCom->WAETransfer.LetzteIDNummer, sheetRecord.LetzteIDNummer);
    // Two rows in the sheet's own grid means it still holds no records, as before the fetch.
    QCOMPARE(w->StringGridWaesche->rowCount(), 2);

    QCOMPARE(page->DateEditStichtag->date(), today);
    const evaluation::Table backlog = page->shownTable(View::Backlog);
    // S000002 has Ausgang at −2 days, after its receipt at −3, so it has come back and is left
    // out. S000003 has Ausgang at −9, before its receipt at −2, so it still counts as at the
    // laundry.
    QCOMPARE(backlog.rows.size(), 2); // S000002 came back after its receipt
    QCOMPARE(backlog.rows.at(0).mid(0, 6), (QStringList{"S000001", "101", "Weiß", "Anna", "1.02", "Sonnenhof"}));
    // Columns 10 and 11: 20 days since receipt (today −20) and the overdue mark "ja" under the
    // current threshold.
    QCOMPARE(backlog.rows.at(0).mid(10), (QStringList{"20", "ja"}));
    QCOMPARE(backlog.rows.at(1).first(), QStringLiteral("S000003"));
    QCOMPARE(page->shownTable(View::Wear).rows.size(), 1);
    // Stock has one row per wearer, hence two rows.
    QCOMPARE(page->shownTable(View::Stock).rows.size(), 2);
    QCOMPARE(page->TabViews->tabText(0), QStringLiteral("In der Wäscherei (2)"));

    // A setting changed computes again from the lists fetched, without a request.
    m_env->server->clearRequests();
    // With the threshold at 21, an item 20 days in is no longer overdue, so the mark turns empty.
    // The views are recomputed from the lists already held.
    page->SpinEditUeberfaellig->setValue(21);
    QCOMPARE(page->shownTable(View::Backlog).rows.at(0).mid(10), (QStringList{"20", ""}));
    QVERIFY(m_env->server->requests().empty());
}

void TestEvaluationPage::aFailedFetchIsShownAndCanBeAskedAgain()
{
    showWindow();
    w->PageControlData->setCurrentIndex(3);
    m_env->server->enqueue(countReply(1));
    // The count promises one record, but the chunk body breaks off inside a row, so the fetch
    // fails. Its error box mentions "Zeile".
    m_env->server->enqueue(ScriptedReply::xml("<table><tr><td>1</td>"));
    QTest::mouseClick(page->BitBtnAuswBerechnen, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_env->fixture->messages.size(), 1, 30000);
    QVERIFY(m_env->fixture->messages.first().text.contains(QLatin1String("Zeile")));
    QCOMPARE(page->ShapeStatusAusw->penColor(), QColor(128, 0, 0));
    QVERIFY(page->BitBtnAuswBerechnen->isEnabled());
    QVERIFY(!page->BitBtnAuswExport->isEnabled()); // nothing computed to export
    QVERIFY(!page->isLoading());
}

void TestEvaluationPage::exportWritesTheViewAsShown_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("firstColumn");
    // Each view exports to its own file. Under the Sonnenhof filter the item views hold S000001
    // and S000003, shown in descending order. The stock view holds only wearer 101.
    QTest::newRow("In der Wäscherei") << 0 << "Rückstände.csv" << QStringList{"S000003", "S000001"};
    QTest::newRow("Verschleiß") << 1 << "Verschleiß.csv" << QStringList{"S000003", "S000001"};
    QTest::newRow("Lange nicht gesehen") << 2 << "Nicht gesehen.csv" << QStringList{"S000003", "S000001"};
    QTest::newRow("Bestand je Träger") << 3 << "Bestand.csv" << QStringList{"101"};
}

void TestEvaluationPage::exportWritesTheViewAsShown()
{
    QFETCH(int, tab);
    QFETCH(QString, file);
    QFETCH(QStringList, firstColumn);

    showWindow();
    w->PageControlData->setCurrentIndex(3);
    // A fixed Stichtag, together with the fixed dates in items, keeps every view's content the
    // same on each run.
    page->DateEditStichtag->setDate(QDate(2024, 3, 14));
    // Hands both lists to the page directly, without any request, and computes the views from
    // them.
    page->setLists(items, wearers);
    page->ComboBoxWohnbereich->setCurrentIndex(page->ComboBoxWohnbereich->findText(QStringLiteral("Sonnenhof")));
    page->TabViews->setCurrentIndex(tab);
    // Two clicks on the first header: sorted by it, descending.
    QTableView *grid = page->grids[std::size_t(tab)];
    QHeaderView *header = grid->horizontalHeader();
    // Each click lands 5 pixels inside section 0. The test checks the resulting order only after
    // the second click.
    for (int i = 0; i < 2; ++i)
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);

    // The rows as displayed, after filter and sort, are what the export has to reproduce.
    const evaluation::Table shown = page->shownTable(evaluation::views[tab]);
    QStringList ids;
    for (const QStringList &row : shown.rows)
        ids << row.first();
    QCOMPARE(ids, firstColumn);

    QTest::mouseClick(page->BitBtnAuswExport, Qt::LeftButton);
    QVERIFY(m_env->fixture->messages.isEmpty());
    // Expected file: one line of column captions followed by the shown rows, encoded by
    // output::linesCsvBytes as the export encodes them.
    QList<QStringList> lines{QStringList()};
    for (const evaluation::Column &c : shown.columns)
        lines.first() << c.caption;
    lines << shown.rows;
    QCOMPARE(readAll(file), output::linesCsvBytes(lines));
    QVERIFY(page->BitBtnAuswExport->isEnabled());
}

// F5, Ctrl+E and Ctrl+P press "Berechnen", "Export" and "Drucken" here as on the
// lists' sheets, also from the page's inputs.
void TestEvaluationPage::windowKeysPressThisPagesButtons_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("pressed"); // Berechnen, Export, Drucken
    // When true, lists are set before the key press, which is what turns Export and Drucken on.
    QTest::addColumn<bool>("computed"); // lists in, so Export and Drucken are on

    const int none = int(Qt::NoModifier), ctrl = int(Qt::ControlModifier);
    QTest::newRow("F5 in a view") << "grid" << int(Qt::Key_F5) << none << 0 << false;
    QTest::newRow("Ctrl+E in the Wochen field") << "SpinEditWochen" << int(Qt::Key_E) << ctrl << 1 << true;
    QTest::newRow("Ctrl+P in the Stichtag field") << "DateEditStichtag" << int(Qt::Key_P) << ctrl << 2 << true;
    // Before anything is computed, Export is off, so Ctrl+E clicks no button.
    QTest::newRow("Ctrl+E before anything is computed") << "grid" << int(Qt::Key_E) << ctrl << -1 << false;
    QTest::newRow("Return in a field computes nothing")
        << "SpinEditWochen" << int(Qt::Key_Return) << none << -1 << true;
}

void TestEvaluationPage::windowKeysPressThisPagesButtons()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, pressed);
    QFETCH(bool, computed);

    // There is no report project here, so the Drucken handler stops with an error box naming the
    // view's report file.
    PrintComponents print;
    w->Printing = &print;
    auto unhook = qScopeGuard([this] { w->Printing = nullptr; });
    showWindow();
    w->PageControlData->setCurrentIndex(3);
    if (computed)
        page->setLists(items, wearers);
    const QList<QPushButton *> buttons{page->BitBtnAuswBerechnen, page->BitBtnAuswExport, page->BitBtnAuswDrucken};
    QList<std::shared_ptr<QSignalSpy>> clicks;
    for (QPushButton *button : buttons)
        clicks << std::make_shared<QSignalSpy>(button, &QAbstractButton::clicked);
    // Queued in case "Berechnen" runs: a zero count, then a chunk holding only the terminating
    // row.
    m_env->server->enqueue(countReply(0)); // what "Berechnen" asks first
    m_env->server->enqueue(ScriptedReply::xml(table(cells({""}))));

    QApplication::setActiveWindow(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    // "grid" stands for the first view's table; any other value than SpinEditWochen selects the
    // Stichtag field.
    QWidget *target = focus == QLatin1String("grid")             ? static_cast<QWidget *>(page->grids[0])
                      : focus == QLatin1String("SpinEditWochen") ? static_cast<QWidget *>(page->SpinEditWochen)
                                                                 : page->DateEditStichtag;
    target->setFocus();
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    for (int i = 0; i < clicks.size(); ++i)
        QCOMPARE(clicks[i]->count(), i == pressed ? 1 : 0);
    // Rückstände.csv is the file written for the first view. It exists only if Export ran.
    QCOMPARE(QFile::exists(QStringLiteral("Rückstände.csv")), pressed == 1);
    if (pressed == 2) {
        QCOMPARE(m_env->fixture->messages.size(), 1);
        // Its handler ran: without a report project here, its error box names the view's.
        QVERIFY(m_env->fixture->messages[0].text.contains(QStringLiteral("XMLRueckstaende.rav")));
    }
    // Waits for the fetch started by Berechnen to end, so it does not outlast the fixture that
    // cleanup destroys.
    if (pressed == 0)
        QTRY_VERIFY_WITH_TIMEOUT(page->BitBtnAuswBerechnen->isEnabled(), 30000); // its fetch has ended
}

QTEST_MAIN(TestEvaluationPage)
#include "tst_evaluationpage.moc"
