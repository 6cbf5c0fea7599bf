/*
 * Drives the six list exchanges of TFPlivoraCom (a count request and a chunk request for each of
 * the wearer, item and wash records) against a ScriptedHttpsServer that is created fresh for each
 * test. After each exchange the tests check what the server recorded (targets, headers, paging
 * keys) and the record fields the com object left behind. init creates the server first, then
 * login data pointing at the server's port, then the com object built from that login data;
 * cleanup tears them down in reverse order. The helper run turns each exchange, which only starts
 * and reports later through a callback, into a blocking call that rethrows the exchange's error.
 * Chunk tests then walk the loaded document with walkChunkRows, which moves the paging key on for
 * the next request.
 */
#include "exchange/ChunkRows.h"
#include "net/Gzip.h"
#include "platform/DateText.h"
#include "support/ScriptedHttpsServer.h"
#include "exchange/UPlivoraCom.h"

#include <QtTest>
#include <functional>
#include <memory>

using testsupport::RecordedRequest;
using testsupport::ScriptedHttpsServer;
using testsupport::ScriptedReply;

// The six list exchanges against the scripted service: requests as they reach
// the server, and the record state each outcome leaves.
class TestPlivoraCom : public QObject
{
    Q_OBJECT

private slots:
    // Each test gets a new server with an empty reply queue and a com object whose three records
    // hold their creation defaults.
    void init();
    // Resets in reverse order of creation: the com object goes before the login data it was built
    // from, and the server goes last.
    void cleanup();

    void defaultsAfterCreation();
    void requestTargets_data();
    void requestTargets();
    void contentTypeOfCountAndChunkRequests();
    void countExchange_data();
    void countExchange();
    void chunkExchange_data();
    void chunkExchange();
    void pagingKeyOfOneChunkGoesIntoTheNext();
    void loginRequestCarriesEncodedCredentials();
    void largerChunksAskOnlyInChunkRequests_data();
    void largerChunksAskOnlyInChunkRequests();
    void largerChunkReplies_data();
    void largerChunkReplies();
    void readsAheadOnlyTheRequestItWouldSend_data();
    void readsAheadOnlyTheRequestItWouldSend();
    void damagedGzipReplyIsAnError();

private:
    // Owned here so cleanup can fix the order of destruction; each test reaches the login fields
    // and records through these pointers.
    std::unique_ptr<ScriptedHttpsServer> m_server;
    std::unique_ptr<LoginData> m_login;
    std::unique_ptr<TFPlivoraCom> m_com;
};

namespace {

// Init members are the count exchanges and Chunk members the chunk exchanges; the wearer, item and
// wash exchanges share one record each, as recordOf maps them.
enum Exchange { BewInit, WaeInit, WaschInit, BewChunk, WaeChunk, WaschChunk };

// Runs one exchange to its outcome and throws its error here, as a blocking
// call would. The exchange itself returns before the outcome is in.
void run(TFPlivoraCom &com, Exchange exchange)
{
    // Both locals are written by the outcome callback through reference capture and read by the
    // waiting loop below.
    bool done = false;
    std::exception_ptr error;
    auto outcome = [&](std::exception_ptr e) {
        error = e;
        done = true;
    };
    switch (exchange) {
    case BewInit: com.InitBewohnerCom(outcome); break;
    case WaeInit: com.InitWaescheCom(outcome); break;
    case WaschInit: com.InitWaschCom(outcome); break;
    case BewChunk: com.GetChunkBewohner(outcome); break;
    case WaeChunk: com.GetChunkWaesche(outcome); break;
    case WaschChunk: com.GetChunkWasch(outcome); break;
    }
    // The exchange must only start the request; an outcome reported inside the call means it ran
    // synchronously, which the tests treat as a failure.
    if (done)
        throw std::logic_error("the outcome came before the exchange returned");
    // Between start and outcome the com object must report an exchange in flight; after the
    // outcome it must report none, as checked further down.
    if (!com.exchangeInFlight())
        throw std::logic_error("the exchange is not counted as in flight");
    // The event loop is pumped in short slices, so the callback can run while the deadline is
    // still checked; 90 s covers the slowest scripted replies.
    QDeadlineTimer deadline(std::chrono::seconds(90));
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!done)
        throw std::logic_error("no outcome");
    if (com.exchangeInFlight())
        throw std::logic_error("the exchange is still counted as in flight");
    // Rethrown on the test's own stack, so errorKind and the try blocks below can catch it by
    // type.
    if (error)
        std::rethrow_exception(error);
}

// The record an exchange works on, seen through the fields all three share.
struct RecordView
{
    // Pointers into the com object's record, so a test can seed a value before an exchange and
    // read it afterwards without knowing which record it is.
    std::int32_t *total;
    std::int32_t *status;
    XmlDocument *document;
};

// Count and chunk exchanges of one kind share a record; the default branch serves WaschInit and
// WaschChunk.
RecordView recordOf(TFPlivoraCom &com, Exchange exchange)
{
    switch (exchange) {
    case BewInit:
    case BewChunk: return {&com.BWTransfer.AnzahlDatensaetzeGesamt, &com.BWTransfer.Status, &com.BWTransfer.XMLFile};
    case WaeInit:
    case WaeChunk: return {&com.WAETransfer.AnzahlDatensaetzeGesamt, &com.WAETransfer.Status, &com.WAETransfer.XMLFile};
    default: return {&com.WASCHTransfer.AnzahlDatensaetzeGesamt, &com.WASCHTransfer.Status, &com.WASCHTransfer.XMLFile};
    }
}

// Sets a field of the laundry or wash record by its name, so a table row can list them.
template <typename Record>
bool setLaundryField(Record &r, const QString &name, const QString &value)
{
    // Maps each table name to a pointer-to-member, so one loop serves both laundry record types as
    // long as each has these QString members.
    const std::pair<const char *, QString Record::*> fields[] = {
        {"LetzteIDNummer", &Record::LetzteIDNummer},   {"FilterWaescheID", &Record::FilterWaescheID},
        {"FilterTraegerNr", &Record::FilterTraegerNr}, {"FilterVorname", &Record::FilterVorname},
        {"FilterName", &Record::FilterName},           {"FilterArtNr", &Record::FilterArtNr},
        {"FilterArtikel", &Record::FilterArtikel},     {"FilterCharge", &Record::FilterCharge},
        {"FilterGroesse", &Record::FilterGroesse},     {"FilterMaxWasch", &Record::FilterMaxWasch},
        {"FilterAnzWasch", &Record::FilterAnzWasch},   {"FilterAngVor", &Record::FilterAngVor},
        {"FilterAngNach", &Record::FilterAngNach},     {"FilterEingVor", &Record::FilterEingVor},
        {"FilterEingNach", &Record::FilterEingNach},   {"FilterAusgVor", &Record::FilterAusgVor},
        {"FilterAusgNach", &Record::FilterAusgNach}};
    for (const auto &[fieldName, member] : fields) {
        if (name == QLatin1String(fieldName)) {
            // Assigns through the member pointer; the value is stored verbatim, with no parsing or
            // encoding.
            r.*member = value;
            return true;
        }
    }
    // An unknown name changes nothing and returns false, so the QVERIFY2 in requestTargets names
    // the misspelled row.
    return false;
}

// Only the chunk rows set fields. BewChunk goes to the wearer record, WaeChunk to the item record,
// and every other exchange to the wash record.
bool setField(TFPlivoraCom &com, Exchange exchange, const QString &name, const QString &value)
{
    if (exchange == BewChunk) {
        TBWKom &r = com.BWTransfer;
        if (name == QLatin1String("LetzteBewNummer")) {
            // The wearer key is an integer, so "-17" is stored as -17 and a non-numeric text would
            // be stored as 0 by QString::toInt.
            r.LetzteBewNummer = value.toInt();
            return true;
        }
        if (name == QLatin1String("FilterBewNr")) {
            r.FilterBewNr = value;
            return true;
        }
        if (name == QLatin1String("FilterVorname")) {
            r.FilterVorname = value;
            return true;
        }
        if (name == QLatin1String("FilterName")) {
            r.FilterName = value;
            return true;
        }
        if (name == QLatin1String("FilterWB")) {
            r.FilterWB = value;
            return true;
        }
        return false;
    }
    if (exchange == WaeChunk)
        return setLaundryField(com.WAETransfer, name, value);
    return setLaundryField(com.WASCHTransfer, name, value);
}

// Reduces an exchange's failure to a name that a data row can list. The specific types come before
// the Exception catch, so they are reported by name; anything else derived from Exception becomes
// "other: " plus its message.
QString errorKind(const std::function<void()> &action)
{
    try {
        action();
    } catch (const EDOMParseError &) {
        return QStringLiteral("EDOMParseError");
    } catch (const ECountReplyError &) {
        return QStringLiteral("ECountReplyError");
    } catch (const EIdException &) {
        return QStringLiteral("EIdException");
    } catch (const Exception &e) {
        return QStringLiteral("other: ") + e.message();
    }
    // No throw gives an empty string, which is what the data rows expect for a success. An
    // exception of none of these types, such as run's std::logic_error, leaves this function and
    // fails the test.
    return QString();
}

// Reads a header from the raw request text. Each line is trimmed to drop the trailing CR, and the
// name matches case-insensitively only when a colon follows it directly. For example
// "Content-Type: text/xml; charset=us-ascii" gives "text/xml; charset=us-ascii"; the first match
// wins.
QString headerValue(const std::string &raw, const QByteArray &name)
{
    const QList<QByteArray> lines = QByteArray::fromStdString(raw).split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.toLower().startsWith(name.toLower() + ':'))
            return QString::fromLatin1(line.mid(name.size() + 1).trimmed());
    }
    // A missing header and a header with an empty value both read as an empty string.
    return QString();
}

unsigned short refusedPort()
{
    // A port that was just listening and is closed again refuses the connection.
    ScriptedHttpsServer gone;
    // The server is destroyed when this function returns, so the returned port has no listener
    // behind it.
    return gone.port();
}

// Default customer number and password that init puts into the login data; they show up in targets
// as USER=4711&PW=geheim.
const char *const kd = "4711";
const char *const pw = "geheim";

} // namespace

void TestPlivoraCom::init()
{
    m_server = std::make_unique<ScriptedHttpsServer>();
    m_login = std::make_unique<LoginData>();
    m_login->IPWebServer = QStringLiteral("127.0.0.1");
    // The port is stored as text, as the login field holds it; tests that need a refused
    // connection overwrite it later.
    m_login->PortWebServer = QString::number(m_server->port());
    m_login->KDNummerPub = QLatin1String(kd);
    m_login->PWPub = QLatin1String(pw);
    // Bounds how long a stalled transfer can hold the client, well under run's 90 s deadline.
    m_login->IdHTTPPlivora.setProgressTimeout(std::chrono::seconds(20));
    // Created last because it is built from the login data set up above.
    m_com = std::make_unique<TFPlivoraCom>(*m_login);
}

void TestPlivoraCom::cleanup()
{
    m_com.reset();
    m_login.reset();
    m_server.reset();
}

void TestPlivoraCom::defaultsAfterCreation()
{
    // Pins the date format first, so "today" below is the text the laundry filters are expected to
    // start with.
    const QString today = platform::dateText(QDate::currentDate());
    QCOMPARE(today, QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));

    const TBWKom &bw = m_com->BWTransfer;
    QCOMPARE(bw.Initialisiert, false);
    QCOMPARE(bw.AnzahlDatensaetzeGesamt, 0);
    QCOMPARE(bw.AnzahlDatensaetzeGelesen, 0);
    QCOMPARE(bw.LetzteBewNummer, 0);
    QCOMPARE(bw.Status, -1);
    QVERIFY(bw.XMLFile.isActive());
    QVERIFY(bw.XMLFile.DocumentElement().isNull());
    QVERIFY(bw.RootNode.isNull() && bw.CurNodeRead.isNull() && bw.CurNodeWrite.isNull());
    // The wearer record starts with key 0, status -1, an active but empty document and all four
    // filters empty.
    QVERIFY(bw.FilterBewNr.isEmpty() && bw.FilterVorname.isEmpty() && bw.FilterName.isEmpty() && bw.FilterWB.isEmpty());

    auto checkLaundry = [&](const auto &r, const QString &key) {
        QCOMPARE(r.Initialisiert, false);
        QCOMPARE(r.AnzahlDatensaetzeGesamt, 0);
        QCOMPARE(r.AnzahlDatensaetzeGelesen, 0);
        QCOMPARE(r.LetzteIDNummer, key);
        QCOMPARE(r.Status, -1);
        QVERIFY(r.XMLFile.isActive());
        QVERIFY(r.XMLFile.DocumentElement().isNull());
        QVERIFY(r.RootNode.isNull() && r.CurNodeRead.isNull() && r.CurNodeWrite.isNull());
        // All filters except the four date ones start empty.
        for (const QString *text : {&r.FilterWaescheID, &r.FilterTraegerNr, &r.FilterVorname, &r.FilterName,
                                    &r.FilterArtNr, &r.FilterArtikel, &r.FilterCharge, &r.FilterGroesse,
                                    &r.FilterMaxWasch, &r.FilterAnzWasch, &r.FilterAngVor, &r.FilterAngNach})
            QVERIFY(text->isEmpty());
        // Both "before" dates start at today and both "after" dates at 01.01.2000, so a fresh
        // laundry chunk asks for that date range.
        QCOMPARE(r.FilterEingVor, today);
        QCOMPARE(r.FilterAusgVor, today);
        QCOMPARE(r.FilterEingNach, QStringLiteral("01.01.2000"));
        QCOMPARE(r.FilterAusgNach, QStringLiteral("01.01.2000"));
    };
    checkLaundry(m_com->WAETransfer, QStringLiteral("S000000"));
    checkLaundry(m_com->WASCHTransfer, QStringLiteral("0"));

    // Each record has a document of its own.
    m_com->BWTransfer.XMLFile.LoadFromXML(QStringLiteral("<t/>"));
    // Loading into the wearer document raises only that document's generation counter; the other
    // two stay at 0, which they could not if the documents were shared.
    QCOMPARE(m_com->WAETransfer.XMLFile.generation(), 0u);
    QCOMPARE(m_com->WASCHTransfer.XMLFile.generation(), 0u);
}

// Each target is the path, then USER and PW, then the record's parameters in a fixed order; counts
// send only the credentials.
void TestPlivoraCom::requestTargets_data()
{
    QTest::addColumn<int>("exchange");
    QTest::addColumn<QString>("customer");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("fields"); // "Field=value" set on the record before the request
    QTest::addColumn<QString>("target");

    const QString today = platform::dateText(QDate::currentDate());
    const QString cred = QStringLiteral("USER=4711&PW=geheim");
    // The laundry parameters as they go out when every filter is empty: the key comes first,
    // FilterTraegerNr goes out as BewNum, and the dates come last.
    const QString emptyLaundry = "&WaescheID=&BewNum=&Vorname=&Name=&ARTNR=&Artikel=&Charge=&Groesse=&MaxWasch="
                                 "&AnzWasch=&AngVor=&AngNach=&EingVor=&EingNach=&AusgVor=&AusgNach=";
    // Clears the four date filters, the only laundry filters that are not empty by default, so the
    // whole query is empty values.
    const QStringList noDates{"FilterEingVor=", "FilterEingNach=", "FilterAusgVor=", "FilterAusgNach="};
    const QString initialDates =
        "&AngVor=&AngNach=&EingVor=" + today + "&EingNach=01.01.2000&AusgVor=" + today + "&AusgNach=01.01.2000";

    QTest::newRow("wearer count") << int(BewInit) << kd << pw << QStringList{} << "/BewohnerInit?" + cred;
    QTest::newRow("item count") << int(WaeInit) << kd << pw << QStringList{} << "/WaescheInit?" + cred;
    QTest::newRow("wash count") << int(WaschInit) << kd << pw << QStringList{} << "/WaschInit?" + cred;

    QTest::newRow("wearer chunk, initial key, filters empty")
        << int(BewChunk) << kd << pw << QStringList{}
        << "/BewohnerChunk?" + cred + "&LBWNum=0&BewNum=&Vorname=&Name=&WB=";
    QTest::newRow("item chunk, initial key and dates")
        << int(WaeChunk) << kd << pw << QStringList{}
        << "/WaescheChunk?" + cred
               + "&LetzteID=S000000&WaescheID=&BewNum=&Vorname=&Name=&ARTNR=&Artikel=&Charge="
                 "&Groesse=&MaxWasch=&AnzWasch="
               + initialDates;
    QTest::newRow("wash chunk, initial key and dates")
        << int(WaschChunk) << kd << pw << QStringList{}
        << "/WaschChunk?" + cred
               + "&LetzteID=0&WaescheID=&BewNum=&Vorname=&Name=&ARTNR=&Artikel=&Charge="
                 "&Groesse=&MaxWasch=&AnzWasch="
               + initialDates;
    QTest::newRow("item chunk, all filters empty")
        << int(WaeChunk) << kd << pw << noDates << "/WaescheChunk?" + cred + "&LetzteID=S000000" + emptyLaundry;
    QTest::newRow("wash chunk, all filters empty")
        << int(WaschChunk) << kd << pw << noDates << "/WaschChunk?" + cred + "&LetzteID=0" + emptyLaundry;

    // A negative key goes out as it is stored, with its sign.
    QTest::newRow("wearer chunk, negative key") << int(BewChunk) << kd << pw << QStringList{"LetzteBewNummer=-17"}
                                                << "/BewohnerChunk?" + cred + "&LBWNum=-17&BewNum=&Vorname=&Name=&WB=";
    // Filter values are sent as stored: text already in encoded form, such as "M%C3%BCller" or
    // "Haus%26Hof", reaches the wire unchanged and is not encoded a second time, unlike the
    // credentials below.
    QTest::newRow("wearer chunk, every filter as stored")
        << int(BewChunk) << kd << pw
        << QStringList{"LetzteBewNummer=100000", "FilterBewNr=12", "FilterVorname=Hans+Peter", "FilterName=M%C3%BCller",
                       "FilterWB=Haus%26Hof"}
        << "/BewohnerChunk?" + cred + "&LBWNum=100000&BewNum=12&Vorname=Hans+Peter&Name=M%C3%BCller&WB=Haus%26Hof";

    const QStringList laundryFields{"LetzteIDNummer=S000123",   "FilterWaescheID=W1",       "FilterTraegerNr=T2",
                                    "FilterVorname=V3",         "FilterName=N%C3%A44",      "FilterArtNr=A5",
                                    "FilterArtikel=Art+6",      "FilterCharge=C7",          "FilterGroesse=G8",
                                    "FilterMaxWasch=M9",        "FilterAnzWasch=Z10",       "FilterAngVor=11.01.2011",
                                    "FilterAngNach=12.02.2012", "FilterEingVor=13.03.2013", "FilterEingNach=14.04.2014",
                                    "FilterAusgVor=15.05.2015", "FilterAusgNach=16.06.2016"};
    const QString laundryQuery = "&LetzteID=S000123&WaescheID=W1&BewNum=T2&Vorname=V3&Name=N%C3%A44&ARTNR=A5"
                                 "&Artikel=Art+6&Charge=C7&Groesse=G8&MaxWasch=M9&AnzWasch=Z10&AngVor=11.01.2011"
                                 "&AngNach=12.02.2012&EingVor=13.03.2013&EingNach=14.04.2014&AusgVor=15.05.2015"
                                 "&AusgNach=16.06.2016";
    // USER and PW plus the key and sixteen filters make the 19 pairs, each filter on its own
    // parameter in the listed order.
    QTest::newRow("item chunk, all 19 pairs in order")
        << int(WaeChunk) << kd << pw << laundryFields << "/WaescheChunk?" + cred + laundryQuery;
    QStringList washFields = laundryFields;
    // The wash row reuses the item fields and changes only the key, so the expected query differs
    // only in that value.
    washFields.first() = "LetzteIDNummer=998";
    QTest::newRow("wash chunk, all 19 pairs in order")
        << int(WaschChunk) << kd << pw << washFields
        << "/WaschChunk?" + cred + QString(laundryQuery).replace("S000123", "998");

    // The credentials are form-encoded: a blank becomes '+', '&' becomes %26, '#' becomes %23 and
    // 'ä' becomes its UTF-8 bytes %C3%A4.
    const QString oddCred = QStringLiteral("USER=47+11&PW=a%26b%23c+%C3%A4");
    QTest::newRow("credentials with &, #, ä and blanks encoded, count")
        << int(WaeInit) << "47 11"
        << "a&b#c ä" << QStringList{} << "/WaescheInit?" + oddCred;
    QTest::newRow("credentials with &, #, ä and blanks encoded, chunk")
        << int(BewChunk) << "47 11"
        << "a&b#c ä" << QStringList{} << "/BewohnerChunk?" + oddCred + "&LBWNum=0&BewNum=&Vorname=&Name=&WB=";
    // Letters, digits and "-_.!*" are left as they are.
    QTest::newRow("credentials of safe characters go out unchanged")
        << int(WaschInit) << "K-4711_x"
        << "Pass.W0rd!*" << QStringList{} << "/WaschInit?USER=K-4711_x&PW=Pass.W0rd!*";
    // Empty credentials still send both parameters, with empty values.
    QTest::newRow("empty credentials") << int(BewInit) << ""
                                       << "" << QStringList{} << "/BewohnerInit?USER=&PW=";
}

void TestPlivoraCom::requestTargets()
{
    QFETCH(int, exchange);
    QFETCH(QString, customer);
    QFETCH(QString, password);
    QFETCH(QStringList, fields);
    QFETCH(QString, target);

    m_login->KDNummerPub = customer;
    m_login->PWPub = password;
    for (const QString &field : fields) {
        // Splits at the first '=' only, so the value keeps any later '=' and may be empty.
        const qsizetype eq = field.indexOf(QLatin1Char('='));
        QVERIFY2(setField(*m_com, Exchange(exchange), field.left(eq), field.mid(eq + 1)), qPrintable(field));
    }
    // One reply is queued so the exchange can finish; the check is on the request alone.
    m_server->enqueue(ScriptedReply::xml("<table><tr>1</tr></table>"));
    run(*m_com, Exchange(exchange));

    const std::vector<RecordedRequest> requests = m_server->requests();
    // Exactly one request per exchange, with no retries or extra calls.
    QCOMPARE(requests.size(), std::size_t(1));
    const QString sent = QString::fromStdString(requests.front().target);
    // Logs the target, so a mismatch in the encoding can be read in the test output.
    qInfo().noquote() << "request target:" << sent;
    QCOMPARE(sent, target);
}

void TestPlivoraCom::contentTypeOfCountAndChunkRequests()
{
    // The client keeps its request settings between requests: each exchange sets its own.
    m_login->IdHTTPPlivora.Request.setContentType(QStringLiteral("text/html")); // as the login leaves it
    // One reply per exchange below; count and chunk exchanges are mixed, so a content type carried
    // over from the previous request would show in the list.
    for (int i = 0; i < 6; ++i)
        m_server->enqueue(ScriptedReply::xml("<table><tr>1</tr></table>"));
    run(*m_com, BewInit);
    run(*m_com, BewChunk);
    run(*m_com, WaeInit);
    run(*m_com, WaeChunk);
    run(*m_com, WaschChunk);
    run(*m_com, WaschInit);

    QStringList types;
    for (const RecordedRequest &request : m_server->requests())
        types << QString::fromStdString(request.path) + QLatin1Char(' ') + headerValue(request.raw, "Content-Type");
    // Count requests send the XML type and chunk requests the HTML type, whatever the client was
    // left holding before.
    const QString count = QStringLiteral("text/xml; charset=us-ascii");
    const QString chunk = QStringLiteral("text/html; charset=UTF-8");
    QCOMPARE(types, (QStringList{"/BewohnerInit " + count, "/BewohnerChunk " + chunk, "/WaescheInit " + count,
                                 "/WaescheChunk " + chunk, "/WaschChunk " + chunk, "/WaschInit " + count}));
}

void TestPlivoraCom::countExchange_data()
{
    QTest::addColumn<int>("exchange");
    // "status" replies with that HTTP status and an empty body, and "refused" points the login at
    // a closed port.
    QTest::addColumn<QString>("outcome"); // "xml", "status" or "refused"
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("body");
    // Seeded with 9, so an exchange that wrote 0 can be told apart from one that never touched the
    // field.
    QTest::addColumn<int>("total"); // afterwards; the start is 9
    QTest::addColumn<int>("status"); // afterwards; the start is -1
    QTest::addColumn<QString>("error");

    // The text of the first tr becomes the total, and a successful count sets the status to 0.
    QTest::newRow("wearers 523") << int(BewInit) << "xml" << 200 << "<table><tr>523</tr></table>" << 523 << 0 << "";
    QTest::newRow("items with BOM and declaration")
        << int(WaeInit) << "xml" << 200 << "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><t><tr>12</tr></t>"
        << 12 << 0 << "";
    // A missing tr or a non-numeric text still counts as success, with a total of 0.
    QTest::newRow("washes, no tr gives 0") << int(WaschInit) << "xml" << 200 << "<table/>" << 0 << 0 << "";
    QTest::newRow("not a number gives 0") << int(BewInit) << "xml" << 200 << "<t><tr>abc</tr></t>" << 0 << 0 << "";
    // An HTTP error status is handled like an empty body: ECountReplyError, and both total and
    // status keep their earlier values.
    QTest::newRow("HTTP 500 is an empty reply")
        << int(BewInit) << "status" << 500 << "" << 9 << -1 << "ECountReplyError";
    QTest::newRow("HTTP 401 is an empty reply")
        << int(WaeInit) << "status" << 401 << "" << 9 << -1 << "ECountReplyError";
    QTest::newRow("200 with empty body") << int(WaschInit) << "xml" << 200 << "" << 9 << -1 << "ECountReplyError";
    // Text that is not XML raises EDOMParseError and leaves the record as it was.
    QTest::newRow("not XML") << int(BewInit) << "xml" << 200 << "<html><body>Fehler</html>" << 9 << -1
                             << "EDOMParseError";
    // A refused connection surfaces as EIdException.
    QTest::newRow("connection refused") << int(WaeInit) << "refused" << 0 << "" << 9 << -1 << "EIdException";
}

void TestPlivoraCom::countExchange()
{
    QFETCH(int, exchange);
    QFETCH(QString, outcome);
    QFETCH(int, httpStatus);
    QFETCH(QString, body);
    QFETCH(int, total);
    QFETCH(int, status);
    QFETCH(QString, error);

    if (outcome == QLatin1String("refused"))
        m_login->PortWebServer = QString::number(refusedPort());
    else if (outcome == QLatin1String("status"))
        m_server->enqueue(ScriptedReply::withStatus(httpStatus));
    else
        m_server->enqueue(ScriptedReply::xml(body.toStdString()));

    const RecordView record = recordOf(*m_com, Exchange(exchange));
    *record.total = 9;
    QCOMPARE(errorKind([&] { run(*m_com, Exchange(exchange)); }), error);
    QCOMPARE(*record.total, total);
    QCOMPARE(*record.status, status);
    // The count reply never lands in the record document.
    QCOMPARE(record.document->generation(), 0u);
}

// "cut" closes the connection in the middle of the body after a 200 header.
void TestPlivoraCom::chunkExchange_data()
{
    QTest::addColumn<int>("exchange");
    QTest::addColumn<QString>("outcome"); // "xml", "status", "refused" or "cut"
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("firstKey"); // first cell of the record document afterwards; "inactive" when none

    const QString rows = "<table><tr><td>S5</td></tr></table>";
    // On success the reply replaces the record document, and the first cell of the first row shows
    // which document is there.
    QTest::newRow("wearer reply loaded") << int(BewChunk) << "xml" << 200 << "<table><tr><td>5</td></tr></table>"
                                         << ""
                                         << "5";
    QTest::newRow("item reply loaded") << int(WaeChunk) << "xml" << 200 << rows << ""
                                       << "S5";
    QTest::newRow("wash reply loaded") << int(WaschChunk) << "xml" << 200 << rows << ""
                                       << "S5";
    // An empty body, an HTTP error status or a failed connection leaves the preloaded document in
    // place; only the failed connections raise.
    QTest::newRow("empty body keeps the previous reply") << int(WaeChunk) << "xml" << 200 << ""
                                                         << ""
                                                         << "old";
    QTest::newRow("HTTP 404 keeps the previous reply") << int(BewChunk) << "status" << 404 << ""
                                                       << ""
                                                       << "old";
    QTest::newRow("HTTP 500 keeps the previous reply") << int(WaschChunk) << "status" << 500 << ""
                                                       << ""
                                                       << "old";
    QTest::newRow("refused connection raises, keeps reply") << int(WaschChunk) << "refused" << 0 << ""
                                                            << "EIdException"
                                                            << "old";
    QTest::newRow("connection cut mid-body raises, keeps reply")
        << int(BewChunk) << "cut" << 200 << rows << "EIdException"
        << "old";
    // A reply that is not XML raises EDOMParseError and leaves the document inactive rather than
    // keeping the old one.
    QTest::newRow("non-XML reply raises, document inactive")
        << int(WaeChunk) << "xml" << 200 << "<html><body>Wartung</body>"
        << "EDOMParseError"
        << "inactive";
}

void TestPlivoraCom::chunkExchange()
{
    QFETCH(int, exchange);
    QFETCH(QString, outcome);
    QFETCH(int, httpStatus);
    QFETCH(QString, body);
    QFETCH(QString, error);
    QFETCH(QString, firstKey);

    const RecordView record = recordOf(*m_com, Exchange(exchange));
    // Preloads a document with a known first cell, so the test can tell whether it was kept.
    record.document->LoadFromXML(QStringLiteral("<table><tr><td>old</td></tr></table>"));
    const std::uint64_t before = record.document->generation();
    *record.status = 1;

    if (outcome == QLatin1String("refused")) {
        m_login->PortWebServer = QString::number(refusedPort());
    } else if (outcome == QLatin1String("status")) {
        m_server->enqueue(ScriptedReply::withStatus(httpStatus));
    } else {
        ScriptedReply reply = ScriptedReply::xml(body.toStdString());
        if (outcome == QLatin1String("cut"))
            reply.mode = ScriptedReply::Mode::CloseMidBody;
        m_server->enqueue(reply);
    }

    QCOMPARE(errorKind([&] { run(*m_com, Exchange(exchange)); }), error);
    QCOMPARE(*record.status, 2);
    if (firstKey == QLatin1String("inactive")) {
        QVERIFY(!record.document->isActive());
        // The failed load still does not count as a load: the generation stays where it was.
        QCOMPARE(record.document->generation(), before);
        return;
    }
    const bool replaced = firstKey != QLatin1String("old");
    // Only a replaced document raises the generation, by exactly one.
    QCOMPARE(record.document->generation(), replaced ? before + 1 : before);
    // The first tr and its first td give the key: "old", "5" or "S5".
    QCOMPARE(record.document->DocumentElement().ChildNodes("tr").ChildNodes("td").Text(), firstKey);
}

void TestPlivoraCom::pagingKeyOfOneChunkGoesIntoTheNext()
{
    // Eleven rows: the walk reads ten, so the next request asks after the tenth.
    QString first = QStringLiteral("<table>");
    // The keys are 10, 20 … 110, so the tenth row read carries key 100.
    for (int i = 1; i <= 11; ++i)
        first += QStringLiteral("<tr><td>%1</td><td>N%2</td></tr>").arg(i * 10).arg(i);
    first += QStringLiteral("</table>");
    m_server->enqueue(ScriptedReply::xml(first.toStdString()));
    // The second reply has the row for 110 and then a row whose key cell is empty, which the walk
    // reports as the end.
    m_server->enqueue(ScriptedReply::xml("<table><tr><td>110</td></tr><tr><td></td></tr></table>"));

    TBWKom &bw = m_com->BWTransfer;
    int rows = 0;
    bool ended = false;
    // The first member is the per-row callback with the end flag; the per-cell callback is left
    // empty.
    const RowSink sink{[&](bool end) {
                           ended = ended || end;
                           ++rows;
                       },
                       {}};
    run(*m_com, BewChunk);
    walkChunkRows(bw, sink);
    // After the first walk the paging key is the key of the tenth row read; the eleventh row is
    // not read.
    QCOMPARE(bw.LetzteBewNummer, 100);
    run(*m_com, BewChunk);
    walkChunkRows(bw, sink);
    QVERIFY(ended);
    // Ten rows from the first chunk plus two from the second: the row for 110 and the end row. The
    // read counter skips the end row, so it stops at 11.
    QCOMPARE(rows, 12);
    QCOMPARE(bw.AnzahlDatensaetzeGelesen, 11);

    QStringList keys;
    for (const RecordedRequest &request : m_server->requests())
        keys << QUrlQuery(QString::fromStdString(request.query)).queryItemValue(QStringLiteral("LBWNum"));
    // The first request asks after the initial key and the second after the key left by the walk.
    QCOMPARE(keys, (QStringList{"0", "100"}));
}

void TestPlivoraCom::loginRequestCarriesEncodedCredentials()
{
    m_login->KDNummerPub = QStringLiteral("47 11");
    m_login->PWPub = QStringLiteral("p&w#ä");
    // The login URL uses the same form encoding for the credentials as the list requests.
    QCOMPARE(m_login->loginUrl(),
             QStringLiteral("https://127.0.0.1:%1 /Login?USER=47+11&PW=p%26w%23%C3%A4").arg(m_server->port()));

    m_server->enqueue(ScriptedReply::xml("<table/>"));
    m_login->IdHTTPPlivora.Request.setContentType(QStringLiteral("text/html"));
    // The login is a plain Get that returns the body text; the server sees the encoded credentials
    // in the target.
    QCOMPARE(m_login->IdHTTPPlivora.Get(m_login->loginUrl()), QStringLiteral("<table/>"));
    QCOMPARE(QString::fromStdString(m_server->requests().front().target),
             QStringLiteral("/Login?USER=47+11&PW=p%26w%23%C3%A4"));
}

void TestPlivoraCom::largerChunksAskOnlyInChunkRequests_data()
{
    QTest::addColumn<int>("rowsPerRequest");
    QTest::addColumn<bool>("asks");
    // Ten rows is the plain protocol, where no request carries extra headers; any larger value
    // makes chunk requests ask for more rows and for gzip.
    QTest::newRow("ten: every request as the protocol has it") << 10 << false;
    QTest::newRow("1000: chunk requests ask") << 1000 << true;
}

void TestPlivoraCom::largerChunksAskOnlyInChunkRequests()
{
    QFETCH(int, rowsPerRequest);
    QFETCH(bool, asks);
    // Rows per request are read from the login data at send time, like the port.
    m_login->ZeilenJeAbruf = rowsPerRequest;
    // Five replies: four exchanges and then the login Get.
    for (int i = 0; i < 5; ++i)
        m_server->enqueue(ScriptedReply::xml("<table><tr>1</tr></table>"));
    run(*m_com, BewInit);
    run(*m_com, BewChunk);
    run(*m_com, WaeChunk);
    run(*m_com, WaschInit);
    m_login->IdHTTPPlivora.Request.setContentType(QStringLiteral("text/html"));
    m_login->IdHTTPPlivora.Get(m_login->loginUrl());

    const std::vector<RecordedRequest> requests = m_server->requests();
    QCOMPARE(requests.size(), std::size_t(5));
    const QString extra = asks ? QStringLiteral("Accept-Encoding: gzip\r\n") : QString();
    const QString rows = asks ? QStringLiteral("X-Plivora-Rows: %1\r\n").arg(rowsPerRequest) : QString();
    // Pins the whole wearer chunk request, header order included; the two asking headers go in
    // only when asked.
    QCOMPARE(QString::fromStdString(requests[1].raw),
             QStringLiteral("GET /BewohnerChunk?USER=4711&PW=geheim&LBWNum=0&BewNum=&Vorname=&Name=&WB= HTTP/1.1\r\n"
                            "Content-Type: text/html; charset=UTF-8\r\n"
                            "Host: 127.0.0.1:%1\r\n"
                            "Accept: text/html, */*\r\n%2"
                            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n%3\r\n")
                 .arg(m_server->port())
                 .arg(extra, rows));
    // Indices 0, 3 and 4 are BewInit, WaschInit and the login; counts and the login never ask,
    // whatever the rows setting.
    for (const std::size_t i : {0, 3, 4}) { // counts and login: never
        QVERIFY2(headerValue(requests[i].raw, "X-Plivora-Rows").isEmpty(), requests[i].raw.c_str());
        QVERIFY2(headerValue(requests[i].raw, "Accept-Encoding").isEmpty(), requests[i].raw.c_str());
    }
    // The item chunk at index 2 asks the same way as the wearer chunk.
    QCOMPARE(headerValue(requests[2].raw, "X-Plivora-Rows"),
             rows.isEmpty() ? QString() : QString::number(rowsPerRequest));
}

// A larger reply is read in full only when it was asked for and the reply confirms its size in the
// rows header; the confirmed count is capped at the asked count, so asking 300 with 1000 confirmed
// reads 300.
void TestPlivoraCom::largerChunkReplies_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("rowsSent");
    QTest::addColumn<QString>("confirmed"); // the reply's rows header; "-" for none
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<int>("read");

    QTest::newRow("1000 confirmed: read whole") << 1000 << 1000 << "1000" << false << 1000;
    QTest::newRow("1000 confirmed, gzip") << 1000 << 1000 << "1000" << true << 1000;
    // Without a confirmation the walk falls back to ten rows, even though 1000 were sent.
    QTest::newRow("no confirming header: ten") << 1000 << 1000 << "-" << false << 10;
    QTest::newRow("claims more than asked: capped") << 300 << 1000 << "1000" << true << 300;
    // With ten asked nothing was requested, so a confirming header is ignored.
    QTest::newRow("a confirmation unasked counts for nothing") << 10 << 1000 << "1000" << false << 10;
}

void TestPlivoraCom::largerChunkReplies()
{
    QFETCH(int, asked);
    QFETCH(int, rowsSent);
    QFETCH(QString, confirmed);
    QFETCH(bool, gzip);
    QFETCH(int, read);

    m_login->ZeilenJeAbruf = asked;
    std::string body = "<table>";
    // Row i carries key i, so the last row read has a key equal to the number read, and the paging
    // key must equal read.
    for (int i = 1; i <= rowsSent; ++i)
        body += "<tr><td>" + std::to_string(i) + "</td><td>N" + std::to_string(i) + "</td></tr>";
    body += "</table>";
    ScriptedReply reply = ScriptedReply::xml(gzip ? net::gzipCompress(body) : body);
    if (gzip)
        reply.headers.push_back({"Content-Encoding", "gzip"});
    if (confirmed != QLatin1String("-"))
        reply.headers.push_back({"X-Plivora-Rows", confirmed.toStdString()});
    m_server->enqueue(reply);
    // A reply holding only an end row, for the second request.
    m_server->enqueue(ScriptedReply::xml("<table><tr><td></td></tr></table>"));

    TBWKom &bw = m_com->BWTransfer;
    int rows = 0;
    run(*m_com, BewChunk);
    walkChunkRows(bw, RowSink{[&](bool) { ++rows; }, {}});
    QCOMPARE(rows, read);
    QCOMPARE(bw.AnzahlDatensaetzeGelesen, read);
    QCOMPARE(bw.LetzteBewNummer, read);
    run(*m_com, BewChunk); // the next request asks after the last row read
    QCOMPARE(QUrlQuery(QString::fromStdString(m_server->requests().at(1).query)).queryItemValue("LBWNum"),
             QString::number(read));
    // The end-row reply says nothing of its size: it is read as ten rows again.
    QCOMPARE(bw.rowsInReply, 10);
}

void TestPlivoraCom::readsAheadOnlyTheRequestItWouldSend_data()
{
    // The last-key header names after plus this offset, so 20 names the true last key of the reply
    // and 25 names a key the walk will never reach.
    QTest::addColumn<int>("named"); // what the last-key header adds to the asked key; 0 for no header
    QTest::addColumn<QStringList>("keys"); // the paging keys of the requests on the wire

    // With the right key the next request goes out before the walk asks for it and is used; the
    // third key, 40, is another request ahead that nothing consumes.
    QTest::newRow("right key: the next request goes out ahead and is taken") << 20 << QStringList{"0", "20", "40"};
    // With a wrong key the request ahead (25) is left unused, the request the walk needs (20) is
    // sent, and a new request ahead (45) follows from its header.
    QTest::newRow("wrong key: the request ahead is left, the right one sent")
        << 25 << QStringList{"0", "25", "20", "45"};
    // With no key named nothing is read ahead: each request goes out only when the exchange runs.
    QTest::newRow("no key named: one request after another") << 0 << QStringList{"0", "20"};
}

// A server that sends twenty wearers after the asked key and names a key.
void TestPlivoraCom::readsAheadOnlyTheRequestItWouldSend()
{
    QFETCH(int, named);
    QFETCH(QStringList, keys);
    m_login->ZeilenJeAbruf = 20;
    // Replaces the reply queue with a function called for each request, so replies follow whatever
    // key each request asks after.
    m_server->setHandler([named](const RecordedRequest &request) {
        const int after = QUrlQuery(QString::fromStdString(request.query)).queryItemValue("LBWNum").toInt();
        std::string body = "<table>";
        for (int key = after + 1; key <= after + 20; ++key)
            body += "<tr><td>" + std::to_string(key) + "</td><td>N</td></tr>";
        ScriptedReply reply = ScriptedReply::xml(body + "</table>");
        reply.headers.push_back({"X-Plivora-Rows", "20"});
        if (named)
            reply.headers.push_back({"X-Plivora-Last-Key", std::to_string(after + named)});
        return reply;
    });
    const auto sentKeys = [this] {
        QStringList sent;
        for (const RecordedRequest &request : m_server->requests())
            sent << QUrlQuery(QString::fromStdString(request.query)).queryItemValue("LBWNum");
        return sent;
    };

    TBWKom &bw = m_com->BWTransfer;
    QStringList firstCells;
    // Only the per-cell callback is set; cell 1 is the first cell of a row, which holds the key.
    const RowSink sink{{}, [&](int cell, QStringView value) {
                           if (cell == 1)
                               firstCells << value.toString();
                       }};
    for (int chunk = 0; chunk < 2; ++chunk) {
        run(*m_com, BewChunk);
        walkChunkRows(bw, sink);
    }
    // Requests ahead go out in the background, so the test waits up to 20 s until the expected
    // number has been recorded.
    QVERIFY(QTest::qWaitFor([&] { return sentKeys().size() >= keys.size(); }, 20000));
    QTest::qWait(50); // nothing more goes out
    QCOMPARE(sentKeys(), keys);
    // Whichever way the second chunk came, it is the one after the twentieth row.
    QCOMPARE(firstCells.size(), 40);
    QCOMPARE(firstCells.first(), QStringLiteral("1"));
    QCOMPARE(firstCells.last(), QStringLiteral("40"));
    // Two chunks of twenty rows each, whether the second came from a request ahead or from a
    // normal one.
    QCOMPARE(bw.LetzteBewNummer, 40);
    QCOMPARE(bw.AnzahlDatensaetzeGelesen, 40);
}

void TestPlivoraCom::damagedGzipReplyIsAnError()
{
    // Asking for 1000 rows makes chunk requests accept gzip, so the damaged bodies reach the
    // decompressor.
    m_login->ZeilenJeAbruf = 1000;
    std::string packed = net::gzipCompress("<table><tr><td>1</td></tr><tr><td>2</td></tr></table>");
    // Altering one byte in the middle of the compressed data breaks the stream while it still
    // starts as gzip.
    packed[packed.size() / 2] ^= 0x55;
    ScriptedReply damaged = ScriptedReply::xml(packed);
    damaged.headers.push_back({"Content-Encoding", "gzip"});
    damaged.headers.push_back({"X-Plivora-Rows", "1000"});
    m_server->enqueue(damaged);
    // A compressed stream cut to its first 15 bytes, sent without a rows header.
    ScriptedReply cut = ScriptedReply::xml(net::gzipCompress("<table><tr><td>1</td></tr></table>").substr(0, 15));
    cut.headers.push_back({"Content-Encoding", "gzip"});
    m_server->enqueue(cut);

    TBWKom &bw = m_com->BWTransfer;
    bw.XMLFile.LoadFromXML(QStringLiteral("<table><tr><td>old</td></tr></table>"));
    const std::uint64_t before = bw.XMLFile.generation();
    for (int i = 0; i < 2; ++i) {
        try {
            run(*m_com, BewChunk);
            QFAIL("a damaged gzip body went through");
        } catch (const EIdDecompressionError &error) {
            QVERIFY2(error.message().contains(QLatin1String("gzip")), qPrintable(error.message()));
        }
        QCOMPARE(bw.Status, 2);
        QCOMPARE(bw.XMLFile.generation(), before);
        // A failed unpack keeps the old document and leaves the rows per reply at ten, even though
        // the first reply confirmed 1000.
        QCOMPARE(bw.rowsInReply, 10);
    }
    // The connection is still good for the next request.
    m_server->enqueue(ScriptedReply::xml("<table><tr><td>7</td></tr></table>"));
    run(*m_com, BewChunk);
    // A plain reply afterwards loads normally and raises the generation by one.
    QCOMPARE(bw.XMLFile.generation(), before + 1);
}

// Runs the tests under a QCoreApplication without GUI, which is enough for the event loop that run
// pumps; the moc include below is needed because this file declares a Q_OBJECT class.
QTEST_GUILESS_MAIN(TestPlivoraCom)
#include "tst_plivoracom.moc"
