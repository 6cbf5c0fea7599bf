/*
 * Qt Test cases that drive the real data window and the exchange object, both built by a fresh
 * DataWindowFixture per test, against a scripted HTTPS server that answers from a queue of replies
 * or from a handler and records every request. Most tests call showWindow first, which serves the
 * three record counts, waits for the show to finish, stops Timer1 and forgets the recorded
 * requests, so each later tick is driven by hand through tick() or Timer1Timer(). Tests then queue
 * replies, tick, and compare grid cells, record counters, lamp colours, the message boxes the
 * fixture catches and the exact queries sent. Further cases cover column-width files, CSV export,
 * printing, layout and tab order, and the sheet jumps, the last of them through a FakeSurface.
 */
#include "net/Gzip.h"
#include "platform/ErrorBox.h"
#include "output/PrintComponents.h"
#include "report/RvOutputOptionsDialog.h"
#include "exchange/LoginData.h"
#include "support/DataWindowFixture.h"
#include "support/ScriptedHttpsServer.h"
#include "support/WindowTestFixture.h"
#include "dataview/widgets/TDateTimePicker.h"
#include "dataview/widgets/TLabeledEdit.h"
#include "dataview/widgets/TShape.h"
#include "dataview/widgets/TStringGrid.h"
#include "exchange/UPlivoraCom.h"
#include "dataview/UPlivoraDaten.h"
#include "dataview/SheetJumps.h"
#include "grid/StringGridModel.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <atomic>

using testsupport::ScriptedReply;
// Registers ScriptedReply with the meta-type system, which QTest::addColumn needs for the
// ScriptedReply and QList<ScriptedReply> data columns below.
Q_DECLARE_METATYPE(testsupport::ScriptedReply)

namespace {

// Lamp pen colours the tests expect: lime once a list has ended, yellow while a list has a chunk
// out or waiting, maroon before a load starts and after a failure.
const QColor maroon(128, 0, 0), red(255, 0, 0), yellow(255, 255, 0), lime(0, 255, 0);

// Builds one six-cell wearer row as the service sends it, with name and place still encoded;
// wearerRow(3) gives the cells 3, the name, Anna, 3a, 7 and Haus+Sonne, and the grid shows them
// decoded (see firstTickLoadsWithoutReload). The number is also the paging key the following
// request carries.
std::string wearerRow(int number, const std::string &name = "M%C3%BCller")
{
    const std::string n = std::to_string(number);
    return "<tr><td>" + n + "</td><td>" + name + "</td><td>Anna</td><td>" + n
           + "a</td><td>7</td><td>Haus+Sonne</td></tr>";
}

std::string table(const std::string &rows)
{
    return "<table>" + rows + "</table>";
}

// A count reply: one row whose whole text is the total, with no cells; the window shows it after
// the slash of a counter such as "3 / 35".
ScriptedReply countReply(int total)
{
    return ScriptedReply::xml(table("<tr>" + std::to_string(total) + "</tr>"));
}

QString queryValue(const testsupport::RecordedRequest &request, const QString &name)
{
    // Reads a parameter without decoding it, so tests compare the bytes as sent; "Müller & Söhne"
    // comes back as M%C3%BCller+%26+S%C3%B6hne. An absent parameter gives an empty string.
    return QUrlQuery(QString::fromStdString(request.query)).queryItemValue(name, QUrl::FullyEncoded);
}

// Calls back whenever the widget paints: what the user sees, not just what it holds.
class PaintProbe : public QObject
{
public:
    PaintProbe(QWidget *widget, std::function<void()> painted) : m_painted(std::move(painted))
    {
        // The probe reports only while it lives; a probe on the stack stops reporting when its
        // scope ends.
        widget->installEventFilter(this);
    }

protected:
    // The callback runs before the widget handles the paint, so state read there is what this
    // paint draws; returning false lets the paint go through unchanged.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_painted();
        return false;
    }

private:
    // Called once per paint event of the watched widget.
    std::function<void()> m_painted;
};

} // namespace

// The real data window and exchange object against the scripted service; the
// timer is stopped after showing so each test drives the ticks itself.
class TestDataView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Each *_data slot fills the rows for the test of the same name; QTest runs that test once per
    // row and QFETCH reads the row's columns.
    void loadingEdgeCases_data();
    void loadingEdgeCases();
    void firstTickLoadsWithoutReload();
    void reloadWhileAReplyWaits();
    void reloadOnAnEndedList();
    void switchingSheetsMidLoad();
    void hidingStopsTheCycle();
    void aChunkOutHoldsBackTheOtherSheet();
    void reloadWithAChunkOutAsksTheStartKeyNext();
    void washRowsShiftByOneColumn();
    void filtersGoOutEncoded();
    void everyFilterInputFeedsOneParameter_data();
    void everyFilterInputFeedsOneParameter();
    void widthFiles_data();
    void widthFiles();
    void widthFileWrittenByReload();
    void showingTwice();
    void failedTickPausesOnlyThatList();
    void damagedGzipReplyPausesTheList();
    void failedCountStillShowsTheWindow();
    void noTickRunsUnderTheShowsErrorBox();
    void aReplyThatBringsNothingIsAskedAgainLater_data();
    void aReplyThatBringsNothingIsAskedAgainLater();
    void aListErrorWaitsForTheOpenBox_data();
    void aListErrorWaitsForTheOpenBox();
    void layoutAndCaptions();
    void itemSheetLayout_data();
    void itemSheetLayout();
    void exportWritesTheLoadedSheet();
    void exportButtonsComeBackAfterAFailure();
    void printRunsTheReportOverTheLoadedRows();
    void rowsJumpToAnotherSheet_data();
    void rowsJumpToAnotherSheet();
    void altLeftGoesBackToTheSheetAndFiltersBefore();
    void jumpsGoBackOneAtATime();

private:
    // Defaults are the totals served for the wearer, item and wash counts, in that order; they
    // appear after the slash of the counters, e.g. "3 / 35".
    void showWindow(int wearers = 35, int items = 12, int washes = 9);
    void waitForShow();
    void tick();
    QList<testsupport::RecordedRequest> requestsTo(const std::string &path) const;
    QStringList gridColumn(const TStringGrid *grid, int col) const;
    TStringGrid *gridOf(int sheet) const;

    // Owns the window, the scripted server, the login data and the caught messages; rebuilt by
    // init and destroyed by cleanup.
    std::unique_ptr<testsupport::DataWindowFixture> m_env;
    // Non-owning pointer to the fixture's window, valid only between init and cleanup.
    TFPlivoraDaten *w = nullptr;
};

void TestDataView::init()
{
    // A new fixture per test, so each test starts from a newly built window and server.
    m_env = std::make_unique<testsupport::DataWindowFixture>();
    w = m_env->window;
}

void TestDataView::cleanup()
{
    // Destroying the fixture takes the window with it, so w is cleared right after to leave no
    // dangling pointer.
    m_env.reset();
    w = nullptr;
}

void TestDataView::showWindow(int wearers, int items, int washes)
{
    // The show asks for the wearer, item and wash counts in this order, so the replies are queued
    // the same way before show() starts the exchange.
    m_env->server->enqueue(countReply(wearers));
    m_env->server->enqueue(countReply(items));
    m_env->server->enqueue(countReply(washes));
    w->show();
    // The counts are out: the window paints, but its sheets take no input yet.
    QVERIFY(w->isShowing());
    QVERIFY(!w->PageControlData->isEnabled());
    // No ticks run while the counts are out; the timer starts only once the show has finished, as
    // the checks after waitForShow confirm.
    QVERIFY(!w->Timer1->isActive());
    waitForShow();
    QVERIFY(w->PageControlData->isEnabled());
    QVERIFY(w->Timer1->isActive());
    // Stopped so that every later request comes from a tick the test calls itself.
    w->Timer1->stop();
    // The three count requests are forgotten, so requestsTo() in the tests sees only what ticks
    // send.
    m_env->server->clearRequests();
}

void TestDataView::waitForShow()
{
    // Spins the event loop until the show's count exchanges are done, failing after 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!w->isShowing(), 30000);
}

// One tick, and the outcome of the request it sent (if any) handed back.
void TestDataView::tick()
{
    // Runs one tick synchronously; its request is answered asynchronously, so the wait spins the
    // event loop until no exchange is in flight. A received chunk is only placed in the grid by
    // the following tick, which is why tests tick twice per chunk.
    w->Timer1Timer();
    QTRY_VERIFY_WITH_TIMEOUT(!FPlivoraCom->exchangeInFlight(), 30000);
}

// Keeps the recorded requests whose path matches exactly, in the order the server received them.
QList<testsupport::RecordedRequest> TestDataView::requestsTo(const std::string &path) const
{
    QList<testsupport::RecordedRequest> found;
    for (const auto &r : m_env->server->requests())
        if (r.path == path)
            found << r;
    return found;
}

// Reads one column top to bottom, header row 0 and the trailing empty row included, e.g.
// {"TraegerNr", "1", ""} after one placed record.
QStringList TestDataView::gridColumn(const TStringGrid *grid, int col) const
{
    QStringList texts;
    for (int row = 0; row < grid->rowCount(); ++row)
        texts << grid->cell(col, row);
    return texts;
}

void TestDataView::loadingEdgeCases_data()
{
    // Columns: the queued chunk replies, how many ticks to run, then the expected grid keys,
    // counter text, lamp colour and the paging key of every chunk request in order.
    QTest::addColumn<QList<ScriptedReply>>("replies");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QStringList>("keys"); // column 0 of the grid, header row included
    QTest::addColumn<QString>("counter");
    QTest::addColumn<QColor>("lamp");
    QTest::addColumn<QStringList>("sentKeys"); // LBWNum of each chunk request

    const QStringList header{"TraegerNr"};
    // An empty table ends the list at once: tick 1 asks key 0, tick 2 places nothing, leaving
    // header and end row, counter 0 / 35, and asks nothing more.
    QTest::newRow("no tr: ends at once") << QList<ScriptedReply>{ScriptedReply::xml(table(""))} << 2
                                         << header + QStringList{""} << "0 / 35" << lime << QStringList{"0"};
    // Tick 1 asks key 0; tick 2 places rows 1 to 3 and asks key 3, the last row's number, whose
    // reply (row 4) then waits unplaced, so the lamp stays yellow.
    QTest::newRow("three rows, more to come")
        << QList<ScriptedReply>{ScriptedReply::xml(table(wearerRow(1) + wearerRow(2) + wearerRow(3))),
                                ScriptedReply::xml(table(wearerRow(4)))}
        << 2 << header + QStringList{"1", "2", "3", ""} << "3 / 35" << yellow << QStringList{"0", "3"};
    // A row with an empty first cell marks the end, yet the row after it is still placed: keys 1
    // and 3, counter 2 / 35, and tick 3 asks nothing since the list has ended.
    QTest::newRow("end row in the middle: rows after it are placed")
        << QList<ScriptedReply>{ScriptedReply::xml(table(wearerRow(1) + "<tr><td></td></tr>" + wearerRow(3)))} << 3
        << header + QStringList{"1", "3", ""} << "2 / 35" << lime << QStringList{"0"};
    // A 500 brings nothing and raises no box. Tick 1 asks key 0; tick 2 places row 1 and asks key
    // 1; tick 3 places nothing and asks key 1 again; tick 4 places row 2 and meets the end row.
    QTest::newRow("empty reply: nothing placed twice, same chunk again")
        << QList<ScriptedReply>{ScriptedReply::xml(table(wearerRow(1))), ScriptedReply::withStatus(500),
                                ScriptedReply::xml(table(wearerRow(2) + "<tr><td></td></tr>"))}
        << 4 << header + QStringList{"1", "2", ""} << "2 / 35" << lime << QStringList{"0", "1", "1"};
    // Eleven rows in one reply, where only ten are read: the eleventh is dropped and the next
    // request carries 10, the tenth row's number.
    std::string eleven;
    for (int i = 1; i <= 11; ++i)
        eleven += wearerRow(i);
    QTest::newRow("eleven rows: ten read, tenth is the key")
        << QList<ScriptedReply>{ScriptedReply::xml(table(eleven)), ScriptedReply::xml(table(""))} << 2
        << header + QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", ""} << "10 / 35" << yellow
        << QStringList{"0", "10"};
}

void TestDataView::loadingEdgeCases()
{
    QFETCH(QList<ScriptedReply>, replies);
    QFETCH(int, ticks);
    QFETCH(QStringList, keys);
    QFETCH(QString, counter);
    QFETCH(QColor, lamp);
    QFETCH(QStringList, sentKeys);

    // The counts are served first, so the replies queued here answer only chunk requests.
    showWindow();
    for (const ScriptedReply &reply : replies)
        m_env->server->enqueue(reply);
    for (int i = 0; i < ticks; ++i)
        tick();

    QCOMPARE(gridColumn(w->StringGridBewohner, 0), keys);
    QCOMPARE(w->DatenBew->text(), counter);
    QCOMPARE(w->ShapeStatusBew->penColor(), lamp);
    QStringList sent;
    // Collects the LBWNum of every chunk request in the order sent.
    for (const auto &r : requestsTo("/BewohnerChunk"))
        sent << queryValue(r, "LBWNum");
    QCOMPARE(sent, sentKeys);
    // None of these cases, the 500 included, may raise a message box.
    QVERIFY(m_env->fixture->messages.isEmpty());
}

// The first tick after the show loads the wearer list without the load button being pressed.
void TestDataView::firstTickLoadsWithoutReload()
{
    showWindow();
    // Before any chunk is placed the counter label is still empty.
    QCOMPARE(w->DatenBew->text(), QString());
    m_env->server->enqueue(ScriptedReply::xml(table(wearerRow(1))));
    tick();
    const auto chunks = requestsTo("/BewohnerChunk");
    QCOMPARE(chunks.size(), 1);
    // The whole first query: the fixture's credentials, start key 0 and each wearer filter present
    // but empty.
    QCOMPARE(QString::fromStdString(chunks[0].query),
             QStringLiteral("USER=4711&PW=geheim&LBWNum=0&BewNum=&Vorname=&Name=&WB="));
    QCOMPARE(w->ShapeStatusBew->penColor(), yellow);
    QCOMPARE(w->DatenBew->text(), QString()); // nothing appended yet
    // Status 2: the reply has arrived but is not yet placed.
    QCOMPARE(FPlivoraCom->BWTransfer.Status, 2);
    // The decoded cells arrive in the grid.
    tick();
    QCOMPARE(w->StringGridBewohner->rowCells(1), (QStringList{"1", "Müller", "Anna", "1a", "7", "Haus Sonne"}));
}

void TestDataView::reloadWhileAReplyWaits()
{
    showWindow();
    m_env->server->enqueue(ScriptedReply::xml(table(wearerRow(1) + wearerRow(2))));
    m_env->server->enqueue(ScriptedReply::xml(table(wearerRow(9))));
    tick(); // requests; the reply waits
    tick(); // appends two, requests again; the reply waits
    // Header, rows 1 and 2, and the trailing empty row make four.
    QCOMPARE(w->StringGridBewohner->rowCount(), 4);

    // A name with spaces, an ampersand and umlauts shows how filter text is encoded in the new
    // query.
    w->LabeledEditBewName->setText(QStringLiteral("Müller & Söhne"));
    QTest::mouseClick(w->BitBtnBewLaden, Qt::LeftButton);
    // The click only sets the reload flag; the reload itself happens on the next tick.
    QVERIFY(w->ReloadBewohner);
    m_env->server->enqueue(ScriptedReply::xml(table(wearerRow(5))));
    tick(); // new load drops the waiting reply and requests the first chunk

    // The waiting row 9 is never placed; the new load starts from an empty grid and counter 0 /
    // 35.
    QCOMPARE(gridColumn(w->StringGridBewohner, 0), (QStringList{"TraegerNr", ""}));
    QCOMPARE(w->DatenBew->text(), QStringLiteral("0 / 35"));
    const auto chunks = requestsTo("/BewohnerChunk");
    QCOMPARE(queryValue(chunks.last(), "LBWNum"), QStringLiteral("0"));
    QCOMPARE(queryValue(chunks.last(), "Name"), QStringLiteral("M%C3%BCller+%26+S%C3%B6hne"));
    // The next tick places the new load's first reply.
    tick();
    QCOMPARE(gridColumn(w->StringGridBewohner, 0), (QStringList{"TraegerNr", "5", ""}));
}

void TestDataView::reloadOnAnEndedList()
{
    showWindow();
    // One row followed by the end row, so the list ends on the second tick.
    m_env->server->enqueue(ScriptedReply::xml(table(wearerRow(1) + "<tr><td></td></tr>")));
    tick();
    tick();
    QCOMPARE(w->ShapeStatusBew->penColor(), lime);
    tick();
    QCOMPARE(requestsTo("/BewohnerChunk").size(), 1); // an ended list asks for nothing

    QList<QColor> colours;
    // Reloading an ended list starts it over from key 0 and clears NoMoreBew.
    w->BitBtnBewLadenClick();
    m_env->server->enqueue(ScriptedReply::xml(table(wearerRow(1))));
    // Collects the lamp colour at each paint, to check what the user sees between the reload and
    // the first request.
    PaintProbe probe(w->ShapeStatusBew, [&] { colours << w->ShapeStatusBew->penColor(); });
    QTest::qWait(500); // ticks at the default pace are half a second apart
    tick();
    // The paints may come after the tick, hence QTRY; yellow must be painted last, after the
    // request went out.
    QTRY_VERIFY2(!colours.isEmpty() && colours.last() == yellow, "yellow painted last");
    QVERIFY2(colours.contains(maroon), "maroon painted before");
    QCOMPARE(requestsTo("/BewohnerChunk").size(), 2);
    QCOMPARE(queryValue(requestsTo("/BewohnerChunk").last(), "LBWNum"), QStringLiteral("0"));
    QVERIFY(!w->NoMoreBew);
}

void TestDataView::switchingSheetsMidLoad()
{
    showWindow();
    m_env->server->enqueue(ScriptedReply::xml(table(wearerRow(1))));
    tick(); // wearer reply waits
    // With the item sheet on top a tick serves only that sheet; the wearer reply keeps waiting
    // with status 2.
    w->PageControlData->setCurrentIndex(1);
    m_env->server->enqueue(ScriptedReply::xml(table("")));
    tick(); // serves the laundry list only
    QCOMPARE(FPlivoraCom->BWTransfer.Status, 2);
    const auto items = requestsTo("/WaescheChunk");
    QCOMPARE(items.size(), 1);
    // The item list's start key.
    QCOMPARE(queryValue(items[0], "LetzteID"), QStringLiteral("S000000"));

    // Back on the wearer sheet, the reply that waited is placed.
    w->PageControlData->setCurrentIndex(0);
    m_env->server->enqueue(ScriptedReply::xml(table("")));
    tick();
    QCOMPARE(gridColumn(w->StringGridBewohner, 0), (QStringList{"TraegerNr", "1", ""}));
}

namespace {

// A reply that takes its time, as from a slow server.
ScriptedReply slow(ScriptedReply reply)
{
    // The trickle setting slows delivery, so the exchange is still in flight across the
    // synchronous calls a test makes next.
    reply.trickle = {1 << 20, std::chrono::milliseconds(700)};
    return reply;
}

} // namespace

void TestDataView::aChunkOutHoldsBackTheOtherSheet()
{
    showWindow();
    m_env->server->enqueue(slow(ScriptedReply::xml(table(wearerRow(1)))));
    // Timer1Timer directly rather than tick(), so the test does not wait for the reply.
    w->Timer1Timer(); // the wearer chunk is out
    QVERIFY(FPlivoraCom->exchangeInFlight());
    // Status 1: the wearer chunk is on its way.
    QCOMPARE(FPlivoraCom->BWTransfer.Status, 1);
    w->PageControlData->setCurrentIndex(1);
    w->Timer1Timer(); // the laundry list waits: one exchange at a time
    w->Timer1Timer();
    QVERIFY(requestsTo("/WaescheChunk").isEmpty());
    // The item transfer never started while the wearer exchange was out.
    QCOMPARE(FPlivoraCom->WAETransfer.Status, 0);

    QTRY_VERIFY_WITH_TIMEOUT(!FPlivoraCom->exchangeInFlight(), 30000);
    QCOMPARE(FPlivoraCom->BWTransfer.Status, 2); // waits unplaced while its sheet is not on top
    m_env->server->enqueue(ScriptedReply::xml(table("")));
    tick();
    const auto items = requestsTo("/WaescheChunk");
    QCOMPARE(items.size(), 1);
    // The request as it goes out without a chunk before it: every byte as ever.
    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    // The exact bytes of the first item request: without a reload press AngVor and AngNach go out
    // empty, the Eing and Ausg pairs carry today and 01.01.2000, and the Host header names the
    // server's port.
    QCOMPARE(QString::fromStdString(items[0].raw),
             QStringLiteral("GET /WaescheChunk?USER=4711&PW=geheim&LetzteID=S000000&WaescheID=&BewNum=&Vorname="
                            "&Name=&ARTNR=&Artikel=&Charge=&Groesse=&MaxWasch=&AnzWasch=&AngVor=&AngNach="
                            "&EingVor=%1&EingNach=01.01.2000&AusgVor=%1&AusgNach=01.01.2000 HTTP/1.1\r\n"
                            "Content-Type: text/html; charset=UTF-8\r\n"
                            "Host: 127.0.0.1:%2\r\n"
                            "Accept: text/html, */*\r\n"
                            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n")
                 .arg(today)
                 .arg(m_env->server->port()));

    // The wearer reply that waited through all of this is placed once its sheet is back on top.
    w->PageControlData->setCurrentIndex(0);
    m_env->server->enqueue(ScriptedReply::xml(table("")));
    tick();
    QCOMPARE(gridColumn(w->StringGridBewohner, 0), (QStringList{"TraegerNr", "1", ""}));
}

void TestDataView::reloadWithAChunkOutAsksTheStartKeyNext()
{
    showWindow();
    // The second reply is slow, so the chunk after key 2 is still out when the reload is pressed.
    m_env->server->enqueue(ScriptedReply::xml(table(wearerRow(1) + wearerRow(2))));
    m_env->server->enqueue(slow(ScriptedReply::xml(table(wearerRow(3)))));
    tick();
    w->Timer1Timer(); // places rows 1 and 2; the chunk after key 2 is out
    QVERIFY(FPlivoraCom->exchangeInFlight());

    QTest::mouseClick(w->BitBtnBewLaden, Qt::LeftButton); // the window answers meanwhile
    QVERIFY(w->ReloadBewohner);
    w->Timer1Timer(); // a reload waits while the list is requesting
    QVERIFY(w->ReloadBewohner);
    QTRY_VERIFY_WITH_TIMEOUT(!FPlivoraCom->exchangeInFlight(), 30000);
    QCOMPARE(gridColumn(w->StringGridBewohner, 0), (QStringList{"TraegerNr", "1", "2", ""})); // not placed

    m_env->server->enqueue(ScriptedReply::xml(table(wearerRow(5))));
    tick(); // the old reply is dropped, the start key asked
    QCOMPARE(gridColumn(w->StringGridBewohner, 0), (QStringList{"TraegerNr", ""}));
    tick();
    QCOMPARE(gridColumn(w->StringGridBewohner, 0), (QStringList{"TraegerNr", "5", ""}));
    QStringList sent;
    for (const auto &r : requestsTo("/BewohnerChunk"))
        sent << queryValue(r, "LBWNum");
    qInfo() << "paging keys asked:" << sent;
    // Trace: tick 1 asks 0; the direct tick places 1 and 2 and asks 2; the reload waits for that
    // reply, then asks 0; the last tick places 5 and asks 5.
    QCOMPARE(sent, (QStringList{"0", "2", "0", "5"})); // old key, then the start key
}

void TestDataView::hidingStopsTheCycle()
{
    showWindow();
    w->Timer1->start();
    // Hiding stops the timer.
    w->hide();
    QVERIFY(!w->Timer1->isActive());
    // Even restarted by hand, a tick on a hidden window stops the timer again and sends no chunk
    // request.
    w->Timer1->start();
    tick();
    QVERIFY(!w->Timer1->isActive());
    QVERIFY(requestsTo("/BewohnerChunk").isEmpty());
}

void TestDataView::washRowsShiftByOneColumn()
{
    showWindow();
    // Sheet 2 is the wash sheet.
    w->PageControlData->setCurrentIndex(2);
    // The first cell, 77, is the wash ID: it is not shown but kept as the paging key, so the
    // fifteen cells after it fill the grid row from column 0.
    std::string cells = "<td>77</td>";
    for (int c = 2; c <= 16; ++c)
        cells += "<td>c" + std::to_string(c) + "</td>";
    m_env->server->enqueue(ScriptedReply::xml(table("<tr>" + cells + "</tr>")));
    m_env->server->enqueue(ScriptedReply::xml(table("")));
    tick();
    tick();
    QStringList expected;
    for (int c = 2; c <= 16; ++c)
        expected << QStringLiteral("c%1").arg(c);
    QCOMPARE(w->StringGridWaschVG->rowCells(1), expected);
    QCOMPARE(FPlivoraCom->WASCHTransfer.LetzteIDNummer, QStringLiteral("77"));
    // The second tick's request carries 77 as LetzteID.
    QCOMPARE(queryValue(requestsTo("/WaschChunk").last(), "LetzteID"), QStringLiteral("77"));
    // One placed row out of the nine washes counted at show time.
    QCOMPARE(w->DatenWasch->text(), QStringLiteral("1 / 9"));
}

void TestDataView::filtersGoOutEncoded()
{
    showWindow();
    w->PageControlData->setCurrentIndex(1);
    w->LabeledEditWaeWaescheID->setText(QStringLiteral("S0&1#2"));
    w->LabeledEditWaeBewNr->setText(QStringLiteral("42"));
    w->LabeledEditWaeVorname->setText(QStringLiteral("Jörg"));
    w->LabeledEditWaeArtikel->setText(QStringLiteral("Kasack weiß"));
    w->LabeledEditWaeAnzWasch->setText(QStringLiteral("5"));
    w->DateTimePickerWAEAngNach->setDate(QDate(2019, 3, 4));
    // The reload press makes the first item request carry the filter inputs.
    w->BitBtnWaeLadenClick();
    m_env->server->enqueue(ScriptedReply::xml(table("")));
    tick();
    const auto items = requestsTo("/WaescheChunk");
    QCOMPARE(items.size(), 1);
    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    // The expected query shows the encoding: & as %26, # as %23, ö and ß as UTF-8 percent
    // sequences, spaces as +, dates as dd.MM.yyyy; with the reload pressed AngVor carries today
    // like the other Vor dates.
    QCOMPARE(
        QString::fromStdString(items[0].query),
        QStringLiteral("USER=4711&PW=geheim&LetzteID=S000000&WaescheID=S0%261%232&BewNum=42&Vorname=J%C3%B6rg"
                       "&Name=&ARTNR=&Artikel=Kasack+wei%C3%9F&Charge=&Groesse=&MaxWasch=&AnzWasch=5"
                       "&AngVor=%1&AngNach=04.03.2019&EingVor=%1&EingNach=01.01.2000&AusgVor=%1&AusgNach=01.01.2000")
            .arg(today));
}

void TestDataView::everyFilterInputFeedsOneParameter_data()
{
    QTest::addColumn<int>("sheet");
    QTest::addColumn<std::string>("path");
    QTest::addColumn<int>("filters"); // parameters after credentials and paging key
    // Four filters for wearers; the item and wash sheets have sixteen inputs each, edits and date
    // pickers together.
    QTest::newRow("Träger") << 0 << std::string("/BewohnerChunk") << 4;
    QTest::newRow("Wäsche") << 1 << std::string("/WaescheChunk") << 16;
    QTest::newRow("Waschvorgänge") << 2 << std::string("/WaschChunk") << 16;
}

// Each filter input of a sheet, each with a text of its own, turns up in
// exactly one query parameter of its list, and every filter parameter has one.
void TestDataView::everyFilterInputFeedsOneParameter()
{
    QFETCH(int, sheet);
    QFETCH(std::string, path);
    QFETCH(int, filters);
    showWindow();
    w->PageControlData->setCurrentIndex(sheet);
    QWidget *page = w->PageControlData->widget(sheet);
    QStringList typed;
    for (TLabeledEdit *edit : page->findChildren<TLabeledEdit *>()) {
        if (!edit->isEnabled())
            continue; // the record counter
        // Each text differs by its index and holds a space and an ampersand, which go out as + and
        // %26; the encoded form is recorded as the expected value.
        edit->setText(QStringLiteral("f%1 &").arg(typed.size()));
        typed << QStringLiteral("f%1+%26").arg(typed.size());
    }
    // Each picker gets a different February day, so no two pickers can be confused in the query.
    const QList<TDateTimePicker *> pickers = page->findChildren<TDateTimePicker *>();
    for (int i = 0; i < pickers.size(); ++i) {
        pickers[i]->setDate(QDate(2001, 2, 1 + i));
        typed << QDate(2001, 2, 1 + i).toString(QStringLiteral("dd.MM.yyyy"));
    }
    // Confirms the sheet has exactly the expected number of inputs before the query is checked.
    QCOMPARE(typed.size(), filters);
    (sheet == 0 ? w->BitBtnBewLaden : sheet == 1 ? w->BitBtnWaeLaden : w->BitBtnWaschLaden)->click();
    m_env->server->enqueue(ScriptedReply::xml(table("")));
    tick();
    const auto sent = requestsTo(path);
    QCOMPARE(sent.size(), 1);
    QStringList values;
    // Raw values, so they compare against the encoded texts recorded above.
    const auto items = QUrlQuery(QString::fromStdString(sent[0].query)).queryItems(QUrl::FullyEncoded);
    for (qsizetype i = 3; i < items.size(); ++i) // after USER, PW and the paging key
        values << items[i].second;
    // As many filter parameters as inputs, and each typed value exactly once: no input dropped,
    // doubled or left without a parameter; parameter order does not matter.
    QCOMPARE(values.size(), filters);
    for (const QString &text : typed)
        QCOMPARE(values.count(text), 1);
}

void TestDataView::widthFiles_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<bool>("error");
    // A missing file leaves all six columns at 64.
    QTest::newRow("missing: defaults") << QByteArray() << QList<int>{64, 64, 64, 64, 64, 64} << false;
    QTest::newRow("stored widths") << QByteArray("10\r\n20\r\n30\r\n40\r\n50\r\n60\r\n")
                                   << QList<int>{10, 20, 30, 40, 50, 60} << false;
    // A line that is not a number leaves its column at 64; the other lines still apply.
    QTest::newRow("letters on a line") << QByteArray("10\r\nabc\r\n30\r\n40\r\n50\r\n60\r\n")
                                       << QList<int>{10, 64, 30, 40, 50, 60} << false;
    // LF-only endings are read too, and lines beyond the six columns are ignored.
    QTest::newRow("surplus lines ignored")
        << QByteArray("1\n2\n3\n4\n5\n6\n7\n8\n") << QList<int>{1, 2, 3, 4, 5, 6} << false;
    // Two widths apply to the first two columns, the rest stay 64, and one message reports the
    // short file.
    QTest::newRow("fewer lines: applied, then the error")
        << QByteArray("11\r\n22\r\n") << QList<int>{11, 22, 64, 64, 64, 64} << true;
}

void TestDataView::widthFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<int>, widths);
    QFETCH(bool, error);
    // An empty file value means no file is written; the block closes the file before the show,
    // which reads the widths.
    if (!file.isEmpty()) {
        QFile f(QStringLiteral("PlivoraBewohner.Col"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    showWindow();
    QList<int> actual;
    for (int c = 0; c < 6; ++c)
        actual << w->StringGridBewohner->colWidth(c);
    QCOMPARE(actual, widths);
    // A message only in the short-file case.
    QCOMPARE(m_env->fixture->messages.size(), error ? 1 : 0);
    if (error) // over the window being shown, not over whichever window is active
        QCOMPARE(m_env->fixture->messages.first().owner, static_cast<QWidget *>(w));
    QVERIFY(w->Timer1 != nullptr);
}

void TestDataView::widthFileWrittenByReload()
{
    showWindow();
    // Fifteen item columns get widths 50 to 64.
    for (int c = 0; c < 15; ++c)
        w->StringGridWaesche->setColWidth(c, 50 + c);
    // Pressing reload writes the widths out, one per line with CRLF, in column order, while the
    // load itself waits for a tick.
    w->BitBtnWaeLadenClick();
    QFile f(QStringLiteral("PlivoraWaesche.Col"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray expected;
    for (int c = 0; c < 15; ++c)
        expected += QByteArray::number(50 + c) + "\r\n";
    QCOMPARE(f.readAll(), expected);
    QVERIFY(w->ReloadWaesche);
}

void TestDataView::showingTwice()
{
    showWindow();
    m_env->server->enqueue(ScriptedReply::xml(table(wearerRow(1))));
    tick();
    tick();
    // A text filter, a date filter, a loaded row and a non-default sheet, to see which survive a
    // hide and a second show.
    w->LabeledEditBewName->setText(QStringLiteral("Meier"));
    w->DateTimePickerWaschAusgVor->setDate(QDate(2001, 1, 1));
    w->PageControlData->setCurrentIndex(2);
    w->hide();

    // New totals for the second show.
    m_env->server->enqueue(countReply(40));
    m_env->server->enqueue(countReply(13));
    m_env->server->enqueue(countReply(10));
    w->show();
    waitForShow();
    // One wearer count request, since showWindow cleared the first show's requests.
    QCOMPARE(requestsTo("/BewohnerInit").size(), 1);
    QCOMPARE(FPlivoraCom->BWTransfer.AnzahlDatensaetzeGesamt, 40);
    // The second show resets the wash transfer to status 0, the date pickers to their defaults and
    // the sheet to 0, but keeps text filters, loaded rows and headers.
    QCOMPARE(FPlivoraCom->WASCHTransfer.Status, 0);
    QCOMPARE(w->DateTimePickerWaschAusgVor->date(), QDate::currentDate());
    QCOMPARE(w->DateTimePickerWaschAusgNach->date(), QDate(2000, 1, 1));
    QCOMPARE(w->PageControlData->currentIndex(), 0);
    QCOMPARE(w->LabeledEditBewName->text(), QStringLiteral("Meier"));
    QCOMPARE(w->StringGridBewohner->cell(0, 1), QStringLiteral("1"));
    QCOMPARE(w->StringGridBewohner->cell(0, 0), QStringLiteral("TraegerNr"));
    QCOMPARE(w->StringGridBewohner->cell(1, 0), QStringLiteral("Name"));
}

void TestDataView::failedTickPausesOnlyThatList()
{
    showWindow();
    auto broken = ScriptedReply::xml(table(wearerRow(1)));
    // The broken reply makes this chunk fail, as the Critical box below confirms.
    broken.mode = ScriptedReply::Mode::CloseMidBody;
    m_env->server->enqueue(broken);
    // The error arrives with the reply, after the tick; its box is shown with
    // the tick guard held, so no tick runs underneath it.
    QList<bool> guardHeld;
    // setMessagePresenter returns the presenter it replaces; taking the fixture's out lets the
    // test wrap it, so the fixture still records the box while IntRunning is noted as it is shown.
    platform::MessagePresenter fixtureBox = platform::setMessagePresenter(nullptr);
    platform::setMessagePresenter([&](const platform::ShownMessage &m) {
        guardHeld << w->IntRunning;
        fixtureBox(m);
    });
    tick();
    // The fixture's presenter goes back before any further box.
    platform::setMessagePresenter(fixtureBox);
    // Exactly one box, shown while IntRunning was held.
    QCOMPARE(guardHeld, QList<bool>{true});
    QCOMPARE(m_env->fixture->messages.size(), 1);
    QCOMPARE(m_env->fixture->messages[0].icon, QMessageBox::Critical);
    // After the box the guard is released.
    QVERIFY(!w->IntRunning);
    QCOMPARE(w->ShapeStatusBew->penColor(), maroon);
    QVERIFY(w->isPaused(0));

    tick();
    QCOMPARE(requestsTo("/BewohnerChunk").size(), 1); // paused: nothing more
    QCOMPARE(m_env->fixture->messages.size(), 1);

    w->PageControlData->setCurrentIndex(1); // the other lists go on
    m_env->server->enqueue(ScriptedReply::xml(table("")));
    tick();
    QCOMPARE(requestsTo("/WaescheChunk").size(), 1);

    w->PageControlData->setCurrentIndex(0);
    // Pressing reload lifts the pause: the next tick asks again and the lamp turns yellow.
    w->BitBtnBewLadenClick();
    m_env->server->enqueue(ScriptedReply::xml(table(wearerRow(3))));
    tick();
    QCOMPARE(requestsTo("/BewohnerChunk").size(), 2);
    QVERIFY(!w->isPaused(0));
    QCOMPARE(w->ShapeStatusBew->penColor(), yellow);
}

void TestDataView::damagedGzipReplyPausesTheList()
{
    // Rows per call raised before the show, matching the X-Plivora-Rows header of the reply below.
    m_env->login->ZeilenJeAbruf = 1000;
    showWindow();
    // The two rows are gzip-compressed and sent with a gzip Content-Encoding header.
    std::string packed = net::gzipCompress(table(wearerRow(1) + wearerRow(2)));
    packed.resize(packed.size() - 4); // the length check of the gzip trailer is gone
    auto damaged = ScriptedReply::xml(packed);
    damaged.headers.push_back({"Content-Encoding", "gzip"});
    damaged.headers.push_back({"X-Plivora-Rows", "1000"});
    m_env->server->enqueue(damaged);
    tick();
    // One box whose text names gzip; the list is paused with a maroon lamp.
    QCOMPARE(m_env->fixture->messages.size(), 1);
    QVERIFY2(m_env->fixture->messages[0].text.contains(QLatin1String("gzip")),
             qPrintable(m_env->fixture->messages[0].text));
    QCOMPARE(w->ShapeStatusBew->penColor(), maroon);
    QVERIFY(w->isPaused(0));
    QCOMPARE(w->StringGridBewohner->rowCount(), 2); // nothing placed
    tick();
    QCOMPARE(requestsTo("/BewohnerChunk").size(), 1); // paused: nothing more
}

void TestDataView::failedCountStillShowsTheWindow()
{
    m_env->server->enqueue(countReply(35));
    m_env->server->enqueue(ScriptedReply::withStatus(500)); // the laundry count fails
    m_env->server->enqueue(countReply(9));
    // Written and closed before the show, so the wash widths are read even though an earlier step
    // failed.
    QFile f(QStringLiteral("PlivoraWaschVG.Col"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("99\r\n");
    f.close();
    w->show();
    waitForShow();
    QCOMPARE(m_env->fixture->messages.size(), 1); // the first error, once
    QCOMPARE(m_env->fixture->messages.first().owner, static_cast<QWidget *>(w));
    QVERIFY(w->Timer1->isActive());
    QCOMPARE(requestsTo("/WaschInit").size(), 1); // later steps still ran
    QCOMPARE(w->StringGridWaschVG->colWidth(0), 99);
    // The failed item count leaves that transfer at -1 and its lamp maroon, while the wash
    // transfer is at 0.
    QCOMPARE(FPlivoraCom->WAETransfer.Status, -1);
    QCOMPARE(FPlivoraCom->WASCHTransfer.Status, 0);
    QCOMPARE(w->ShapeStatusWae->penColor(), maroon);
    // The item pickers still get their default dates.
    QCOMPARE(w->DateTimePickerWAEAngNach->date(), QDate(2000, 1, 1));
    // Stopped here because showWindow, which would do it, is not used.
    w->Timer1->stop();
}

// The boxes are modal: the presenter keeps each one open a while (a nested
// event loop, as a real box runs) and notes how many stand at once.
struct BoxWatch
{
    // Replaces the message presenter with a wrapper that counts open boxes, hands each to the
    // fixture's presenter and then calls whileOpen with the box's ordinal, from 1, while that box
    // still counts as open.
    explicit BoxWatch(std::function<void(int shown)> whileOpen) : whileOpen(std::move(whileOpen))
    {
        fixtureBox = platform::setMessagePresenter(nullptr);
        platform::setMessagePresenter([this](const platform::ShownMessage &m) {
            // Incremented before the fixture sees the box, so a box raised from inside whileOpen
            // would make deepest 2.
            deepest = std::max(deepest, ++open);
            fixtureBox(m);
            // this-> names the member: the constructor parameter of the same name hides it here
            // and has been moved from.
            this->whileOpen(++shown);
            --open;
        });
    }
    // Restores the fixture's presenter when the watch goes out of scope.
    ~BoxWatch() { platform::setMessagePresenter(fixtureBox); }

    std::function<void(int)> whileOpen;
    platform::MessagePresenter fixtureBox;
    // open counts boxes now inside the wrapper, deepest the most at one time, shown how many in
    // all.
    int open = 0, deepest = 0, shown = 0;
};

void TestDataView::noTickRunsUnderTheShowsErrorBox()
{
    m_env->server->enqueue(countReply(35));
    m_env->server->enqueue(ScriptedReply::withStatus(500)); // the show's box
    m_env->server->enqueue(countReply(9));
    auto broken = ScriptedReply::xml(table(wearerRow(1)));
    broken.mode = ScriptedReply::Mode::CloseMidBody;
    m_env->server->enqueue(broken);
    // Interval 0 makes the timer beat as fast as the event loop allows, so any tick let through
    // under the box would have time to send a chunk.
    w->setLoadInterval(0);
    int chunksUnderTheBox = -1;
    BoxWatch boxes([&](int shown) {
        if (shown == 1) {
            QTest::qWait(600); // many beats of the timer
            // Counted while the first box is still open.
            chunksUnderTheBox = requestsTo("/BewohnerChunk").size();
        }
    });
    w->show();
    // Waits until both boxes, the count failure's and the broken chunk's, have been shown.
    QTRY_COMPARE_WITH_TIMEOUT(m_env->fixture->messages.size(), 2, 30000);
    w->Timer1->stop();
    // The two boxes never stood at once.
    QCOMPARE(boxes.deepest, 1);
    QCOMPARE(chunksUnderTheBox, 0);
    QVERIFY(w->isPaused(0)); // the second box is the chunk's, after the first was closed
}

void TestDataView::aReplyThatBringsNothingIsAskedAgainLater_data()
{
    QTest::addColumn<ScriptedReply>("refusal");
    QTest::addColumn<int>("mostRequests"); // in the 1.5 s the refusals last

    ScriptedReply tooMany = ScriptedReply::withStatus(429);
    tooMany.headers.emplace_back("Retry-After", "1");
    // Growing waits of 50, 100, 200, 400, 800 ms: six requests at most.
    QTest::newRow("503") << ScriptedReply::withStatus(503) << 6;
    // A redirect counts as a reply that brings nothing.
    QTest::newRow("302") << ScriptedReply::withStatus(302) << 6;
    // So does an OK reply with an empty body.
    QTest::newRow("empty 200") << ScriptedReply::xml("") << 6;
    // Retry-After of one second leaves room for two requests in 1.5 s.
    QTest::newRow("429, Retry-After 1") << tooMany << 2;
}

// At full pace ("LadeIntervall" 0) a refused chunk is not asked for again at
// once, and the next good reply brings the full pace back.
void TestDataView::aReplyThatBringsNothingIsAskedAgainLater()
{
    QFETCH(ScriptedReply, refusal);
    QFETCH(int, mostRequests);
    showWindow();
    // Read by the server's handler, hence atomic.
    std::atomic<bool> refusing{true};
    // The handler answers every request in place of the queue; once refusing stops it returns the
    // row after the key asked, so each good reply brings one new wearer and the list never ends.
    m_env->server->setHandler([&](const testsupport::RecordedRequest &request) {
        if (refusing)
            return refusal;
        const int last = QUrlQuery(QString::fromStdString(request.query)).queryItemValue("LBWNum").toInt();
        return ScriptedReply::xml(table(wearerRow(last + 1)));
    });
    // Full pace, and the timer restarted since showWindow stopped it.
    w->setLoadInterval(0);
    w->Timer1->start();
    QTest::qWait(1500);
    const int refused = requestsTo("/BewohnerChunk").size();
    // At least one request but no more than the waits allow.
    QVERIFY2(refused >= 1 && refused <= mostRequests, qPrintable(QString::number(refused)));

    refusing = false;
    // The first good request comes once the current wait runs out.
    QTRY_VERIFY_WITH_TIMEOUT(requestsTo("/BewohnerChunk").size() > refused, 3000);
    const int firstGood = requestsTo("/BewohnerChunk").size();
    QTest::qWait(500);
    w->Timer1->stop();
    const int good = requestsTo("/BewohnerChunk").size() - firstGood;
    QVERIFY2(good >= 5, qPrintable(QString::number(good))); // a wait still in force would allow one
    QVERIFY(m_env->fixture->messages.isEmpty());
}

void TestDataView::aListErrorWaitsForTheOpenBox_data()
{
    // Whether the load button is pressed while the export's box is open.
    QTest::addColumn<bool>("reloadMeanwhile");
    QTest::newRow("shown once the box is closed") << false;
    QTest::newRow("dropped after a reload") << true;
}

void TestDataView::aListErrorWaitsForTheOpenBox()
{
    QFETCH(bool, reloadMeanwhile);
    showWindow();
    auto broken = ScriptedReply::xml(table(wearerRow(1)));
    broken.mode = ScriptedReply::Mode::CloseMidBody;
    m_env->server->enqueue(broken);
    QVERIFY(QDir().mkdir(QStringLiteral("Bewohner.csv"))); // "Export" fails with its box
    bool pausedUnderTheBox = false;
    BoxWatch boxes([&](int shown) {
        if (shown != 1)
            return;
        // The chunk's error arrives while the export's box is open.
        QTRY_VERIFY_WITH_TIMEOUT(!FPlivoraCom->exchangeInFlight(), 30000);
        pausedUnderTheBox = w->isPaused(0);
        // A reload while the box is open drops the list's pending error, so only the export box is
        // shown.
        if (reloadMeanwhile)
            w->BitBtnBewLadenClick();
    });
    w->Timer1Timer(); // the chunk is out
    QVERIFY(FPlivoraCom->exchangeInFlight());
    // The export fails and its box opens while the chunk is still out.
    QTest::mouseClick(w->BitBtnBewExport, Qt::LeftButton);

    // The list's box, when shown, waits for the export's to close, so never two at once.
    QCOMPARE(boxes.deepest, 1);
    QVERIFY(pausedUnderTheBox);
    // Two boxes without the reload, one with it; in both rows the first is the export's.
    QCOMPARE(m_env->fixture->messages.size(), reloadMeanwhile ? 1 : 2);
    QVERIFY(m_env->fixture->messages[0].text.contains(QStringLiteral(" kann nicht erstellt werden. ")));
    QVERIFY(!w->IntRunning);
}

void TestDataView::layoutAndCaptions()
{
    // Runs without showWindow, so the timer is still stopped and no counts have been fetched.
    QCOMPARE(w->windowTitle(), QStringLiteral("PlivoraDaten"));
    QCOMPARE(w->PageControlData->count(), 4);
    QCOMPARE(w->PageControlData->tabText(0), QStringLiteral("Träger"));
    QCOMPARE(w->PageControlData->tabText(1), QStringLiteral("Wäsche"));
    QCOMPARE(w->PageControlData->tabText(2), QStringLiteral("Waschvorgänge"));
    QCOMPARE(w->PageControlData->tabText(3), QStringLiteral("Auswertungen"));
    QCOMPARE(w->PageControlData->geometry(), QRect(8, 20, 1368, 733));
    QCOMPARE(w->StringGridWaesche->geometry(), QRect(3, 116, 1354, 580));
    QCOMPARE(w->StringGridBewohner->rowCells(0),
             (QStringList{"TraegerNr", "Name", "Vorname", "Zimmernummer", "LieferAdrID", "Wohnbereich"}));
    // Column 12 is headed Charge on the wash sheet but LetzteCharge on the item sheet.
    QCOMPARE(w->StringGridWaschVG->cell(12, 0), QStringLiteral("Charge"));
    QCOMPARE(w->StringGridWaesche->cell(12, 0), QStringLiteral("LetzteCharge"));
    // Header row and an empty row before any load.
    QCOMPARE(w->StringGridWaschVG->rowCount(), 2);
    // The item sheet's ArtNr filter exists but is hidden.
    QVERIFY(!w->LabeledEditWaeArtNr->isVisibleTo(w));
    QCOMPARE(w->LabeledEditWaeAnzWasch->labelCaption(), QStringLiteral(">Anz. Wasch."));
    QCOMPARE(w->ShapeStatusBew->penColor(), maroon);
    // The lamp is square.
    QCOMPARE(w->ShapeStatusWasch->height(), w->ShapeStatusWasch->width());
    QCOMPARE(w->BitBtnWaschDruck->text(), QStringLiteral("Drucken"));
    QVERIFY(!w->Timer1->isActive());
    // The default pace: 500 ms between ticks.
    QCOMPARE(w->Timer1->interval(), 500);
    // Row 0 gets each header once, however often a sheet is initialised.
    w->InitWaescheSheet();
    w->InitWaescheSheet();
    QCOMPARE(w->StringGridWaesche->cell(14, 0), QStringLiteral("MaxWasch"));
    QCOMPARE(w->StringGridWaesche->rowCells(0).count(QStringLiteral("Name")), 1);
}

using Rects = QList<QRect>;

void TestDataView::itemSheetLayout_data()
{
    QTest::addColumn<int>("sheet");
    QTest::addColumn<Rects>("controls"); // in tab order
    QTest::addColumn<Rects>("labels"); // the pickers' labels, Ang, Eing, Ausg, each "nach" then "vor"
    QTest::addColumn<QRect>("lamp");

    // Fixed control sizes: edits 98 by 27, buttons 97 by 25, pickers 121 by 27.
    auto edit = [](int left, int top) { return QRect(left, top, 98, 27); };
    auto button = [](int left, int top) { return QRect(left, top, 97, 25); };
    auto picker = [](int left, int top) { return QRect(left, top, 121, 27); };
    // Each controls entry pairs by index with the tab-order list in itemSheetLayout; the label
    // rects have zero size since only their top-left corner is compared.
    QTest::newRow("Wäsche") << 1
                            << Rects{QRect(3, 116, 1354, 580),
                                     edit(3, 25),
                                     edit(207, 25),
                                     edit(310, 25),
                                     edit(950, 25),
                                     button(1054, 27),
                                     QRect(1218, 28, 139, 24),
                                     edit(412, 25),
                                     edit(619, 25),
                                     edit(105, 25),
                                     edit(721, 25),
                                     edit(824, 25),
                                     edit(515, 25),
                                     picker(3, 83),
                                     picker(130, 83),
                                     picker(257, 83),
                                     picker(384, 83),
                                     picker(511, 83),
                                     picker(638, 83),
                                     button(1054, 85),
                                     button(1157, 85)}
                            << Rects{QRect(3, 58, 0, 0),   QRect(130, 58, 0, 0), QRect(257, 55, 0, 0),
                                     QRect(384, 55, 0, 0), QRect(511, 58, 0, 0), QRect(638, 58, 0, 0)}
                            << QRect(1157, 1, 55, 55);
    QTest::newRow("Waschvorgänge") << 2
                                   << Rects{button(1054, 32),
                                            QRect(1218, 33, 139, 24),
                                            QRect(3, 117, 1354, 579),
                                            edit(3, 26),
                                            edit(103, 26),
                                            edit(203, 26),
                                            edit(303, 26),
                                            edit(910, 26),
                                            edit(404, 26),
                                            edit(604, 26),
                                            button(1157, 86),
                                            edit(504, 26),
                                            edit(705, 26),
                                            edit(806, 26),
                                            picker(3, 84),
                                            picker(130, 84),
                                            picker(257, 84),
                                            picker(384, 84),
                                            picker(511, 84),
                                            picker(638, 84),
                                            button(1054, 86)}
                                   << Rects{QRect(3, 59, 0, 0),   QRect(130, 59, 0, 0), QRect(257, 59, 0, 0),
                                            QRect(379, 59, 0, 0), QRect(511, 59, 0, 0), QRect(638, 59, 0, 0)}
                                   << QRect(1157, 8, 55, 55);
}

void TestDataView::itemSheetLayout()
{
    QFETCH(int, sheet);
    QFETCH(Rects, controls);
    QFETCH(Rects, labels);
    QFETCH(QRect, lamp);

    // The sheet's controls in their expected tab order, matched by index with the controls column.
    const QList<QWidget *> tabOrder = sheet == 1 ? QList<QWidget *>{w->StringGridWaesche,
                                                                    w->LabeledEditWaeWaescheID,
                                                                    w->LabeledEditWaeVorname,
                                                                    w->LabeledEditWaeName,
                                                                    w->LabeledEditWaeArtNr,
                                                                    w->BitBtnWaeLaden,
                                                                    w->DatenWae,
                                                                    w->LabeledEditWaeArtikel,
                                                                    w->LabeledEditWaeLetzteCharge,
                                                                    w->LabeledEditWaeBewNr,
                                                                    w->LabeledEditWaeMaxWasch,
                                                                    w->LabeledEditWaeAnzWasch,
                                                                    w->LabeledEditWaeGroesse,
                                                                    w->DateTimePickerWAEAngNach,
                                                                    w->DateTimePickerWAEAngVor,
                                                                    w->DateTimePickerWAEEingNach,
                                                                    w->DateTimePickerWAEEingVor,
                                                                    w->DateTimePickerWAEAusgNach,
                                                                    w->DateTimePickerWAEAusgVor,
                                                                    w->BitBtnWaeExport,
                                                                    w->BitBtnWaeDrucken}
                                                 : QList<QWidget *>{w->BitBtnWaschLaden,
                                                                    w->DatenWasch,
                                                                    w->StringGridWaschVG,
                                                                    w->LabeledEditWaschWaescheID,
                                                                    w->LabeledEditWaschBewNr,
                                                                    w->LabeledEditWaschVorname,
                                                                    w->LabeledEditWaschName,
                                                                    w->LabeledEditWaschArtNr,
                                                                    w->LabeledEditWaschArtikel,
                                                                    w->LabeledEditWaschCharge,
                                                                    w->BitBtnWaschDruck,
                                                                    w->LabeledEditWaschGroesse,
                                                                    w->LabeledEditWaschMaxWasch,
                                                                    w->LabeledEditWaschAnzWasch,
                                                                    w->DateTimePickerWaschAngNach,
                                                                    w->DateTimePickerWaschAngVor,
                                                                    w->DateTimePickerWaschEingNach,
                                                                    w->DateTimePickerWaschEingVor,
                                                                    w->DateTimePickerWaschAusgNach,
                                                                    w->DateTimePickerWaschAusgVor,
                                                                    w->BitBtnWaschExport};
    // Picker labels in the same order as the captions below.
    const QList<QLabel *> pickerLabels =
        sheet == 1 ? QList<QLabel *>{w->Label7, w->Label8, w->Label9, w->Label10, w->Label11, w->Label12}
                   : QList<QLabel *>{w->Label1, w->Label2, w->Label3, w->Label4, w->Label5, w->Label6};
    const QStringList pickerCaptions{"Ang. nach", "Ang. vor", "Eing. nach", "Eing. vor", "Ausg. nach", "Ausg. vor"};
    // The sheet scrolls inside its page; the controls keep their places on the sheet.
    QWidget *page = sheet == 1 ? w->TabSheetWaesche : w->TabSheetWaschvorgaenge;
    // The scrolled sheet sits somewhere inside the tab page, not necessarily as its direct child.
    QVERIFY(w->PageControlData->widget(sheet)->isAncestorOf(page));

    for (int i = 0; i < tabOrder.size(); ++i) {
        // Geometry is checked relative to the scrolled sheet, each control's direct parent.
        QCOMPARE(tabOrder[i]->parentWidget(), page);
        QCOMPARE(tabOrder[i]->geometry(), controls[i]);
    }
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(pickerLabels[i]->pos(), labels[i].topLeft());
        QCOMPARE(pickerLabels[i]->text(), pickerCaptions[i]);
    }
    QCOMPARE((sheet == 1 ? w->ShapeStatusWae : w->ShapeStatusWasch)->geometry(), lamp);
    QCOMPARE((sheet == 1 ? w->LabeledEditWaeLetzteCharge : w->LabeledEditWaschCharge)->labelCaption(),
             QString(sheet == 1 ? "LetzteCharge" : "Charge"));
    // The ArtNr edit is hidden on both sheets.
    QVERIFY(!(sheet == 1 ? w->LabeledEditWaeArtNr : w->LabeledEditWaschArtNr)->isVisibleTo(page));
    // Both grids use a 16-pixel font.
    QCOMPARE(QFontInfo((sheet == 1 ? w->StringGridWaesche : w->StringGridWaschVG)->font()).pixelSize(), 16);

    // The Tab key visits the sheet's controls in table order.
    QList<QWidget *> visited;
    // Walks the circular focus chain from the first control until it comes round again, keeping
    // each listed control at its first visit and skipping every other widget.
    QWidget *next = tabOrder.first();
    do {
        if (tabOrder.contains(next) && !visited.contains(next))
            visited << next;
        next = next->nextInFocusChain();
    } while (next != tabOrder.first());
    // The visit order must equal the table order exactly.
    QCOMPARE(visited, tabOrder);
}

void TestDataView::exportWritesTheLoadedSheet()
{
    showWindow();
    // One record and the end row, placed on the second tick.
    m_env->server->enqueue(ScriptedReply::xml(table(wearerRow(1, "Wei%C3%9F") + "<tr><td></td></tr>")));
    tick();
    tick();
    QTest::mouseClick(w->BitBtnBewExport, Qt::LeftButton);
    QFile f(QStringLiteral("Bewohner.csv"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Semicolon-separated with CRLF line ends: the header row, the record with only its spaced
    // cell quoted, and the end row as six empty cells.
    QCOMPARE(f.readAll(), QByteArray("TraegerNr;Name;Vorname;Zimmernummer;LieferAdrID;Wohnbereich\r\n"
                                     "1;Wei\xDF;Anna;1a;7;\"Haus Sonne\"\r\n"
                                     ";;;;;\r\n"));
    QVERIFY(m_env->fixture->messages.isEmpty());
    // Exporting the wearer sheet writes no item file; the wash export writes its file even with no
    // rows loaded.
    QVERIFY(QFile::exists(QStringLiteral("W\u00e4sche.csv")) == false);
    QTest::mouseClick(w->BitBtnWaschExport, Qt::LeftButton);
    QVERIFY(QFile::exists(QStringLiteral("Waschevorg\u00e4nge.csv")));
}

void TestDataView::exportButtonsComeBackAfterAFailure()
{
    QVERIFY(QDir().mkdir(QStringLiteral("W\u00e4sche.csv"))); // the name is taken by a directory
    // Runs without a show; the export tries to create the file and fails.
    QTest::mouseClick(w->BitBtnWaeExport, Qt::LeftButton);
    QCOMPARE(m_env->fixture->messages.size(), 1);
    QVERIFY2(m_env->fixture->messages[0].text.startsWith(QStringLiteral("Datei \"")),
             qPrintable(m_env->fixture->messages[0].text));
    QVERIFY(m_env->fixture->messages[0].text.contains(QStringLiteral(" kann nicht erstellt werden. ")));
    // After the failure the item sheet's three buttons are usable again.
    for (QPushButton *b : {w->BitBtnWaeExport, w->BitBtnWaeDrucken, w->BitBtnWaeLaden})
        QVERIFY(b->isEnabled());
    // WaschButtonControl(false) disables the three wash buttons and leaves the item sheet's alone.
    w->WaschButtonControl(false);
    for (QPushButton *b : {w->BitBtnWaschExport, w->BitBtnWaschDruck, w->BitBtnWaschLaden})
        QVERIFY(!b->isEnabled());
    QVERIFY(w->BitBtnWaeExport->isEnabled());
}

void TestDataView::printRunsTheReportOverTheLoadedRows()
{
    // The report file and Bewohner.xml are copied from the resources directory into the current
    // directory.
    for (const char *name : {"XMLBewohnerListe.rav", "Bewohner.xml"})
        QVERIFY(QFile::copy(QStringLiteral(PLIVORA_RESOURCES "/") + QLatin1String(name), QLatin1String(name)));
    PrintComponents print;
    // The window prints through these components; the pointer is reset at the end because print
    // lives on this stack frame.
    w->Printing = &print;
    // The runner chooses file output, the PDF format and traeger.pdf in the current directory on
    // the output options dialog and accepts it; any other dialog is rejected.
    print.RvSystem.setModalRunner([](QDialog &dialog) {
        auto *options = qobject_cast<RvOutputOptionsDialog *>(&dialog);
        if (!options)
            return int(QDialog::Rejected);
        options->fileButton()->setChecked(true);
        options->selectFormat(QStringLiteral("Adobe Acrobat (PDF)"));
        options->fileNameEdit()->setText(QDir::current().filePath(QStringLiteral("traeger.pdf")));
        return int(QDialog::Accepted);
    });
    showWindow();
    // Two records with encoded names, then the end row.
    m_env->server->enqueue(
        ScriptedReply::xml(table(wearerRow(1) + wearerRow(2, "%C3%96zt%C3%BCrk") + "<tr><td></td></tr>")));
    tick();
    tick();
    QTest::mouseClick(w->BitBtnBewDrucken, Qt::LeftButton);
    // No box; if one came, its text becomes the failure message.
    QVERIFY2(m_env->fixture->messages.isEmpty(),
             m_env->fixture->messages.isEmpty() ? "" : qPrintable(m_env->fixture->messages[0].text));
    QProcess pdftotext;
    // The "-" argument makes pdftotext write the text to standard output, which must hold both
    // decoded names.
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("traeger.pdf"), QStringLiteral("-")});
    QVERIFY(pdftotext.waitForFinished(30000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    QVERIFY2(text.contains(QStringLiteral("Müller")) && text.contains(QStringLiteral("Öztürk")), qPrintable(text));
    w->Printing = nullptr;
}

// Sheet 0 wearers, 1 items, any other index washes.
TStringGrid *TestDataView::gridOf(int sheet) const
{
    return sheet == 0 ? w->StringGridBewohner : sheet == 1 ? w->StringGridWaesche : w->StringGridWaschVG;
}

namespace {

// A grid that holds one record, as after a load.
void placeRecord(TStringGrid *grid, const QStringList &cells)
{
    // Three rows, as a load leaves them: header, the record in row 1, and the empty row after it.
    grid->setRowCount(3);
    for (int col = 0; col < cells.size(); ++col)
        grid->setCell(col, 1, cells[col]);
}

QPoint centreOfRow(TStringGrid *grid, int gridRow)
{
    // The model index is one lower than the grid row: grid row 1 is model row 0.
    return grid->visualRect(grid->gridModel()->index(gridRow - 1, 0)).center();
}

// A double-click as the pointer gives it: a click, then the second press.
void doubleClickRow(TStringGrid *grid, int gridRow)
{
    // The single click first, at the same point, so the row is current when the double-click
    // arrives.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centreOfRow(grid, gridRow));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centreOfRow(grid, gridRow));
}

// Opens the grid's context menu on a row as a right click does and picks the entry.
void pickFromMenu(TStringGrid *grid, int gridRow, const QString &entry)
{
    const QPoint at = centreOfRow(grid, gridRow);
    // A context-menu event at the row's centre, sent straight to the viewport as a right click
    // would deliver it.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &event);
    QMenu *menu = grid->contextMenu();
    QAction *picked = nullptr;
    // The last action with matching text is picked.
    for (QAction *action : menu->actions())
        if (action->text() == entry)
            picked = action;
    // A failing QVERIFY only returns from this helper, so callers check QTest::currentTestFailed()
    // afterwards.
    QVERIFY2(picked, qPrintable(entry));
    QVERIFY(picked->isEnabled());
    // The menu is closed before the action runs, so the jump does not happen under an open menu.
    menu->close();
    picked->trigger();
}

// %1 paging key, %2 item id, %3 wearer number, %4 today for the three Vor dates; the item and wash
// chunk queries share this layout.
const QString itemQuery = QStringLiteral(
    "USER=4711&PW=geheim&LetzteID=%1&WaescheID=%2&BewNum=%3&Vorname=&Name=&ARTNR=&Artikel=&Charge=&Groesse="
    "&MaxWasch=&AnzWasch=&AngVor=%4&AngNach=01.01.2000&EingVor=%4&EingNach=01.01.2000&AusgVor=%4&AusgNach=01.01.2000");

} // namespace

void TestDataView::rowsJumpToAnotherSheet_data()
{
    // Columns: the sheet jumped from, the record in its row 1, the entry picked (empty for a
    // double-click), the sheet jumped to, and the path and full query of its first request.
    QTest::addColumn<int>("from");
    QTest::addColumn<QStringList>("record");
    QTest::addColumn<QString>("entry"); // empty: double-click on the row
    QTest::addColumn<int>("to");
    QTest::addColumn<std::string>("path");
    QTest::addColumn<QString>("query");

    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    // The wearer number 104 is the first cell of a wearer row and the second of an item or wash
    // row; the item id S000042 is the first cell of an item or wash row.
    const QStringList wearer{"104", "Müller", "Anna", "0.12", "11", "Wohnbereich Sonnenhof"};
    const QStringList item{"S000042", "104", "Müller", "Anna", "1010", "Kasack weiß", "Haus"};
    const QStringList wash{"S000042", "104", "Müller", "Anna", "1010", "Kasack weiß", "Haus"};
    const QString wearerQuery = QStringLiteral("USER=4711&PW=geheim&LBWNum=0&BewNum=104&Vorname=&Name=&WB=");
    // Jumps to the item list start at key S000000, jumps to the wash list at key 0.
    QTest::newRow("Träger: double-click")
        << 0 << wearer << QString() << 1 << std::string("/WaescheChunk")
        << itemQuery.arg(QStringLiteral("S000000"), QString(), QStringLiteral("104"), today);
    QTest::newRow("Träger: Wäsche des Trägers anzeigen")
        << 0 << wearer << "Wäsche des Trägers anzeigen" << 1 << std::string("/WaescheChunk")
        << itemQuery.arg(QStringLiteral("S000000"), QString(), QStringLiteral("104"), today);
    QTest::newRow("Träger: Waschvorgänge des Trägers anzeigen")
        << 0 << wearer << "Waschvorgänge des Trägers anzeigen" << 2 << std::string("/WaschChunk")
        << itemQuery.arg(QStringLiteral("0"), QString(), QStringLiteral("104"), today);
    QTest::newRow("Wäsche: double-click")
        << 1 << item << QString() << 2 << std::string("/WaschChunk")
        << itemQuery.arg(QStringLiteral("0"), QStringLiteral("S000042"), QString(), today);
    QTest::newRow("Wäsche: Waschvorgänge des Teils anzeigen")
        << 1 << item << "Waschvorgänge des Teils anzeigen" << 2 << std::string("/WaschChunk")
        << itemQuery.arg(QStringLiteral("0"), QStringLiteral("S000042"), QString(), today);
    QTest::newRow("Wäsche: Träger anzeigen")
        << 1 << item << "Träger anzeigen" << 0 << std::string("/BewohnerChunk") << wearerQuery;
    QTest::newRow("Waschvorgänge: double-click")
        << 2 << wash << QString() << 1 << std::string("/WaescheChunk")
        << itemQuery.arg(QStringLiteral("S000000"), QStringLiteral("S000042"), QString(), today);
    QTest::newRow("Waschvorgänge: Teil anzeigen")
        << 2 << wash << "Teil anzeigen" << 1 << std::string("/WaescheChunk")
        << itemQuery.arg(QStringLiteral("S000000"), QStringLiteral("S000042"), QString(), today);
    QTest::newRow("Waschvorgänge: Träger anzeigen")
        << 2 << wash << "Träger anzeigen" << 0 << std::string("/BewohnerChunk") << wearerQuery;
}

// A row's entry opens the other sheet with every filter cleared but the one
// taken from the row, presses its "Neu Laden" (the width file is written) and
// the next tick asks for that list.
void TestDataView::rowsJumpToAnotherSheet()
{
    QFETCH(int, from);
    QFETCH(QStringList, record);
    QFETCH(QString, entry);
    QFETCH(int, to);
    QFETCH(std::string, path);
    QFETCH(QString, query);
    showWindow();
    w->PageControlData->setCurrentIndex(from);
    // The record goes in after showWindow, as if loaded.
    placeRecord(gridOf(from), record);
    // Filters left on the other sheet from before.
    QWidget *target = w->PageControlData->widget(to);
    // Old texts and dates on the target sheet, all to be cleared by the jump; disabled edits such
    // as the record counter are left alone.
    for (TLabeledEdit *edit : target->findChildren<TLabeledEdit *>())
        if (edit->isEnabled())
            edit->setText(QStringLiteral("alt"));
    for (TDateTimePicker *picker : target->findChildren<TDateTimePicker *>())
        picker->setDate(QDate(2019, 3, 4));

    // An empty entry means the double-click.
    if (entry.isEmpty())
        doubleClickRow(gridOf(from), 1);
    else
        pickFromMenu(gridOf(from), 1, entry);
    // A failed check inside pickFromMenu only left that helper, so the test stops here.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(w->PageControlData->currentIndex(), to);
    // Only the target sheet's width file exists: its reload was pressed and no other.
    const char *widthFiles[] = {"PlivoraBewohner.Col", "PlivoraWaesche.Col", "PlivoraWaschVG.Col"};
    for (int sheet = 0; sheet < 3; ++sheet)
        QCOMPARE(QFile::exists(QString::fromLatin1(widthFiles[sheet])), sheet == to);

    m_env->server->enqueue(ScriptedReply::xml(table("")));
    tick();
    const auto sent = requestsTo(path);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(QString::fromStdString(sent[0].query), query);
    // One request in all, so the sheet jumped from asked for nothing.
    QCOMPARE(m_env->server->requests().size(), std::size_t(1));
    QCOMPARE(gridOf(from)->rowCells(1).mid(0, record.size()), record); // the row jumped from stays
}

// Alt+Left returns to the sheet the jump left, with the rows it had, and
// gives the sheet the jump opened its earlier filters back; that sheet loads
// with them again when it is next on top.
void TestDataView::altLeftGoesBackToTheSheetAndFiltersBefore()
{
    showWindow();
    // Key events need an active window.
    QApplication::setActiveWindow(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_Left, Qt::AltModifier); // nothing to go back to yet
    QCOMPARE(w->PageControlData->currentIndex(), 0);
    // With nothing to go back to, every reload flag stays unset.
    QVERIFY(!w->ReloadBewohner && !w->ReloadWaesche && !w->ReloadWasch);

    placeRecord(w->StringGridBewohner, {"104", "Müller", "Anna", "0.12", "11", "Wohnbereich Sonnenhof"});
    // Earlier item filters that the jump clears and going back must restore.
    w->LabeledEditWaeName->setText(QStringLiteral("Weiß"));
    w->DateTimePickerWAEAngNach->setDate(QDate(2019, 3, 4));
    doubleClickRow(w->StringGridBewohner, 1);
    QCOMPARE(w->PageControlData->currentIndex(), 1);
    // The jump fills the wearer number and clears the rest.
    QCOMPARE(w->LabeledEditWaeBewNr->text(), QStringLiteral("104"));
    QCOMPARE(w->LabeledEditWaeName->text(), QString());
    // Focus moves to the grid of the opened sheet.
    QVERIFY(w->StringGridWaesche->hasFocus());

    QTest::keyClick(w, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w->PageControlData->currentIndex(), 0);
    QCOMPARE(w->LabeledEditWaeBewNr->text(), QString());
    QCOMPARE(w->LabeledEditWaeName->text(), QStringLiteral("Weiß"));
    QCOMPARE(w->DateTimePickerWAEAngNach->date(), QDate(2019, 3, 4));
    QCOMPARE(w->StringGridBewohner->cell(0, 1), QStringLiteral("104"));
    QVERIFY(w->StringGridBewohner->hasFocus());
    QVERIFY(!w->ReloadBewohner); // the sheet returned to keeps its rows
    // The item sheet reloads with its restored filters the next time it is on top.
    QVERIFY(w->ReloadWaesche);

    // Putting the item sheet on top makes the next tick send those filters.
    w->PageControlData->setCurrentIndex(1);
    m_env->server->enqueue(ScriptedReply::xml(table("")));
    tick();
    const auto sent = requestsTo("/WaescheChunk");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(queryValue(sent[0], "BewNum"), QString());
    QCOMPARE(queryValue(sent[0], "Name"), QStringLiteral("Wei%C3%9F"));
    QCOMPARE(queryValue(sent[0], "AngNach"), QStringLiteral("04.03.2019"));
}

namespace {

// The window as the jumps see it: a sheet on top and each sheet's filters.
class FakeSurface final : public dataview::JumpSurface
{
public:
    Sheet sheetOnTop() const override { return top; }
    void showSheet(Sheet sheet) override { top = sheet; }
    // A copy of the sheet's values, empty for a sheet never filled.
    dataview::FilterValues filters(Sheet sheet) const override { return values.value(int(sheet)); }
    void setFilters(Sheet sheet, const dataview::FilterValues &set) override
    {
        // Overwrites only fields already held for the sheet; values for other fields are ignored.
        for (const auto &value : set)
            for (auto &held : values[int(sheet)])
                if (held.field == value.field)
                    held = value;
    }
    void clearFilters(Sheet sheet) override
    {
        // Empties each text but keeps the fields, so later setFilters calls still find them.
        for (auto &held : values[int(sheet)])
            held.text.clear();
    }
    // Records each reload press by sheet index for the order checks.
    void pressReload(Sheet sheet) override { reloads << int(sheet); }

    Sheet top = Sheet::Wearers;
    QHash<int, dataview::FilterValues> values;
    QList<int> reloads;
};

// The text held for a field on a sheet, or empty when that field is not held.
QString filterText(const FakeSurface &surface, Sheet sheet, contract::Field field)
{
    for (const auto &value : surface.values.value(int(sheet)))
        if (value.field == field)
            return value.text;
    return {};
}

} // namespace

// Two jumps in a row come back one at a time, each to its own sheet and
// filters; with nothing left, going back does nothing. An empty cell jumps nowhere.
void TestDataView::jumpsGoBackOneAtATime()
{
    using contract::Field;
    FakeSurface surface;
    // Each sheet starts with wearer number alt0, alt1 or alt2 by its index and an empty item id.
    for (Sheet sheet : {Sheet::Wearers, Sheet::Items, Sheet::Washes})
        surface.values[int(sheet)] = {{Field::WearerNumber, QStringLiteral("alt%1").arg(int(sheet)), {}},
                                      {Field::ItemId, QString(), {}}};
    dataview::SheetJumps jumps(surface);
    // The first jump offered from each sheet.
    const auto wearerToItems = dataview::jumpsFrom(Sheet::Wearers)[0];
    const auto itemToWashes = dataview::jumpsFrom(Sheet::Items)[0];
    QCOMPARE(QString::fromUtf8(wearerToItems.caption), QStringLiteral("Wäsche des Trägers anzeigen"));
    QCOMPARE(QString::fromUtf8(itemToWashes.caption), QStringLiteral("Waschvorgänge des Teils anzeigen"));

    // An empty value jumps nowhere and leaves nothing to go back to.
    QVERIFY(!jumps.jump(wearerToItems, QString()));
    QVERIFY(!jumps.canGoBack());
    QVERIFY(jumps.jump(wearerToItems, QStringLiteral("104")));
    QVERIFY(jumps.jump(itemToWashes, QStringLiteral("S000042")));
    QCOMPARE(surface.top, Sheet::Washes);
    QCOMPARE(filterText(surface, Sheet::Washes, Field::ItemId), QStringLiteral("S000042"));
    QCOMPARE(filterText(surface, Sheet::Washes, Field::WearerNumber), QString());
    // Each jump presses reload on the sheet it opens: items, then washes.
    QCOMPARE(surface.reloads, (QList<int>{1, 2}));

    // Going back restores the wash sheet's own filters and leaves the item sheet with the 104 from
    // the first jump.
    QVERIFY(jumps.goBack());
    QCOMPARE(surface.top, Sheet::Items);
    QCOMPARE(filterText(surface, Sheet::Washes, Field::WearerNumber), QStringLiteral("alt2"));
    QCOMPARE(filterText(surface, Sheet::Washes, Field::ItemId), QString());
    QCOMPARE(filterText(surface, Sheet::Items, Field::WearerNumber), QStringLiteral("104"));
    QVERIFY(jumps.goBack());
    QCOMPARE(surface.top, Sheet::Wearers);
    QCOMPARE(filterText(surface, Sheet::Items, Field::WearerNumber), QStringLiteral("alt1"));
    // Each step back presses reload on the sheet whose filters it restored and left: washes, then
    // items.
    QCOMPARE(surface.reloads, (QList<int>{1, 2, 2, 1}));
    // With nothing left, going back changes no sheet and presses no reload.
    QVERIFY(!jumps.goBack());
    QCOMPARE(surface.top, Sheet::Wearers);
    QCOMPARE(surface.reloads.size(), 4);
}

// Builds the application object and runs every private slot of TestDataView as a test.
QTEST_MAIN(TestDataView)
#include "tst_dataview.moc"
