// The service on SQLite and on PostgreSQL side by side: the same demo data give
// the same bytes for every request; two instances share one PostgreSQL database;
// the database going away and coming back under a running service.

#include "service/PgStore.h"
#include "support/ContractTargets.h"
#include "support/PgTestDatabase.h"
#include "support/TlsTestClient.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <string_view>
#include <utility>

using Filters = QMap<QString, QString>;

namespace {

// The query string of the demo customer that most requests use; the login rows change one part of
// it to get a wrong password or an unknown customer.
const QString creds = QStringLiteral("USER=1001&PW=Waesche2026");
// Arguments for --init-demo, given alike to the SQLite file and the PostgreSQL database so both
// hold identical demo data.
const char *const demoSizes[] = {"--customers", "2", "--wearers", "40", "--items", "160", "--washes", "600"};

// The chunk request with every pair in the client's order; `set` gives some values (already encoded).
std::string chunk(int list, const QString &key, const QMap<QString, QString> &set = {}, const QString &user = creds)
{
    // The list number 0, 1 or 2 is the wearer, item or wash list, as the rows below name them, and
    // is cast to contract::List as it is.
    return testsupport::chunkTarget(static_cast<contract::List>(list), user, key, set);
}

QString startKey(int list)
{
    // The key that testsupport gives for the first chunk of the list.
    return testsupport::startKey(static_cast<contract::List>(list));
}

// The key of the last data row of a chunk reply, empty after the end row.
QString lastKey(const std::string &body)
{
    // Captures the first cell of each table row; static, so the pattern is built once for all
    // calls.
    static const QRegularExpression row(QStringLiteral("<tr><td>([^<]+)</td>"));
    QString key;
    auto it = row.globalMatch(QString::fromStdString(body));
    int rows = 0;
    while (it.hasNext()) {
        key = it.next().captured(1);
        ++rows;
    }
    // A chunk holds ten rows at most, so any other count, zero included, means the list has ended
    // and the walk stops.
    return rows == 10 ? key : QString();
}

// Formats a reply for failure output as status, content type in brackets and body.
QString shown(const std::optional<TestReply> &reply)
{
    if (!reply)
        return QStringLiteral("(no reply)");
    QString content;
    if (auto it = reply->headers.find("content-type"); it != reply->headers.end())
        content = QString::fromStdString(it->second);
    return QStringLiteral("%1 [%2] %3").arg(reply->status).arg(content, QString::fromStdString(reply->body));
}

// Standard output and error go into a file: the access log writes a line per
// request, and a pipe nobody reads would stall the service.
struct Instance
{
    QProcess process;
    // Set by startService from the port the service prints.
    unsigned short port = 0;
    // One output file per instance, inside the test directory.
    QString outputPath;

    QByteArray output() const
    {
        QFile file(outputPath);
        // Gives an empty result while the file cannot be opened, so callers can keep polling
        // before the service has written anything.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

bool startService(Instance &instance, const QString &dir, const QStringList &arguments)
{
    // The instance's address makes the file name unique among instances alive at the same time in
    // one directory.
    instance.outputPath = dir + QStringLiteral("/service-%1.out").arg(reinterpret_cast<quintptr>(&instance));
    instance.process.setWorkingDirectory(dir);
    instance.process.setProcessChannelMode(QProcess::MergedChannels);
    instance.process.setStandardOutputFile(instance.outputPath, QIODevice::Truncate);
    // Port 0 lets the service pick a free port, which is read back from its log line below.
    instance.process.start(QStringLiteral(PLIVORA_SERVICE_EXE), arguments + QStringList{"--port", "0"});
    QDeadlineTimer deadline(30000);
    // Polls about every 100 ms for up to 30 s and stops early once the process has exited; each
    // pass reads the whole output file again.
    while (!deadline.hasExpired() && instance.process.state() != QProcess::NotRunning) {
        instance.process.waitForFinished(100); // a pause that ends early if the service fails
        const auto match = QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)\n"))
                               .match(QString::fromUtf8(instance.output()));
        if (match.hasMatch()) {
            instance.port = static_cast<unsigned short>(match.captured(1).toUInt());
            return true;
        }
    }
    // Reached on timeout or when the service exited before printing its port; its output goes to
    // the test log.
    qWarning() << "service did not start:" << instance.output();
    return false;
}

// `input` goes to standard input (the password of --add-customer).
bool runService(const QStringList &arguments, QByteArray *output = nullptr, const QByteArray &input = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(PLIVORA_SERVICE_EXE), arguments);
    // Closing the write channel after the input lets the service see the end of its input instead
    // of waiting for more.
    p.write(input);
    p.closeWriteChannel();
    // Success needs the process to finish within 60 s, on its own, with exit code 0; the output is
    // read even on failure so callers can print it.
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = p.readAll();
    return ok;
}

bool runScript(const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    // bash runs the cluster script with the given subcommand and URI file; the script's output
    // goes straight to the test's own channels.
    p.start(QStringLiteral("bash"), QStringList{PgTestDatabase::clusterScript()} + arguments);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A throw-away cluster of a test's own, stopped and deleted at the end.
struct StopCluster
{
    QString file;
    // Runs when the object leaves scope, so the cluster is stopped even when a QVERIFY ends the
    // test early; the script's result is not checked.
    ~StopCluster() { runScript({"stop", file}); }
};

} // namespace

// The slots share three service instances started once in initTestCase: one on a SQLite file and
// two on the same PostgreSQL database, with identical demo data in both stores.
class TestBackends : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void sameRepliesOnBothBackends_data();
    void sameRepliesOnBothBackends();
    void twoInstancesServeOneClientInTurns();
    void chunkQueriesAreIndexRangeScans_data();
    void chunkQueriesAreIndexRangeScans();
    void chunkStatementsArePlannedOncePerShape();
    void unknownCustomerCostsWhatAWrongPasswordCosts();
    void credentialCheckAroundTheQueries();
    void importGivesSameRepliesOnBothBackends();
    void poolHasTheConnectionsTheOptionSays();
    void unreachableDatabaseAtStart();
    void databaseStoppedAndRestarted();
    void noFailedRequestOnceRestartedDatabaseAnswers();

private:
    // Holds demo.db, its certificate and key files, the CSV files and the output files of the
    // services, for all tests.
    QTemporaryDir m_dir;
    // Created in initTestCase; the tests take its URI and run SQL through it.
    std::optional<PgTestDatabase> m_pg;
    // m_sqlite serves the SQLite file, m_postgres and m_second the one PostgreSQL database.
    Instance m_sqlite, m_postgres, m_second;
    // Created on the first row of chunkQueriesAreIndexRangeScans and kept, so all its rows share
    // one connection.
    std::optional<service::PgStore> m_planStore;
};

void TestBackends::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_pg.emplace(QStringLiteral("tst_backends"));
    QVERIFY2(m_pg->isValid(), qPrintable(m_pg->error()));
    const QString file = m_dir.filePath(QStringLiteral("demo.db"));
    QStringList sizes;
    for (const char *s : demoSizes)
        sizes << QString::fromLatin1(s);
    // The same demo sizes and the same extra customer go into both stores, so replies can be
    // compared byte by byte.
    for (const QString &db : {file, m_pg->uri()}) {
        QByteArray out;
        QVERIFY2(runService(QStringList{"--init-demo", "--db", db} + sizes, &out), out.constData());
        // The password reaches --add-customer on standard input; the rows that log in as this
        // customer send it and its number percent-encoded in USER and PW.
        QVERIFY2(runService({"--db", db, "--add-customer", "K 77"}, &out, "Grüße & Co+1%\n"), out.constData());
    }
    // Started before the PostgreSQL instances, whose --cert and --key name the files next to
    // demo.db.
    QVERIFY(startService(m_sqlite, m_dir.path(), {"--db", file}));
    // Both PostgreSQL instances share the certificate the first instance made.
    const QStringList tls{"--cert", file + ".crt", "--key", file + ".key"};
    QVERIFY(startService(m_postgres, m_dir.path(), QStringList{"--db", m_pg->uri()} + tls));
    QVERIFY(startService(m_second, m_dir.path(), QStringList{"--db", m_pg->uri()} + tls));
}

void TestBackends::cleanupTestCase()
{
    // Each instance still running is asked to stop and must exit within 10 s with code 0, so
    // shutting down cleanly is part of the test.
    for (Instance *i : {&m_sqlite, &m_postgres, &m_second}) {
        if (i->process.state() == QProcess::Running) {
            i->process.terminate();
            QVERIFY(i->process.waitForFinished(10000));
            QCOMPARE(i->process.exitCode(), 0);
        }
    }
}

void TestBackends::sameRepliesOnBothBackends_data()
{
    // Every request, and for chunk requests the walk through the whole list from that key on.
    QTest::addColumn<int>("list"); // -1: a single request, not walked
    QTest::addColumn<QString>("key");
    QTest::addColumn<Filters>("filters");
    QTest::addColumn<QString>("target");
    using F = QMap<QString, QString>;
    // A row for one request compared once, with list -1 and no key or filters.
    const auto single = [](const char *name, const QString &target) {
        QTest::newRow(name) << -1 << QString() << F() << target;
    };
    single("login", QStringLiteral("/Login?") + creds);
    single("login wrong password", QStringLiteral("/Login?USER=1001&PW=waesche2026"));
    single("login unknown", QStringLiteral("/Login?USER=9999&PW=Waesche2026"));
    single("login odd customer", QStringLiteral("/Login?USER=K%2077&PW=Gr%C3%BC%C3%9Fe%20%26%20Co%2B1%25"));
    // %00 puts a zero byte into the customer number; both backends must answer it alike.
    single("login customer with byte 0", QStringLiteral("/Login?USER=1001%00&PW=Waesche2026"));
    single("login without password", QStringLiteral("/Login?USER=1001"));
    single("unknown path", QStringLiteral("/Nope?") + creds);
    for (const char *path : {"/BewohnerInit", "/WaescheInit", "/WaschInit"}) {
        single(path, QString::fromLatin1(path) + QLatin1Char('?') + creds);
        // Each count request is also sent for a second customer and for the customer that was
        // added without demo data.
        single((QByteArray(path) + " second customer").constData(),
               QString::fromLatin1(path) + QStringLiteral("?USER=1002&PW=Waesche2026"));
        single((QByteArray(path) + " empty customer").constData(),
               QString::fromLatin1(path) + QStringLiteral("?USER=K%2077&PW=Gr%C3%BC%C3%9Fe%20%26%20Co%2B1%25"));
    }
    // Error replies: a wrong password on a chunk, an impossible date, the key "x" for the wash
    // list, and a chunk target missing one of its pairs.
    single("chunk wrong password", QString::fromStdString(chunk(2, startKey(2), {}, QStringLiteral("USER=1001&PW=x"))));
    single("chunk bad date", QString::fromStdString(chunk(1, startKey(1), {{"AngVor", "31.02.2020"}})));
    single("chunk bad key", QString::fromStdString(chunk(2, "x")));
    single("chunk missing pair", QStringLiteral("/WaschChunk?") + creds + QStringLiteral("&LetzteID=0"));

    // A row that walks the list from `key` to its end; the filter values are already
    // percent-encoded and go into the target unchanged.
    const auto walk = [](const char *name, int list, const QString &key, const F &filters = {}) {
        QTest::newRow(name) << list << key << filters << QString();
    };
    walk("wearers", 0, startKey(0));
    // Keys outside the stored ones: below the first, past the last, empty, between two keys, lower
    // case, with a zero byte and beyond ASCII; both backends must order and compare them alike.
    walk("wearers from a negative key", 0, "-5");
    walk("wearers after the last", 0, "99999999999");
    walk("items", 1, startKey(1));
    walk("items from an empty key", 1, "");
    walk("items between keys", 1, "S0000095");
    walk("items lower-case key", 1, "s");
    walk("items key with byte 0", 1, "S000010%00x");
    walk("items key beyond ASCII", 1, "%C3%9C");
    walk("washes", 2, startKey(2));
    walk("washes from the middle", 2, "333");
    // Name filters in upper and lower case with umlauts and sharp s, which both backends must
    // match the same way.
    walk("wearer first names lower umlaut", 0, startKey(0), {{"Vorname", "j%C3%BC"}});
    walk("wearer first names upper umlaut", 0, startKey(0), {{"Vorname", "J%C3%9C"}});
    walk("wearer surnames", 0, startKey(0), {{"Name", "SCH"}});
    walk("wearer surnames sharp s", 0, startKey(0), {{"Name", "wei%C3%9F"}});
    walk("wearer living area", 0, startKey(0), {{"WB", "haus+%C3%84"}});
    walk("wearer number", 0, startKey(0), {{"BewNum", "7"}});
    // A number filter that does not parse must still give the same reply on both.
    walk("wearer number not a number", 0, startKey(0), {{"BewNum", "7a"}});
    walk("wearer name with byte 0", 0, startKey(0), {{"Name", "M%00"}});
    // The item and wash lists take the same filters, so each is walked with every filter alone,
    // then with date ranges, with every date on one day and with several filters at once.
    for (int list : {1, 2}) {
        const QByteArray p = list == 1 ? "items " : "washes ";
        const QString k = startKey(list);
        walk(p + "item id", list, k, {{"WaescheID", "S000042"}});
        walk(p + "wearer", list, k, {{"BewNum", "3"}});
        walk(p + "surname umlaut", list, k, {{"Name", "M%C3%9C"}});
        walk(p + "first name", list, k, {{"Vorname", "h"}});
        walk(p + "article number", list, k, {{"ARTNR", "1"}});
        walk(p + "article", list, k, {{"Artikel", "HOSE"}});
        walk(p + "batch", list, k, {{"Charge", "2"}});
        walk(p + "size", list, k, {{"Groesse", "x"}});
        walk(p + "max washes", list, k, {{"MaxWasch", "100"}});
        walk(p + "washes above", list, k, {{"AnzWasch", "4"}});
        walk(p + "created range", list, k, {{"AngNach", "01.01.2010"}, {"AngVor", "31.12.2015"}});
        walk(p + "received range", list, k, {{"EingNach", "15.03.2012"}, {"EingVor", "15.03.2020"}});
        walk(p + "dispatched up to", list, k, {{"AusgVor", "01.06.2018"}});
        walk(p + "dispatched from", list, k, {{"AusgNach", "01.06.2018"}});
        walk(p + "every date on one day", list, k,
             {{"AngNach", "01.01.2000"},
              {"AngVor", "01.01.2000"},
              {"EingNach", "01.01.2000"},
              {"EingVor", "01.01.2000"},
              {"AusgNach", "01.01.2000"},
              {"AusgVor", "01.01.2000"}});
        walk(p + "several at once", list, k, {{"Name", "m"}, {"Artikel", "h"}, {"AnzWasch", "1"}});
    }
}

void TestBackends::sameRepliesOnBothBackends()
{
    QFETCH(int, list);
    QFETCH(QString, key);
    QFETCH(Filters, filters);
    QFETCH(QString, target);
    // New TLS connections to the SQLite instance and to the first PostgreSQL instance for each
    // row.
    TlsTestClient sqlite(m_sqlite.port), postgres(m_postgres.port);
    QVERIFY(sqlite.connect());
    QVERIFY(postgres.connect());
    // Sends one request to each backend; any difference in status, body or presence of a content
    // type logs both replies and yields nothing, else the SQLite reply is returned.
    const auto compare = [&](const std::string &request) -> std::optional<TestReply> {
        const auto a = sqlite.get(request), b = postgres.get(request);
        if (!a || !b || a->status != b->status || a->body != b->body
            || a->headers.count("content-type") != b->headers.count("content-type")) {
            qWarning().noquote() << "request:" << QString::fromStdString(request) << "\nSQLite:" << shown(a)
                                 << "\nPostgreSQL:" << shown(b);
            return std::nullopt;
        }
        return a;
    };
    if (list < 0) {
        QVERIFY(compare(target.toStdString()));
        return;
    }
    // Every chunk of the walk, each after the key the previous one ended with.
    int chunks = 0;
    for (;;) {
        const auto reply = compare(chunk(list, key, filters));
        QVERIFY(reply);
        // A walk reaching 200 chunks fails, so keys that never lead to the end cannot loop
        // forever.
        QVERIFY(++chunks < 200);
        // The next chunk starts after the last key of this one; a reply without exactly ten rows
        // ends the walk.
        key = lastKey(reply->body);
        if (key.isEmpty())
            break;
    }
}

void TestBackends::twoInstancesServeOneClientInTurns()
{
    // One client's loading of the wash list, each request to the other instance, against one SQLite walk.
    TlsTestClient clients[] = {TlsTestClient(m_postgres.port), TlsTestClient(m_second.port)};
    // The SQLite instance gives the expected bytes for every target.
    TlsTestClient reference(m_sqlite.port);
    QVERIFY(clients[0].connect());
    QVERIFY(clients[1].connect());
    QVERIFY(reference.connect());
    // turn is shared by the lambda and the loop, so the switching between the two PostgreSQL
    // instances goes on across login, count and chunks.
    int turn = 0;
    const auto both = [&](const std::string &target) {
        const auto got = clients[turn++ % 2].get(target);
        const auto expected = reference.get(target);
        QVERIFY(got && expected);
        QCOMPARE(got->status, 200);
        QCOMPARE(got->body, expected->body);
    };
    both("/Login?" + creds.toStdString());
    both("/WaschInit?" + creds.toStdString());
    QString key = startKey(2);
    int chunks = 0;
    for (;;) {
        const std::string target = chunk(2, key);
        // Each chunk is answered by a different instance than the one that answered the chunk
        // before.
        const auto got = clients[turn++ % 2].get(target);
        const auto expected = reference.get(target);
        QVERIFY(got && expected);
        QCOMPARE(got->status, 200);
        QCOMPARE(got->body, expected->body);
        ++chunks;
        key = lastKey(got->body);
        if (key.isEmpty())
            break;
    }
    // The walk needs 600 / 10 chunks of ten rows and one more with fewer, 61 in all.
    QCOMPARE(chunks, 600 / 10 + 1);
}

namespace {

// A filter value for each bit of `given`, in the order of the list's query parameters.
service::WearerFilter wearerFilterOf(int given)
{
    // Bits 0 to 3 set wearer number, first name, surname and living area; example: given 5 sets
    // the wearer number 7 and the surname "m".
    service::WearerFilter f;
    if (given & 1)
        f.wearerNumber = 7;
    if (given & 2)
        f.firstName = "j";
    if (given & 4)
        f.surname = "m";
    if (given & 8)
        f.livingArea = "haus";
    return f;
}

service::ItemFilter itemFilterOf(int given)
{
    service::ItemFilter f;
    // Bit n of given tells whether filter n is set; bits 0 to 9 are the filters that are not
    // dates.
    const auto bit = [given](int n) { return (given & (1 << n)) != 0; };
    if (bit(0))
        f.itemId = "S000042";
    if (bit(1))
        f.wearerNumber = 3;
    if (bit(2))
        f.firstName = "h";
    if (bit(3))
        f.surname = "m";
    if (bit(4))
        f.articleNumber = "1";
    if (bit(5))
        f.article = "hose";
    if (bit(6))
        f.batch = "2";
    if (bit(7))
        f.size = "x";
    if (bit(8))
        f.maxWashes = 100;
    if (bit(9))
        f.washesAbove = 4;
    // Even bits from 10 take the first date and odd bits the second, so each From field gets the
    // earlier date and each To field the later; example: 0x0C00 sets bits 10 and 11, a creation
    // range from 2010-01-01 to 2015-12-31.
    const std::optional<std::string> dates[] = {"2010-01-01", "2015-12-31"};
    for (int n = 10; n < 16; ++n)
        if (bit(n))
            (n == 10   ? f.createdFrom
             : n == 11 ? f.createdTo
             : n == 12 ? f.receivedFrom
             : n == 13 ? f.receivedTo
             : n == 14 ? f.dispatchedFrom
                       : f.dispatchedTo) = dates[n % 2];
    return f;
}

} // namespace

void TestBackends::chunkQueriesAreIndexRangeScans_data()
{
    // Each shape a request can have: the filters it gives. Every shape of the
    // wearer list; of the 2^16 of the other two, none, each filter alone, each
    // pair, all but one and all (a filter's condition is the same in every shape).
    QTest::addColumn<int>("list");
    QTest::addColumn<int>("given");
    // All 16 combinations of the four wearer filters, named in hex, such as "wearers c".
    for (int given = 0; given < 16; ++given)
        QTest::addRow("wearers %x", given) << 0 << given;
    // For the two other lists: none and all, 16 single filters, 16 with all but one and 120 pairs,
    // 154 shapes per list and no shape twice.
    QList<int> shapes{0, 0xFFFF};
    for (int a = 0; a < 16; ++a) {
        shapes << (1 << a) << (0xFFFF & ~(1 << a));
        for (int b = a + 1; b < 16; ++b)
            shapes << ((1 << a) | (1 << b));
    }
    for (int list : {1, 2})
        for (int given : shapes)
            QTest::addRow("%s %x", list == 1 ? "items" : "washes", given) << list << given;
}

void TestBackends::chunkQueriesAreIndexRangeScans()
{
    QFETCH(int, list);
    QFETCH(int, given);
    // Only the first row creates the store; the member outlives the rows, so later rows reuse its
    // connection.
    if (!m_planStore)
        m_planStore.emplace(m_pg->uri().toStdString());
    const char *const tables[] = {"wearer", "item", "wash_process"};
    const char *const keys[] = {"traeger_nr", "waesche_id", "wash_id"};
    // The plan PgStore reports for the chunk query of this filter shape; list 0 takes the wearer
    // filter, lists 1 and 2 the item filter with their list kind.
    const std::string plan = list == 0 ? m_planStore->chunkQueryPlan(wearerFilterOf(given))
                                       : m_planStore->chunkQueryPlan(service::ListKind(list), itemFilterOf(given));
    const QString shown = QString::fromStdString(plan);
    // The plan must read the list's primary key index, such as "Index Scan using item_pkey on
    // item" for list 1, with a condition on customer and on the key being greater than a value,
    // that is one range in key order.
    const QString scan = QStringLiteral("Index Scan using %1_pkey on %1").arg(QLatin1String(tables[list]));
    const QRegularExpression range(
        QStringLiteral("Index Cond: \\(\\(customer = .*\\) AND \\(%1 > .*\\)").arg(QLatin1String(keys[list])));
    QVERIFY2(shown.contains(scan), qPrintable(shown));
    QVERIFY2(shown.contains(range), qPrintable(shown));
    // No full table read and no separate sort step: the index alone gives the rows in order.
    QVERIFY2(!shown.contains(QStringLiteral("Seq Scan")), qPrintable(shown));
    QVERIFY2(!shown.contains(QStringLiteral("Sort")), qPrintable(shown));
    // The generic plan, made once and run for every request of the shape: its values are parameters.
    QVERIFY2(shown.contains(QRegularExpression(QStringLiteral("customer = \\(?\\$1"))), qPrintable(shown));
}

// Counted by the server: a connection plans each shape of chunk request once,
// however often it runs it, and runs every request of it.
void TestBackends::chunkStatementsArePlannedOncePerShape()
{
    // The server must offer pg_stat_statements; the extension is created only if it is not there
    // yet.
    QVERIFY2(m_pg->run(QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_stat_statements")),
             qPrintable(m_pg->output()));
    // The store connects before the reset, so statements it runs while connecting are not counted.
    service::PgStore store(m_pg->uri().toStdString());
    QVERIFY2(m_pg->run(QStringLiteral("SELECT pg_stat_statements_reset()")), qPrintable(m_pg->output()));
    const int rounds = 20;
    // Four shapes per round: wearers without filter, wearers by first name, items by a creation
    // range and washes by article, with keys that change between rounds for two of them.
    for (int round = 0; round < rounds; ++round) {
        QVERIFY(!store.wearerChunk("1001", round, {}, 10).empty());
        store.wearerChunk("1001", 0, wearerFilterOf(2), 10);
        store.itemChunk("1001", "S000000", itemFilterOf(0x0C00), 10);
        store.washChunk("1001", round * 10, itemFilterOf(0x0020), 10);
    }
    // Sums calls and plans of statements starting with SELECT and ending in a LIMIT parameter, in
    // this database only, so other databases of the cluster do not count.
    QVERIFY(m_pg->run(QStringLiteral("SELECT sum(calls) || ' calls, ' || sum(plans) || ' plans'"
                                     " FROM pg_stat_statements WHERE query LIKE 'SELECT % LIMIT $%'"
                                     " AND dbid = (SELECT oid FROM pg_database WHERE datname = current_database())")));
    // Example: with 20 rounds the expected text is "80 calls, 4 plans".
    QCOMPARE(m_pg->output().trimmed(), QStringLiteral("%1 calls, 4 plans").arg(4 * rounds));
}

// The check shared by both backends: on PostgreSQL too, a customer number without
// a record (also one no text column can hold) costs one full PBKDF2 run.
void TestBackends::unknownCustomerCostsWhatAWrongPasswordCosts()
{
    service::PgStore store(m_pg->uri().toStdString());
    service::VerifiedCredentials verified;
    // Runs one credential check and returns whether it was accepted and how many PBKDF2 iterations
    // it ran, read from the global counter before and after.
    auto workOf = [&](std::string_view customer, const char *password) {
        const std::uint64_t before = service::pbkdf2IterationsRun();
        const bool accepted = store.checkCredentials(customer, password, verified);
        return std::pair(accepted, service::pbkdf2IterationsRun() - before);
    };
    const auto wrongPassword = workOf("1001", "falsch");
    const auto unknownCustomer = workOf("9999", "falsch");
    // Five bytes, the last one zero, given with the password that the last check below accepts for
    // 1001.
    const auto customerWithByte0 = workOf(std::string_view("1001\0", 5), "Waesche2026");
    QVERIFY(!wrongPassword.first);
    QVERIFY(!unknownCustomer.first);
    QVERIFY(!customerWithByte0.first);
    // A wrong password costs exactly the default iteration count, and the two other failures must
    // cost the same.
    QCOMPARE(wrongPassword.second, std::uint64_t(service::defaultPbkdf2Iterations));
    QCOMPARE(unknownCustomer.second, wrongPassword.second);
    QCOMPARE(customerWithByte0.second, wrongPassword.second);
    // The right password still passes, so the rejections above come from the checks and not from a
    // store that rejects everything.
    QVERIFY(workOf("1001", "Waesche2026").first);
}

// The password lookup shares a round trip with the request's query: the outcome
// follows the stored password at once (a change made by another connection
// included), and the connection serves plain calls again afterwards, also after
// a read without a query or one that throws.
void TestBackends::credentialCheckAroundTheQueries()
{
    service::PgStore store(m_pg->uri().toStdString());
    service::PgStore other(m_pg->uri().toStdString());
    service::VerifiedCredentials verified;
    // The customer is written only through the other connection, never through store.
    other.setCustomer("P 42", service::hashPassword("alt", 1000));
    const auto expected = store.wearerChunk("1001", 0, {}, 10);
    QVERIFY(!expected.empty());
    std::vector<service::Row> rows;
    // rows is cleared first, so after a check it holds data only if that check ran the callback's
    // read.
    auto check = [&](std::string_view customer, const char *password) {
        rows.clear();
        return store.checkCredentialsAround(customer, password, verified,
                                            [&] { rows = store.wearerChunk(customer, 0, {}, 10); });
    };
    QVERIFY(check("1001", "Waesche2026"));
    QCOMPARE(rows, expected);
    QVERIFY(!check("1001", "falsch"));
    QVERIFY(!check("9999", "Waesche2026"));
    QVERIFY(check("P 42", "alt"));
    other.setCustomer("P 42", service::hashPassword("neu", 1000));
    // Right after the other connection changes the hash, the old password fails and the new one
    // passes.
    QVERIFY(!check("P 42", "alt"));
    QVERIFY(check("P 42", "neu"));

    // A callback that queries nothing, then one that throws: after each, the connection must still
    // give the same rows to a plain call.
    QVERIFY(store.checkCredentialsAround("1001", "Waesche2026", verified, [] {}));
    QCOMPARE(store.wearerChunk("1001", 0, {}, 10), expected);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.checkCredentialsAround("1001", "Waesche2026", verified, [] {
        throw std::runtime_error("read failed");
    }));
    QCOMPARE(store.wearerChunk("1001", 0, {}, 10), expected);
}

// The same export files imported into each backend (for the customer without
// data, while the instances serve) give the same bytes on every walk; so does
// importing them again, which must not add a row.
void TestBackends::importGivesSameRepliesOnBothBackends()
{
    // The customer added in initTestCase without demo data, so the imported rows are the only rows
    // it has.
    const QString user = QStringLiteral("USER=K%2077&PW=Gr%C3%BC%C3%9Fe%20%26%20Co%2B1%25");
    const QStringList surnames{"Müller", "Weiß", "Özdemir", "Schäfer", "Groß", "Mueller"};
    QString wearers = QStringLiteral("TraegerNr;Name;Vorname;Zimmernummer;LieferAdrID;Wohnbereich\r\n");
    // Fifteen wearers numbered 3 to 45; the living area is quoted since it holds the separator;
    // example: n = 4 gives number 12, surname Groß, room 2.4, LieferAdrID 0 and living area "Haus
    // Lindenallee; 1. OG".
    for (int n = 1; n <= 15; ++n)
        wearers += QStringLiteral("%1;%2;Jürgen %1;%3;%4;\"Haus Lindenallee; %5. OG\"\r\n")
                       .arg(n * 3)
                       .arg(surnames[n % surnames.size()])
                       .arg(QStringLiteral("2.%1").arg(n))
                       .arg(n % 4)
                       .arg(n % 3);
    QString items = QStringLiteral("WaescheID;TraegerNr;Name;Vorname;ArtNr;Artikel;Ort;AnzEingang;Angelegt;Eingang;"
                                   "LieferAdrID;Ausgang;LetzteCharge;Groesse;MaxWasch\r\n");
    QString washes = QStringLiteral("WaescheID;TraegerNr;Name;Vorname;ArtNr;Artikel;Ort;AnzEingang;Angelegt;Eingang;"
                                    "LieferAdrID;Ausgang;Charge;Groesse;MaxWasch\r\n");
    // Days around the epochs and ends of the calendar that dates are stored and sent by.
    const QString creationDays[] = {"01.01.2000", "31.12.1999", "29.02.2000", "01.03.1900",
                                    "31.12.1969", "01.01.0001", "31.12.9999", "28.02.2100"};
    // Twenty-five items S100001 to S100025, each owned by wearer (n % 15 + 1) * 3, which is always
    // one of the fifteen; odd n are created in January 2015, even n on a day from creationDays.
    for (int n = 1; n <= 25; ++n) {
        const QString id = QStringLiteral("S1%1").arg(n, 5, 10, QLatin1Char('0'));
        const int passes = n % 4;
        // Every third item is out right now: received, not yet dispatched.
        const bool out = n % 3 == 0 && passes > 0;
        items += QStringLiteral("%1;%2;;;K-%3;Kasack weiß;%4;%5;%6;%7;0;%8;%9;%10;80\r\n")
                     .arg(id)
                     .arg((n % 15 + 1) * 3)
                     .arg(n % 7)
                     .arg(out ? QStringLiteral("Wäscherei") : QStringLiteral("Schrank"))
                     .arg(passes)
                     .arg(n % 2 ? QStringLiteral("%1.01.2015").arg(n % 28 + 1, 2, 10, QLatin1Char('0'))
                                : creationDays[n / 2 % std::size(creationDays)])
                     .arg(passes ? QStringLiteral("%1.03.2020").arg(passes * 5, 2, 10, QLatin1Char('0')) : QString())
                     .arg(passes && !out ? QStringLiteral("%1.03.2020").arg(passes * 5 + 2, 2, 10, QLatin1Char('0'))
                                         : QString())
                     .arg(passes ? QStringLiteral("2003%1-%2").arg(passes * 5, 2, 10, QLatin1Char('0')).arg(n % 3 + 1)
                                 : QString())
                     .arg(n % 2 ? QStringLiteral("L") : QStringLiteral("XL"));
        // One wash per pass, received on day pass * 5 of March 2020 and dispatched two days later,
        // except the last pass of an item that is out; n % 4 summed over n = 1 to 25 gives 37
        // washes.
        for (int pass = 1; pass <= passes; ++pass)
            washes += QStringLiteral("%1;0;;;;;;%2;;%3.03.2020;0;%4;2003%3-%5;;\r\n")
                          .arg(id)
                          .arg(pass)
                          .arg(pass * 5, 2, 10, QLatin1Char('0'))
                          .arg(pass == passes && out
                                   ? QString()
                                   : QStringLiteral("%1.03.2020").arg(pass * 5 + 2, 2, 10, QLatin1Char('0')))
                          .arg(n % 3 + 1);
    }
    // Each file ends with a row of empty fields, one separator fewer than its columns: 5 for the
    // six wearer columns, 14 for the fifteen of the other two.
    const QString closing = QStringLiteral(";;;;;\r\n");
    const std::pair<const char *, QString> files[] = {{"wearers", wearers + closing},
                                                      {"items", items + QStringLiteral(";;;;;;;;;;;;;;\r\n")},
                                                      {"washes", washes + QStringLiteral(";;;;;;;;;;;;;;\r\n")}};
    for (const auto &[kind, text] : files) {
        const QString path = m_dir.filePath(QString::fromLatin1(kind) + QStringLiteral(".csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toLatin1()); // windows-1252, as the client writes; these letters are the same in Latin-1
        file.close();
    }
    const QString sqliteFile = m_dir.filePath(QStringLiteral("demo.db"));
    // Imports the three files in order into the SQLite file, then into PostgreSQL, for customer K
    // 77; the first failure stops the round and logs the service's output.
    const auto importAll = [&](int round) {
        for (const QString &db : {sqliteFile, m_pg->uri()}) {
            for (const auto &[kind, text] : files) {
                QByteArray out;
                const QString path = m_dir.filePath(QString::fromLatin1(kind) + QStringLiteral(".csv"));
                if (!runService({"--db", db, "--import", QString::fromLatin1(kind), path, "--customer", "K 77"},
                                &out)) {
                    qWarning().noquote() << "round" << round << kind << QString::fromUtf8(out);
                    return false;
                }
            }
        }
        return true;
    };
    QVERIFY(importAll(1));

    TlsTestClient sqlite(m_sqlite.port), postgres(m_postgres.port);
    QVERIFY(sqlite.connect());
    QVERIFY(postgres.connect());
    const auto same = [&](const std::string &request) -> std::optional<TestReply> {
        const auto a = sqlite.get(request), b = postgres.get(request);
        // Unlike the earlier comparison, each reply here must also have status 200.
        if (!a || !b || a->status != 200 || a->status != b->status || a->body != b->body) {
            qWarning().noquote() << "request:" << QString::fromStdString(request) << "\nSQLite:" << shown(a)
                                 << "\nPostgreSQL:" << shown(b);
            return std::nullopt;
        }
        return a;
    };
    const auto compareAll = [&]() {
        const char *const counts[] = {"/BewohnerInit?", "/WaescheInit?", "/WaschInit?"};
        // The count replies must hold the 15 wearers, 25 items and 37 washes built above.
        const char *const expected[] = {"<tr>15</tr>", "<tr>25</tr>", "<tr>37</tr>"};
        for (int list = 0; list < 3; ++list) {
            const auto reply = same(counts[list] + user.toStdString());
            if (!reply || reply->body.find(expected[list]) == std::string::npos)
                return false;
        }
        // Plain walks of all three lists, then filters that hit the umlaut surnames, the quoted
        // living area with its separator, the article with sharp s, and date bounds.
        const std::pair<int, Filters> walks[] = {{0, {}},
                                                 {1, {}},
                                                 {2, {}},
                                                 {0, {{"Name", "m%C3%BC"}}},
                                                 {0, {{"WB", "haus+lindenallee%3B+1"}}},
                                                 {1, {{"Artikel", "KASACK+WEI%C3%9F"}, {"AusgNach", "10.03.2020"}}},
                                                 {2, {{"AnzWasch", "1"}}},
                                                 {2, {{"EingNach", "10.03.2020"}, {"EingVor", "15.03.2020"}}}};
        for (const auto &[list, filters] : walks) {
            QString key = startKey(list);
            for (int chunks = 0; !key.isEmpty(); ++chunks) {
                const auto reply = same(chunk(list, key, filters, user));
                // More than 20 chunks for at most 37 rows means the walk does not end.
                if (!reply || chunks > 20)
                    return false;
                key = lastKey(reply->body);
            }
        }
        return true;
    };
    QVERIFY(compareAll());
    QVERIFY(importAll(2)); // replaces in place: the same counts, ids and cells
    QVERIFY(compareAll());
}

// Counted by the server: the instance holds as many connections as --db-connections says.
void TestBackends::poolHasTheConnectionsTheOptionSays()
{
    PgTestDatabase db(QStringLiteral("tst_backends_pool"));
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    const QString file = m_dir.filePath(QStringLiteral("demo.db"));
    // First with three connections, then with one; each service is started, counted and stopped
    // before the next.
    for (const char *connections : {"3", "1"}) {
        Instance service;
        QVERIFY(startService(
            service, m_dir.path(),
            {"--db", db.uri(), "--db-connections", connections, "--cert", file + ".crt", "--key", file + ".key"}));
        // Counts the server's sessions on this database whose application name is the service's.
        QVERIFY(db.run(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                                      " AND application_name = 'plivora-service'")));
        QCOMPARE(db.output().trimmed(), QString::fromLatin1(connections));
        service.process.terminate();
        QVERIFY(service.process.waitForFinished(10000));
    }
}

void TestBackends::unreachableDatabaseAtStart()
{
    const QString secret = QStringLiteral("TopSecret7");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(m_dir.path());
    // The password sits in the URI; the service must fail to connect, exit with a non-zero code
    // and print neither the password nor a listening line.
    p.start(QStringLiteral(PLIVORA_SERVICE_EXE),
            {"--db", QStringLiteral("postgresql://plivora:%1@%2Fnonexistent-plivora:5/x").arg(secret), "--port", "0"});
    // The failure must end the process within 20 s instead of leaving it waiting.
    QVERIFY(p.waitForFinished(20000));
    const QString out = QString::fromUtf8(p.readAll());
    QVERIFY(p.exitCode() != 0);
    QVERIFY2(out.contains(QStringLiteral("Cannot connect to the PostgreSQL database")), qPrintable(out));
    QVERIFY2(!out.contains(secret), qPrintable(out));
    QVERIFY(!out.contains(QStringLiteral("listening")));
}

void TestBackends::databaseStoppedAndRestarted()
{
    // A cluster of its own: stopping the shared one would pull it from under the other tests.
    const QString uriFile = m_dir.filePath(QStringLiteral("own-cluster.uri"));
    // The script starts a cluster and writes its URI into uriFile; stopAtEnd stops it however the
    // test ends.
    QVERIFY(runScript({"start", uriFile}));
    StopCluster stopAtEnd{uriFile};
    QFile f(uriFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The password is not needed (the test cluster trusts local users) but must never be printed.
    const QString secret = QStringLiteral("TopSecret7");
    QString uri = QString::fromUtf8(f.readAll()).trimmed();
    // Put after the user name, so the URI carries a password that the output can be searched for.
    uri.replace(QStringLiteral("plivora@"), QStringLiteral("plivora:%1@").arg(secret));
    QByteArray out;
    QVERIFY2(runService(
                 {"--init-demo", "--db", uri, "--customers", "1", "--wearers", "5", "--items", "20", "--washes", "50"},
                 &out),
             out.constData());
    // --init-demo must not print the password either.
    QVERIFY(!out.contains(secret.toUtf8()));

    Instance service;
    // Reuses the certificate and key files kept next to demo.db.
    QVERIFY(
        startService(service, m_dir.path(),
                     {"--db", uri, "--cert", m_dir.filePath("demo.db.crt"), "--key", m_dir.filePath("demo.db.key")}));
    const std::string count = "/WaschInit?" + creds.toStdString();
    // A new client for each ask; -1 means no connection or no reply.
    const auto ask = [&]() -> int {
        TlsTestClient client(service.port);
        if (!client.connect())
            return -1;
        const auto reply = client.get(count);
        return reply ? reply->status : -1;
    };
    QCOMPARE(ask(), 200);

    // With the database stopped, the service must keep running and answer each request with 503.
    QVERIFY(runScript({"ctl", uriFile, "stop"}));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(ask(), 503); // at once, and again: no hang, no crash
    QCOMPARE(service.process.state(), QProcess::Running);

    QVERIFY(runScript({"ctl", uriFile, "start"}));
    int status = 0;
    // Asks right away and then every 100 ms, with events processed in between, for up to 20 s,
    // until a request succeeds again.
    for (QDeadlineTimer back(20000); !back.hasExpired() && status != 200; QTest::qWait(100))
        status = ask();
    QCOMPARE(status, 200);

    service.process.terminate();
    QVERIFY(service.process.waitForFinished(10000));
    QCOMPARE(service.process.exitCode(), 0);
    const QByteArray output = service.output();
    // The log must record the failures, by status or by the failure text.
    QVERIFY2(output.contains("503") || output.contains("request failed"), output.constData());
    QVERIFY2(!output.contains(secret.toUtf8()), output.constData());
    // The failures go to the service's one log path, each line with its prefix.
    int failures = 0;
    for (const QByteArray &line : output.split('\n'))
        if (line.contains("request failed")) {
            ++failures;
            QVERIFY2(line.startsWith("plivora-service: request failed: "), line.constData());
        }
    // At least one failure line must exist, so the prefix check above did check something.
    QVERIFY2(failures > 0, output.constData());
}

// PostgreSQL restarted while four clients keep asking: requests may fail while it
// is down, none once it answers again. Each pooled connection that the restart
// closed is found closed and opened anew, or its read runs again.
void TestBackends::noFailedRequestOnceRestartedDatabaseAnswers()
{
    const QString uriFile = m_dir.filePath(QStringLiteral("restart-cluster.uri"));
    QVERIFY(runScript({"start", uriFile}));
    StopCluster stopAtEnd{uriFile};
    QFile f(uriFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString uri = QString::fromUtf8(f.readAll()).trimmed();
    QByteArray out;
    QVERIFY2(runService(
                 {"--init-demo", "--db", uri, "--customers", "1", "--wearers", "5", "--items", "20", "--washes", "50"},
                 &out),
             out.constData());
    Instance service;
    QVERIFY(startService(service, m_dir.path(),
                         {"--db", uri, "--db-connections", "4", "--cert", m_dir.filePath("demo.db.crt"), "--key",
                          m_dir.filePath("demo.db.key")}));

    // Each client asks in a loop; a request counts as after the restart when it is
    // sent once the server answers again.
    constexpr int clients = 4;
    // stop ends the client loops; restarted marks requests sent after the start script returned.
    std::atomic<bool> stop{false}, restarted{false};
    // Per client: answered counts 200 replies, afterwards counts requests begun once restarted was
    // set.
    std::atomic<int> answered[clients] = {}, afterwards[clients] = {};
    std::mutex failedLock;
    // Guarded by failedLock, since all four threads may add to it.
    QStringList failed;
    // Client c starts at target c and goes through all four in turn, so the clients send different
    // requests at the same time.
    const std::string targets[] = {"/WaschInit?" + creds.toStdString(), chunk(2, "0"), chunk(0, "0"),
                                   "/Login?" + creds.toStdString()};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            std::optional<TlsTestClient> client;
            for (int n = 0; !stop; ++n) {
                // Read before sending, so a request counts as after the restart only if it began
                // once restarted was set.
                const bool after = restarted;
                std::optional<TestReply> reply;
                // After a failed connection or a missing reply the client is dropped, and the next
                // round connects anew.
                if (!client) {
                    client.emplace(service.port);
                    if (!client->connect())
                        client.reset();
                }
                if (client)
                    reply = client->get(targets[(n + c) % 4]);
                if (!reply)
                    client.reset();
                const int status = reply ? reply->status : -1;
                if (status == 200)
                    ++answered[c];
                if (after) {
                    ++afterwards[c];
                    // Each request after the restart that fails or gets a status other than 200 is
                    // recorded.
                    if (status != 200) {
                        const std::lock_guard lock(failedLock);
                        failed << QStringLiteral("client %1: %2").arg(c).arg(status);
                    }
                }
            }
        });
    // True when every client's counter has reached `least`.
    const auto each = [&](std::atomic<int> *counts, int least) {
        return std::all_of(counts, counts + clients, [least](const std::atomic<int> &n) { return n >= least; });
    };
    // Every client past its first password check before the restart.
    const bool warm = QTest::qWaitFor([&] { return each(answered, 1); }, 60000);
    // Each step runs only if the one before succeeded; results are checked only after the join,
    // since a failing QVERIFY would return with joinable threads, and destroying those ends the
    // program.
    const bool stopped = warm && runScript({"ctl", uriFile, "stop"});
    const bool started = stopped && runScript({"ctl", uriFile, "start"});
    restarted = true;
    // Ten requests per client after the restart, within 30 s.
    const bool asked = started && QTest::qWaitFor([&] { return each(afterwards, 10); }, 30000);
    // Set before joining, so each thread ends after its current request.
    stop = true;
    for (std::thread &t : threads)
        t.join();
    QVERIFY(warm);
    QVERIFY(stopped);
    QVERIFY(started);
    QVERIFY(asked);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral(", "))));
    service.process.terminate();
    // The service must still exit with code 0 after the restart.
    QVERIFY(service.process.waitForFinished(10000));
    QCOMPARE(service.process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestBackends)
#include "tst_backends.moc"
