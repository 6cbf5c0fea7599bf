// The loading cycle of one list without a window and without a server: a fake
// exchange hands the loader scripted replies and a fake sheet records what it shows.
#include "dataview/ListLoader.h"
#include "grid/StringGridModel.h"
#include "exchange/UPlivoraCom.h"
#include "exchange/XmlDocument.h"
#include "platform/Exception.h"

#include <QAbstractItemModelTester>
#include <QtTest>

#include <deque>
#include <optional>

using dataview::Lamp;

namespace {

QString keyOf(const TBWKom &record)
{
    return QString::number(record.LetzteBewNummer);
}

template <ItemList list>
QString keyOf(const TItemKom<list> &record)
{
    return record.LetzteIDNummer;
}

// One scripted outcome of a chunk exchange.
struct Reply
{
    enum Kind { Table, Empty, Failure, Held, HeldFailure } kind = Table;
    QString text;
    int confirmedRows = 10; // what the reply's rows header let the exchange read

    static Reply large(const QString &rows, int confirmed)
    {
        Reply reply = table(rows);
        reply.confirmedRows = confirmed;
        return reply;
    }

    static Reply table(const QString &rows)
    {
        return {Table, QStringLiteral("<table>") + rows + QStringLiteral("</table>")};
    }
    static Reply empty() { return {Empty, {}}; } // an empty body, as after an HTTP error status
    static Reply failure() { return {Failure, {}}; } // the request itself failed
    static Reply held(const QString &rows)
    {
        return {Held, QStringLiteral("<table>") + rows + QStringLiteral("</table>")};
    }
    static Reply heldFailure() { return {HeldFailure, {}}; } // the request fails when the test releases it
};

// The exchange object's side of one list, behaving as the real exchanges do:
// Status 2 on every way out, an empty reply leaves the document alone. A held
// reply stays out until the test releases it, as a slow server's would.
template <class Record>
class FakeExchange final : public dataview::ListExchange<Record>
{
public:
    FakeExchange()
    {
        m_record.XMLFile = NewXMLDocument(QStringLiteral("1.0"));
        m_record.AnzahlDatensaetzeGesamt = 35;
        m_record.Status = 0; // as after the count exchange
        setStartPagingKey(m_record);
    }

    Record &record() override { return m_record; }

    void requestChunk(std::function<void(std::exception_ptr)> done) override
    {
        sentKeys << keyOf(m_record);
        if (events)
            *events << QStringLiteral("request %1").arg(keyOf(m_record));
        QVERIFY2(!replies.empty(), "a request without a scripted reply");
        QVERIFY2(!busy(), "a request while another is out");
        const Reply reply = replies.front();
        replies.pop_front();
        if (reply.kind == Reply::Held || reply.kind == Reply::HeldFailure) {
            m_held = reply; // the outcome comes later; Status stays 1
            m_done = std::move(done);
            return;
        }
        m_record.Status = 2;
        if (reply.kind == Reply::Failure)
            throw Exception(QStringLiteral("Socket-Fehler # 10061"));
        if (reply.kind == Reply::Table) {
            m_record.XMLFile.LoadFromXML(reply.text);
            m_record.rowsInReply = reply.confirmedRows;
        }
        done(nullptr);
    }

    bool busy() const override { return m_held.has_value() || (otherList && otherList->busy()); }

    // The outcome of a held request arrives.
    void release()
    {
        QVERIFY(m_held.has_value());
        const Reply reply = *m_held;
        m_held.reset();
        m_record.Status = 2;
        if (reply.kind == Reply::HeldFailure) {
            m_done(std::make_exception_ptr(Exception(QStringLiteral("Socket-Fehler # 10054"))));
            return;
        }
        m_record.XMLFile.LoadFromXML(reply.text);
        m_done(nullptr);
    }

    std::deque<Reply> replies;
    QStringList sentKeys;
    QStringList *events = nullptr;
    // The one connection is shared: another list's exchange out keeps this one waiting.
    const dataview::ListExchange<TBWKom> *otherList = nullptr;

private:
    Record m_record;
    std::optional<Reply> m_held;
    std::function<void(std::exception_ptr)> m_done;
};

// The sheet: lamp, counter, initialisation (which clears the end flag, as the
// window's does) and the moments where queued input is handled.
class FakeSheet final : public dataview::SheetView
{
public:
    explicit FakeSheet(bool &endFlag) : m_endFlag(endFlag) { }

    void showLamp(Lamp colour) override
    {
        lamp = colour;
        static const char *const names[] = {"maroon", "red", "yellow", "lime"};
        events << QStringLiteral("lamp %1").arg(QLatin1String(names[int(colour)]));
    }
    void showCounter(const QString &text) override
    {
        counter = text;
        events << QStringLiteral("counter %1").arg(text);
    }
    void initSheet() override
    {
        m_endFlag = false;
        events << QStringLiteral("init");
    }
    void processPendingMessages() override
    {
        events << QStringLiteral("messages");
        if (duringMessages)
            duringMessages();
    }

    std::optional<Lamp> lamp;
    QString counter;
    QStringList events;
    std::function<void()> duringMessages;

private:
    bool &m_endFlag;
};

// One list with its loader, grid and flags; a failing step is caught the way
// the window's guard does and its message kept.
template <class Record>
struct List
{
    explicit List(int columns, const contract::ListContract &contract = contract::wearers)
        : loader(exchange, grid, sheet, reload, noMore, contract, [this](const std::function<void()> &step) {
              try {
                  step();
                  return true;
              } catch (const Exception &e) {
                  errors << e.message();
                  return false;
              }
          })
    {
        grid.setGridColCount(columns);
        grid.setCell(0, 0, QStringLiteral("Key"));
        exchange.events = &sheet.events;
    }

    // Every row of the grid, its cells joined by "|".
    QStringList rows() const
    {
        QStringList texts;
        for (int row = 0; row < grid.gridRowCount(); ++row)
            texts << grid.rowCells(row).join(QLatin1Char('|'));
        return texts;
    }

    QStringList column(int col) const
    {
        QStringList texts;
        for (int row = 0; row < grid.gridRowCount(); ++row)
            texts << grid.cell(col, row);
        return texts;
    }

    bool reload = false;
    bool noMore = false;
    StringGridModel grid;
    QAbstractItemModelTester tester{&grid, QAbstractItemModelTester::FailureReportingMode::QtTest};
    FakeExchange<Record> exchange;
    FakeSheet sheet{noMore};
    QStringList errors;
    dataview::ListLoader<Record> loader;
};

QString wearerRow(int number)
{
    const QString n = QString::number(number);
    return QStringLiteral(
               "<tr><td>%1</td><td>M%C3%BCller</td><td>Anna</td><td>%1a</td><td>7</td><td>Haus+Sonne</td></tr>")
        .arg(n);
}

const QString endRow = QStringLiteral("<tr><td></td></tr>");

} // namespace

Q_DECLARE_METATYPE(Reply)

class TestListLoader : public QObject
{
    Q_OBJECT

private slots:
    void loading_data();
    void loading();
    void stepsOfOneTickInOrder();
    void aLargeReplyIsPlacedAfterTheNextRequest();
    void aReplyIsNeverPlacedTwice();
    void aFailedListPausesOnlyItself();
    void reloadDropsAWaitingReply();
    void aListInFlightIsLeftAlone();
    void aReplyFailingLaterPausesOnlyItsList();
    void anotherListWaitsForTheReplyOut();
    void washCellOneOnlyFeedsTheKey();
    void wholeRowsAsTheWalkLeavesThem_data();
    void wholeRowsAsTheWalkLeavesThem();
    void retryWaits_data();
    void retryWaits();
};

void TestListLoader::loading_data()
{
    QTest::addColumn<QList<Reply>>("replies");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QStringList>("keys"); // grid column 0, header row included
    QTest::addColumn<QString>("counter");
    QTest::addColumn<Lamp>("lamp");
    QTest::addColumn<QStringList>("sentKeys"); // paging key of each request
    QTest::addColumn<bool>("ended");

    const QStringList header{"Key"};
    QTest::newRow("no tr: ends at once") << QList<Reply>{Reply::table("")} << 2 << header + QStringList{""} << "0 / 35"
                                         << Lamp::Lime << QStringList{"0"} << true;
    QTest::newRow("three rows, more to come")
        << QList<Reply>{Reply::table(wearerRow(1) + wearerRow(2) + wearerRow(3)), Reply::table(wearerRow(4))} << 2
        << header + QStringList{"1", "2", "3", ""} << "3 / 35" << Lamp::Yellow << QStringList{"0", "3"} << false;
    QTest::newRow("end row in the middle: rows after it are placed")
        << QList<Reply>{Reply::table(wearerRow(1) + endRow + wearerRow(3))} << 2 << header + QStringList{"1", "3", ""}
        << "2 / 35" << Lamp::Lime << QStringList{"0"} << true;
    QTest::newRow("end of list: nothing more is asked, lime every tick")
        << QList<Reply>{Reply::table(wearerRow(1)), Reply::table(wearerRow(2) + endRow)} << 6
        << header + QStringList{"1", "2", ""} << "2 / 35" << Lamp::Lime << QStringList{"0", "1"} << true;
    QTest::newRow("empty reply: nothing placed twice, same chunk again")
        << QList<Reply>{Reply::table(wearerRow(1)), Reply::empty(), Reply::table(wearerRow(2) + endRow)} << 4
        << header + QStringList{"1", "2", ""} << "2 / 35" << Lamp::Lime << QStringList{"0", "1", "1"} << true;
    QTest::newRow("empty first reply: nothing placed, asked again")
        << QList<Reply>{Reply::empty(), Reply::table("")} << 3 << header + QStringList{""} << "0 / 35" << Lamp::Lime
        << QStringList{"0", "0"} << true;
}

void TestListLoader::loading()
{
    QFETCH(QList<Reply>, replies);
    QFETCH(int, ticks);
    QFETCH(QStringList, keys);
    QFETCH(QString, counter);
    QFETCH(Lamp, lamp);
    QFETCH(QStringList, sentKeys);
    QFETCH(bool, ended);

    List<TBWKom> list(6);
    list.exchange.replies.assign(replies.begin(), replies.end());
    for (int i = 0; i < ticks; ++i)
        QVERIFY(list.loader.serve());

    QCOMPARE(list.column(0), keys);
    QCOMPARE(list.sheet.counter, counter);
    QCOMPARE(list.sheet.lamp, std::optional<Lamp>(lamp));
    QCOMPARE(list.exchange.sentKeys, sentKeys);
    QCOMPARE(list.noMore, ended);
    QVERIFY(list.errors.isEmpty());
}

void TestListLoader::stepsOfOneTickInOrder()
{
    List<TBWKom> list(6);
    list.exchange.replies = {Reply::table(wearerRow(1) + wearerRow(2)), Reply::table(wearerRow(3))};
    QVERIFY(list.loader.serve());
    QCOMPARE(list.sheet.events, (QStringList{"lamp yellow", "messages", "request 0"}));
    QCOMPARE(list.exchange.record().Status, 2);

    list.sheet.events.clear();
    QVERIFY(list.loader.serve()); // append, then request in the same tick
    QCOMPARE(list.sheet.events,
             (QStringList{"lamp red", "messages", "counter 2 / 35", "lamp yellow", "messages", "request 2"}));
    QCOMPARE(list.grid.rowCells(1), (QStringList{"1", "Müller", "Anna", "1a", "7", "Haus Sonne"}));

    list.sheet.events.clear();
    list.reload = true;
    list.exchange.replies = {Reply::table("")};
    QVERIFY(list.loader.serve()); // a new load requests its first chunk in the same tick
    QCOMPARE(list.sheet.events, (QStringList{"lamp maroon", "init", "counter 0 / 35", "messages", "lamp yellow",
                                             "messages", "request 0"}));
    QVERIFY(!list.reload);
    QCOMPARE(list.exchange.record().AnzahlDatensaetzeGelesen, 0);
    QCOMPARE(list.exchange.record().AnzahlDatensaetzeGesamt, 35);
}

void TestListLoader::aLargeReplyIsPlacedAfterTheNextRequest()
{
    QString rows;
    for (int number = 1; number <= 12; ++number)
        rows += wearerRow(number);
    List<TBWKom> list(6);
    list.exchange.replies = {Reply::large(rows, 20), Reply::failure()};
    QVERIFY(list.loader.serve());
    list.sheet.events.clear();

    // The request for the rows after the twelfth goes out first; then the rows
    // enter and the counter follows. The request fails here: the rows read stay.
    QVERIFY(!list.loader.serve());
    QCOMPARE(list.sheet.events, (QStringList{"lamp red", "messages", "lamp yellow", "messages", "request 12",
                                             "counter 12 / 35", "lamp maroon"}));
    QCOMPARE(list.grid.gridRowCount(), 14);
    QCOMPARE(list.grid.cell(0, 12), QStringLiteral("12"));
    QCOMPARE(list.sheet.counter, QStringLiteral("12 / 35"));
    QCOMPARE(list.errors, QStringList{"Socket-Fehler # 10061"});
}

void TestListLoader::aReplyIsNeverPlacedTwice()
{
    List<TBWKom> list(6);
    list.exchange.replies = {Reply::table(wearerRow(1) + wearerRow(2))};
    QVERIFY(list.loader.serve());
    list.loader.readRows();
    list.loader.readRows(); // the row reader run again on the same document
    QCOMPARE(list.column(0), (QStringList{"Key", "1", "2", ""}));
    QCOMPARE(list.exchange.record().AnzahlDatensaetzeGelesen, 2);

    // Status 2 again without a new reply, as after an empty one: nothing placed.
    list.exchange.replies = {Reply::empty()};
    QVERIFY(list.loader.serve());
    QCOMPARE(list.exchange.record().Status, 2);
    list.exchange.replies = {Reply::table(endRow)};
    QVERIFY(list.loader.serve());
    QCOMPARE(list.column(0), (QStringList{"Key", "1", "2", ""}));
    QCOMPARE(list.exchange.sentKeys, (QStringList{"0", "2", "2"}));
}

void TestListLoader::aFailedListPausesOnlyItself()
{
    List<TBWKom> wearers(6);
    List<TWaeKom> items(15);
    wearers.exchange.replies = {Reply::failure()};
    QVERIFY(!wearers.loader.serve());
    QCOMPARE(wearers.errors, QStringList{"Socket-Fehler # 10061"});
    QVERIFY(wearers.loader.isPaused());
    QCOMPARE(wearers.sheet.lamp, std::optional<Lamp>(Lamp::Maroon));
    QCOMPARE(wearers.exchange.record().Status, 2);

    for (int i = 0; i < 3; ++i)
        QVERIFY(wearers.loader.serve()); // paused: nothing asked, nothing placed
    QCOMPARE(wearers.exchange.sentKeys, QStringList{"0"});
    QCOMPARE(wearers.sheet.lamp, std::optional<Lamp>(Lamp::Maroon));

    items.exchange.replies = {Reply::table(QStringLiteral("<tr><td>S000001</td></tr>")), Reply::table("")};
    QVERIFY(items.loader.serve());
    QVERIFY(items.loader.serve());
    QCOMPARE(items.exchange.sentKeys, (QStringList{"S000000", "S000001"}));

    wearers.reload = true; // "Neu Laden"
    wearers.exchange.replies = {Reply::table(wearerRow(3))};
    QVERIFY(wearers.loader.serve());
    QVERIFY(!wearers.loader.isPaused());
    QCOMPARE(wearers.exchange.sentKeys, (QStringList{"0", "0"}));
    QCOMPARE(wearers.sheet.lamp, std::optional<Lamp>(Lamp::Yellow));
}

void TestListLoader::reloadDropsAWaitingReply()
{
    List<TWaeKom> items(15);
    items.exchange.replies = {Reply::table(QStringLiteral("<tr><td>S000001</td></tr><tr><td>S000002</td></tr>")),
                              Reply::table(QStringLiteral("<tr><td>S000009</td></tr>"))};
    QVERIFY(items.loader.serve());
    QVERIFY(items.loader.serve()); // two placed, the next reply waits
    QCOMPARE(items.grid.gridRowCount(), 4);

    items.reload = true;
    items.exchange.replies = {Reply::table(QStringLiteral("<tr><td>S000005</td></tr>")), Reply::table("")};
    QVERIFY(items.loader.serve());
    QCOMPARE(items.column(0), (QStringList{"Key", ""}));
    QCOMPARE(items.sheet.counter, QStringLiteral("0 / 35"));
    QCOMPARE(items.exchange.sentKeys, (QStringList{"S000000", "S000002", "S000000"}));
    QVERIFY(items.loader.serve());
    QCOMPARE(items.column(0), (QStringList{"Key", "S000005", ""}));
}

void TestListLoader::aListInFlightIsLeftAlone()
{
    List<TBWKom> list(6);
    list.exchange.replies = {Reply::held(wearerRow(1))};
    QVERIFY(list.loader.serve());
    QCOMPARE(list.exchange.record().Status, 1);

    list.sheet.events.clear();
    list.reload = true; // a reload waits while the list is requesting
    QVERIFY(list.loader.serve());
    QVERIFY(list.sheet.events.isEmpty());
    QVERIFY(list.reload);
    QCOMPARE(list.exchange.sentKeys, QStringList{"0"});

    // The outcome arrives; the reload then drops it unplaced and starts
    // again. The new load's first reply is empty, which leaves the dropped
    // reply in the document: it must stay unplaced all the same.
    list.exchange.release();
    list.exchange.replies = {Reply::empty(), Reply::table(wearerRow(7)), Reply::table("")};
    QVERIFY(list.loader.serve());
    QCOMPARE(list.column(0), (QStringList{"Key", ""}));
    QVERIFY(list.loader.serve());
    QCOMPARE(list.column(0), (QStringList{"Key", ""}));
    QVERIFY(list.loader.serve());
    QCOMPARE(list.column(0), (QStringList{"Key", "7", ""}));
    QCOMPARE(list.exchange.sentKeys, (QStringList{"0", "0", "0", "7"}));
}

void TestListLoader::aReplyFailingLaterPausesOnlyItsList()
{
    List<TBWKom> wearers(6);
    List<TWaeKom> items(15);
    wearers.exchange.replies = {Reply::heldFailure()};
    QVERIFY(wearers.loader.serve());
    QCOMPARE(wearers.sheet.lamp, std::optional<Lamp>(Lamp::Yellow));
    QVERIFY(wearers.errors.isEmpty());

    wearers.exchange.release(); // the error comes with the outcome, after the tick
    QCOMPARE(wearers.errors, QStringList{"Socket-Fehler # 10054"});
    QVERIFY(wearers.loader.isPaused());
    QCOMPARE(wearers.sheet.lamp, std::optional<Lamp>(Lamp::Maroon));
    QCOMPARE(wearers.exchange.record().Status, 2);
    QVERIFY(wearers.loader.serve()); // paused: nothing asked
    QCOMPARE(wearers.exchange.sentKeys, QStringList{"0"});

    items.exchange.replies = {Reply::table(QStringLiteral("<tr><td>S000001</td></tr>")), Reply::table("")};
    QVERIFY(items.loader.serve());
    QVERIFY(items.loader.serve());
    QCOMPARE(items.exchange.sentKeys, (QStringList{"S000000", "S000001"}));
    QVERIFY(!items.loader.isPaused());

    wearers.reload = true;
    wearers.exchange.replies = {Reply::table(wearerRow(3))};
    QVERIFY(wearers.loader.serve());
    QVERIFY(!wearers.loader.isPaused());
    QCOMPARE(wearers.exchange.sentKeys, (QStringList{"0", "0"}));
}

void TestListLoader::anotherListWaitsForTheReplyOut()
{
    // The user switches sheets while a wearer chunk is out: the laundry list
    // is asked for only once that reply is in, and its sheet is untouched until then.
    List<TBWKom> wearers(6);
    List<TWaeKom> items(15);
    items.exchange.otherList = &wearers.exchange;
    wearers.exchange.replies = {Reply::held(wearerRow(1))};
    QVERIFY(wearers.loader.serve());

    items.sheet.events.clear();
    QVERIFY(items.loader.serve());
    QVERIFY(items.loader.serve());
    QVERIFY(items.exchange.sentKeys.isEmpty());
    QVERIFY(items.sheet.events.isEmpty());
    QCOMPARE(items.exchange.record().Status, 0);

    wearers.exchange.release();
    items.exchange.replies = {Reply::table(QStringLiteral("<tr><td>S000004</td></tr>"))};
    QVERIFY(items.loader.serve());
    QCOMPARE(items.exchange.sentKeys, QStringList{"S000000"});
    QCOMPARE(items.sheet.events, (QStringList{"lamp yellow", "messages", "request S000000"}));

    // The wearer reply waited meanwhile and is placed when its sheet is on top again.
    wearers.exchange.replies = {Reply::table("")};
    QVERIFY(wearers.loader.serve());
    QCOMPARE(wearers.column(0), (QStringList{"Key", "1", ""}));
    QCOMPARE(wearers.exchange.sentKeys, (QStringList{"0", "1"}));
}

void TestListLoader::washCellOneOnlyFeedsTheKey()
{
    List<TWaschKom> washes(15, contract::washes);
    QString cells = QStringLiteral("<td>77</td>");
    QStringList expected;
    for (int c = 2; c <= 16; ++c) {
        cells += QStringLiteral("<td>c%1</td>").arg(c);
        expected << QStringLiteral("c%1").arg(c);
    }
    washes.exchange.replies = {Reply::table(QStringLiteral("<tr>") + cells + QStringLiteral("</tr>")),
                               Reply::table("")};
    QVERIFY(washes.loader.serve());
    QVERIFY(washes.loader.serve());
    QCOMPARE(washes.grid.rowCells(1), expected);
    QCOMPARE(washes.exchange.sentKeys, (QStringList{"0", "77"}));
    QCOMPARE(washes.sheet.counter, QStringLiteral("1 / 35"));
}

// The waits after replies in turn: brought (1) or not (0), with the wait the
// server asked for (ms, -1 none); at full pace the own wait grows.
// Every cell of every row the walk touches, also where end rows and a failing
// cell leave rows half written.
void TestListLoader::wholeRowsAsTheWalkLeavesThem_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QStringList>("grid");
    QTest::addColumn<bool>("failed");

    const QString header = QStringLiteral("Key|||||");
    const QString first = QStringLiteral("1|Müller|Anna|1a|7|Haus Sonne");
    const QString empty = QStringLiteral("|||||");
    QTest::newRow("rows and the emptied last row")
        << wearerRow(1) + wearerRow(2) << QStringList{header, first, "2|Müller|Anna|2a|7|Haus Sonne", empty} << false;
    QTest::newRow("an end row's cells stay in the last row")
        << wearerRow(1) + "<tr><td></td><td>Rest</td></tr>" << QStringList{header, first, "|Rest||||"} << false;
    QTest::newRow("a second end row empties the first")
        << wearerRow(1) + "<tr><td></td><td>A</td></tr><tr><td></td><td></td><td>B</td></tr>"
        << QStringList{header, first, "||B|||"} << false;
    QTest::newRow("a row after an end row is written over it")
        << wearerRow(1) + "<tr><td></td><td>A</td><td>Z</td></tr><tr><td>3</td></tr>"
        << QStringList{header, first, "3|A|Z|||", empty} << false;
    QTest::newRow("more cells than the list reads")
        << "<tr><td>1</td><td>a+b</td><td>c</td><td>d</td><td>e</td><td>f%20g</td><td>h</td></tr>"
        << QStringList{header, "1|a b|c|d|e|f g", empty} << false;
    QTest::newRow("a cell that cannot be decoded keeps what came before it")
        << wearerRow(1) + "<tr><td>2</td><td>M%ZZ</td></tr>" + wearerRow(3)
        << QStringList{header, first, "2|||||", empty} << true;
}

void TestListLoader::wholeRowsAsTheWalkLeavesThem()
{
    QFETCH(QString, rows);
    QFETCH(QStringList, grid);
    QFETCH(bool, failed);

    List<TBWKom> list(6);
    list.exchange.replies = {Reply::table(rows), Reply::empty()}; // the second, if asked, changes nothing
    list.loader.serve();
    list.loader.serve();
    QCOMPARE(list.rows(), grid);
    QCOMPARE(list.errors.size(), failed ? 1 : 0);
}

void TestListLoader::retryWaits_data()
{
    QTest::addColumn<QList<int>>("brought");
    QTest::addColumn<QList<int>>("asked");
    QTest::addColumn<bool>("grow");
    QTest::addColumn<QList<int>>("waits");

    QTest::newRow("growing to the longest wait, then full pace")
        << QList<int>{0, 0, 0, 0, 0, 0, 0, 1, 0} << QList<int>(9, -1) << true
        << QList<int>{50, 100, 200, 400, 800, 1000, 1000, 0, 50};
    QTest::newRow("at a set pace only the server's wait")
        << QList<int>{0, 0, 0} << QList<int>{-1, 2000, -1} << false << QList<int>{0, 2000, 0};
    QTest::newRow("the server's wait, at most a minute")
        << QList<int>{0, 0, 0} << QList<int>{3000, 3600000, -1} << true << QList<int>{3000, 60000, 50};
}

void TestListLoader::retryWaits()
{
    QFETCH(QList<int>, brought);
    QFETCH(QList<int>, asked);
    QFETCH(bool, grow);
    QFETCH(QList<int>, waits);
    dataview::RetryPacing pacing;
    QList<int> got;
    for (int i = 0; i < brought.size(); ++i) {
        std::optional<std::chrono::milliseconds> serverWait;
        if (asked[i] >= 0)
            serverWait = std::chrono::milliseconds(asked[i]);
        got << int(pacing.afterReply(brought[i] != 0, serverWait, grow).count());
    }
    QCOMPARE(got, waits);
}

QTEST_GUILESS_MAIN(TestListLoader)
#include "tst_listloader.moc"
