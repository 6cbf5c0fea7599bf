// plivora-service as a whole: the real executable on an ephemeral port with a
// small demo database, spoken to over TLS with the desktop client's requests.

#include "exchange/ContractText.h"
#include "net/Gzip.h"
#include "platform/PercentCoding.h"
#include "support/ContractTargets.h"
#include "support/PgTestDatabase.h"
#include "support/TlsTestClient.h"

#include <QDate>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <QtTest>

#include <functional>
#include <sys/stat.h>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The password that --init-demo gives every demo customer; initTestCase checks that it is printed
// for customers 1001 and 1002, and credentials() uses it by default.
constexpr const char *password = "Waesche2026";
// Sizes of the test's demo database: small enough for seconds, large enough for many chunks.
constexpr int wearerCount = 60;
constexpr int itemCount = 240;
// With ten rows a chunk, 1500 washes take 151 requests: 150 full chunks, then one holding only the
// end row.
constexpr int washCount = 1500;
// A customer added by hand whose password needs every kind of encoding.
const QString oddCustomer = QStringLiteral("K 77");
// Sent unencoded, the ampersand would end the PW value early. The login row "unencoded password
// cut at its ampersand" relies on exactly that.
const QString oddPassword = QStringLiteral("Grüße & Co+1%");

// These values are cast straight to contract::List in chunkTarget and startKey, and they index
// cellNames and m_full, so all of them share this order.
enum List { Wearers = 0, Items = 1, Washes = 2 };

// Column names of each list in the order the service sends its cells. The first column is the
// paging key that keys() and the walks read with row.first().
const QStringList cellNames[] = {
    {"TraegerNr", "Name", "Vorname", "Zimmernummer", "LieferAdrID", "Wohnbereich"},
    {"WaescheID", "TraegerNr", "Name", "Vorname", "ArtNr", "Artikel", "Ort", "AnzEingang", "Angelegt", "Eingang",
     "LieferAdrID", "Ausgang", "LetzteCharge", "Groesse", "MaxWasch"},
    {"ID", "WaescheID", "TraegerNr", "Name", "Vorname", "ArtNr", "Artikel", "Ort", "AnzEingang", "Angelegt", "Eingang",
     "LieferAdrID", "Ausgang", "Charge", "Groesse", "MaxWasch"},
};
// Only cells in these columns arrive percent-encoded. decodedRows decodes them, and
// encodedCellsRoundTrip checks that no other column holds a '%'.
const QStringList encodedCells = {"Name", "Vorname", "Wohnbereich", "Artikel", "Ort"};

// Finds a named column's position in one list. A name that is not in the list trips the assertion
// in debug builds; otherwise it yields -1.
int cellIndex(int list, const QString &name)
{
    const int i = cellNames[list].indexOf(name);
    Q_ASSERT_X(i >= 0, "cellIndex", qPrintable(name));
    return i;
}

QString enc(const QString &text)
{
    // This is the client's own encoding. The credentials use it, and encodedCellsRoundTrip
    // compares its output with the service's cells byte for byte.
    return platform::percentEncode(text);
}

// Both values are encoded, so "K 77" and oddPassword reach the service intact. The defaults are
// customer 1001 with the demo password.
QString credentials(const QString &user = QStringLiteral("1001"), const QString &pw = QString::fromLatin1(password))
{
    return QStringLiteral("USER=") + enc(user) + QStringLiteral("&PW=") + enc(pw);
}

// The chunk request as the client builds it: every pair, in its order, each
// filter converted as the client converts what was typed.
std::string chunkTarget(int list, const QString &key, const QMap<QString, QString> &filters,
                        const QString &creds = credentials())
{
    // The test's List value is reused as contract::List, which relies on the order the two enums
    // share.
    const auto which = static_cast<contract::List>(list);
    QMap<QString, QString> values;
    // Only parameters in the contract's chunk query for this list are filled. A filter whose name
    // is not among them is dropped without notice.
    for (const contract::Parameter &parameter : contract::contractOf(which).chunkQuery) {
        const QString name = testsupport::contractString(parameter.name);
        // The typed text goes through the same conversion as in the client, so a test filter
        // reaches the service exactly as the client would send it.
        if (filters.contains(name))
            values.insert(name, exchange::filterText(parameter, filters.value(name)));
    }
    return testsupport::chunkTarget(which, creds, key, values);
}

QString startKey(int list)
{
    return testsupport::startKey(static_cast<contract::List>(list));
}

// The lookup uses the name exactly as given; every caller passes lower case. A missing header
// comes back as an empty string, so absent and empty look the same to callers.
std::string header(const TestReply &reply, const std::string &name)
{
    const auto it = reply.headers.find(name);
    return it == reply.headers.end() ? std::string() : it->second;
}

// '+' becomes a blank before the percent-decoding, so an encoded plus ("%2B") still decodes to
// '+'. The decoded bytes are read as UTF-8; for example "M%C3%BCller+Hans" gives "Müller Hans".
QString decodeCell(const QString &cell)
{
    QByteArray bytes = cell.toLatin1();
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// A chunk or login reply read as rows of cell texts. wellFormed is false unless the whole document
// had the expected shape.
struct Table
{
    bool wellFormed = false;
    QList<QStringList> rows;
};

// Expects a <table> root whose only children are <tr> elements, each holding only <td> cells. Any
// other element ends the parse early, with wellFormed still false.
Table parseTable(const std::string &body)
{
    Table table;
    QXmlStreamReader xml(QByteArray::fromStdString(body));
    if (!xml.readNextStartElement() || xml.name() != u"table")
        return table;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"tr")
            return table;
        QStringList cells;
        while (xml.readNextStartElement()) {
            if (xml.name() != u"td")
                return table;
            // readElementText takes the cell's text and moves past its end tag, so the inner loop
            // goes on with the next sibling.
            cells << xml.readElementText();
        }
        table.rows << cells;
    }
    // A start-element loop also ends on a parse error, for example a truncated document. Checking
    // hasError here tells that case apart from a normal end.
    table.wellFormed = !xml.hasError();
    return table;
}

// The data rows of a reply up to its end row; false when a row follows the end row.
bool splitAtEndRow(const Table &table, QList<QStringList> &data, bool &ended)
{
    for (const QStringList &row : table.rows) {
        // `ended` comes in from the caller and stays set once an end row is seen, so any row after
        // it fails the whole reply.
        if (ended)
            return false;
        // An end row is either an empty <tr> or one whose first cell, the key, is empty.
        if (row.isEmpty() || row.first().isEmpty())
            ended = true;
        else
            data << row;
    }
    return true;
}

struct Paged
{
    QString problem; // empty when every reply had the promised shape
    QList<QStringList> rows; // as sent
    // Counts every request sent, including the one that showed a problem.
    int requests = 0;
};

// Walks a list chunk by chunk as the client does, checking each reply's shape.
Paged pageThrough(TlsTestClient &client, int list, const QMap<QString, QString> &filters = {})
{
    // Starts from the list's start key, then asks for each next chunk with the last key received,
    // all on one connection.
    Paged result;
    QString key = startKey(list);
    for (;;) {
        // Caps the walk, so a service that never sends an end row fails the test instead of
        // hanging it.
        if (++result.requests > 1000)
            return result.problem = QStringLiteral("no end row after 1000 chunks"), result;
        const auto reply = client.get(chunkTarget(list, key, filters));
        if (!reply || reply->status != 200)
            return result.problem = QStringLiteral("status %1").arg(reply ? reply->status : -1), result;
        if (header(*reply, "content-type") != "text/xml; charset=UTF-8")
            return result.problem = QStringLiteral("content type"), result;
        const Table table = parseTable(reply->body);
        if (!table.wellFormed)
            return result.problem = QStringLiteral("not a table: ") + QString::fromStdString(reply->body), result;
        QList<QStringList> data;
        bool ended = false;
        if (!splitAtEndRow(table, data, ended))
            return result.problem = QStringLiteral("row after the end row"), result;
        // These are the rules for ten-row chunks. A chunk holds at most ten data rows. A chunk
        // with fewer than ten must carry the end row. A full chunk never does, so a list of
        // exactly 60 rows ends with a seventh chunk that holds only the end row.
        if (data.size() > 10)
            return result.problem = QStringLiteral("more than 10 rows"), result;
        if (ended && data.size() == 10)
            return result.problem = QStringLiteral("end row as eleventh row, which the client never reads"), result;
        if (!ended && data.size() < 10)
            return result.problem = QStringLiteral("short chunk without end row"), result;
        result.rows << data;
        // Only chunks for a larger row count name their last key, and this walk never asks for
        // one.
        if (!header(*reply, "x-plivora-last-key").empty())
            return result.problem = QStringLiteral("a ten-row chunk names a key"), result;
        if (ended)
            return result;
        // The next request continues after the last data row's key.
        key = data.last().first();
    }
}

// One chunk request with the headers a client asking for larger chunks adds.
std::optional<TestReply> getWithHeaders(TlsTestClient &client, unsigned short port, const std::string &target,
                                        const std::string &headers)
{
    // The built request ends in the blank line "\r\n". Inserting two bytes before its end puts the
    // extra header lines after the last header and ahead of that blank line. Each extra header
    // must therefore end in "\r\n".
    std::string request = TlsTestClient::clientRequest(target, port);
    request.insert(request.size() - 2, headers);
    if (!client.sendRaw(request))
        return std::nullopt;
    return client.readReply();
}

// Walks a list asking for `asked` rows per chunk, with gzip: each reply must
// name the rows it was made for, hold that many (or fewer and the end row) and
// come gzip-compressed when it is not tiny.
Paged pageThroughLarge(TlsTestClient &client, unsigned short port, int list, int asked, int expectedRows)
{
    // This is the same walk as pageThrough, but every request carries the extra headers, and the
    // reply must confirm the row count it used.
    Paged result;
    QString key = startKey(list);
    // Asks for gzip and for `asked` rows a chunk on every request.
    const std::string headers = "Accept-Encoding: gzip\r\nX-Plivora-Rows: " + std::to_string(asked) + "\r\n";
    for (;;) {
        if (++result.requests > 1000)
            return result.problem = QStringLiteral("no end row after 1000 chunks"), result;
        const auto reply = getWithHeaders(client, port, chunkTarget(list, key, {}), headers);
        if (!reply || reply->status != 200)
            return result.problem = QStringLiteral("status %1").arg(reply ? reply->status : -1), result;
        // The rows header must echo the count actually used, which can be smaller than the one
        // asked for; for example, 5000 asked gives "1000".
        if (header(*reply, "x-plivora-rows") != std::to_string(expectedRows))
            return result.problem = "rows header " + QString::fromStdString(header(*reply, "x-plivora-rows")), result;
        std::string body = reply->body;
        if (header(*reply, "content-encoding") == "gzip") {
            // 64u << 20 caps the unpacked body at 64 MiB.
            const auto unpacked = net::gzipDecompress(body, 64u << 20);
            if (!unpacked)
                return result.problem = QStringLiteral("gzip body does not unpack"), result;
            body = *unpacked;
        } else if (body.size() >= 1024) {
            return result.problem = QStringLiteral("%1 bytes not compressed").arg(body.size()), result;
        }
        const Table table = parseTable(body);
        if (!table.wellFormed)
            return result.problem = QStringLiteral("not a table"), result;
        QList<QStringList> data;
        bool ended = false;
        if (!splitAtEndRow(table, data, ended))
            return result.problem = QStringLiteral("row after the end row"), result;
        // These are the end-row rules of pageThrough, with expectedRows in place of ten.
        if (data.size() > expectedRows || (ended && data.size() == expectedRows)
            || (!ended && data.size() < expectedRows))
            return result.problem = QStringLiteral("%1 rows, end row %2").arg(data.size()).arg(ended), result;
        result.rows << data;
        // A full larger chunk names its last row's key, so the next request can go out ahead; the last one does not.
        const QString named = QString::fromStdString(header(*reply, "x-plivora-last-key"));
        // For example, 240 items asked 240 at a time: the first reply holds all 240 rows with no
        // end row and names the 240th key. The second reply holds only the end row and names
        // nothing.
        if (named != (ended ? QString() : data.last().first()))
            return result.problem = QStringLiteral("last-key header \"%1\" after %2 rows, end row %3")
                                        .arg(named)
                                        .arg(data.size())
                                        .arg(ended),
                   result;
        if (ended)
            return result;
        key = data.last().first();
    }
}

// Rows are taken by value, so the walk's raw rows stay untouched. A column beyond the list's names
// gives an empty name, and its cell is left as sent.
QList<QStringList> decodedRows(int list, const QList<QStringList> &rows)
{
    QList<QStringList> out;
    for (QStringList row : rows) {
        for (int c = 0; c < row.size(); ++c)
            if (encodedCells.contains(cellNames[list].value(c)))
                row[c] = decodeCell(row[c]);
        out << row;
    }
    return out;
}

// Every row must be non-empty; the rows from splitAtEndRow always are, since an empty row counts
// as the end row.
QStringList keys(const QList<QStringList> &rows)
{
    QStringList k;
    for (const QStringList &row : rows)
        k << row.first();
    return k;
}

// How filters() predicts, from the full list, which rows the service keeps for one condition.
enum class Rule { Prefix, Exact, Greater, DateFrom, DateTo };

struct FilterCondition
{
    // The query parameter's name as the client sends it.
    QString param;
    QString value; // "@row:N" takes row N's cell; "@prefix:K" the first K letters of the first non-empty
        // cell; "@umlaut:upper|lower" a cell's start up to its first non-ASCII letter, cased
    QString cell;
    Rule rule;
};

// Subset: the prediction must narrow the list and the service must agree with it. Nothing: the
// service must return no rows, whatever the prediction says. Everything: the prediction is taken
// as it stands.
enum class Expect { Subset, Nothing, Everything };

// After a load test: the service still answers a login, and ends cleanly when told to.
void servesALoginThenStopsCleanly(QProcess &service, unsigned short port)
{
    // A failed check returns from this helper only; QtTest still marks the calling test as failed.
    TlsTestClient client(port);
    QVERIFY(client.connect());
    const auto reply = client.get("/Login?" + credentials().toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    service.terminate();
    QVERIFY(service.waitForFinished(10000));
    QCOMPARE(service.exitCode(), 0);
}

} // namespace

// These declarations let QTest::addColumn and QFETCH carry these types through the data tables.
Q_DECLARE_METATYPE(QList<FilterCondition>)
Q_DECLARE_METATYPE(Expect)

class TestService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void login_data();
    void login();
    void countsMatchTheDatabase_data();
    void countsMatchTheDatabase();
    void pagingReachesEveryRecordOnceInKeyOrder_data();
    void pagingReachesEveryRecordOnceInKeyOrder();
    void largerChunksGiveTheSameRows_data();
    void largerChunksGiveTheSameRows();
    void rowsHeaderOnlyWhenAskedAndValid_data();
    void rowsHeaderOnlyWhenAskedAndValid();
    void encodedCellsRoundTrip();
    void listsAgreeWithEachOther();
    void filters_data();
    void filters();
    void clientDefaultDatesKeepEveryRecord();
    void badRequests_data();
    void badRequests();
    void desktopClientsTls();
    void oversizeRequests();
    void truncatedRequests();
    void notTlsAtAll();
    void concurrentConnections();
    void connectionCapRefusesCleanly();
    void slowHeaderIsCutButKeptAliveConnectionsMayIdle();
    void connectionsPerAddressAreCapped();
    void silentConnectionsLeaveRoomForLogins();
    void repeatedFailedLoginsGet429();
    void interruptedInitDemoBlocksNothing();
    void accessLogHasNoQueryValues();
    void versionIsShown();
    void importWhileServing();

private:
    bool startService(QProcess &process, const QStringList &extra, unsigned short &port);
    QString outputFile(const QProcess &process) const;
    QByteArray outputOf(const QProcess &process) const;
    static bool logShows(QProcess &process, QByteArray &log, const QString &text);
    static void stopService(QProcess &process);
    const QList<QStringList> &fullList(int list);
    void checkAlive();

    // Holds the SQLite database, the certificate, each service's output file and the import CSV.
    // It is removed with the test object.
    QTemporaryDir m_dir;
    // Run once per backend: PLIVORA_TEST_BACKEND=postgresql puts the data into a test database.
    std::optional<PgTestDatabase> m_pg;
    // The SQLite file path or the PostgreSQL URI, passed to each service started with --db.
    QString m_db;
    QString m_certificateBase; // where the service makes its self-signed certificate
    QProcess m_service;
    // Standard error of the shared service, gathered by logShows. readAllStandardError consumes
    // what it reads, so the text is kept here across tests.
    QByteArray m_serviceLog;
    // Read from the "listening on" line, because the service is started with port 0.
    unsigned short m_port = 0;
    // One cache per list, holding the decoded rows of a full ten-row walk; fullList fills it on
    // first use.
    QList<QStringList> m_full[3];
};

// The access log goes to standard output, a line per request: into a file, so
// that no pipe fills up while a test keeps the service busy.
QString TestService::outputFile(const QProcess &process) const
{
    // The QProcess object's address makes the name, so each process used at the same time writes
    // its own file, and every call for the same object finds the same file.
    return m_dir.filePath(QStringLiteral("service-%1.out").arg(reinterpret_cast<quintptr>(&process)));
}

QByteArray TestService::outputOf(const QProcess &process) const
{
    QFile file(outputFile(process));
    // A missing or unreadable file reads as empty output.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TestService::startService(QProcess &process, const QStringList &extra, unsigned short &port)
{
    process.setProgram(QStringLiteral(PLIVORA_SERVICE_EXE));
    // Port 0 lets the system choose a free port; the one chosen is read back from the output.
    process.setArguments(QStringList{"--db", m_db, "--port", "0"} + extra);
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Truncate matters because a later QProcess can sit at an address used earlier and so get the
    // same file name. Its startup must not find an old "listening" line.
    process.setStandardOutputFile(outputFile(process), QIODevice::Truncate);
    process.start();
    if (!process.waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(30000);
    QByteArray out;
    // Re-reads the whole output file every 50 ms for up to 30 s, and stops early if the process
    // exits.
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        QThread::msleep(50);
        out = outputOf(process);
        const auto match =
            QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)\n")).match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            port = static_cast<unsigned short>(match.captured(1).toUInt());
            // A captured port of 0 counts as a failed start.
            return port != 0;
        }
    }
    // On a timeout or early exit, the output so far and standard error go to the test log.
    qWarning() << "service did not start:" << out << process.readAllStandardError();
    return false;
}

void TestService::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The backend is chosen once per run. With PostgreSQL, the certificate goes into the temporary
    // directory; with SQLite, it sits beside the database file as demo.db.crt and demo.db.key.
    if (qgetenv("PLIVORA_TEST_BACKEND") == "postgresql") {
        m_pg.emplace(QStringLiteral("tst_service"));
        QVERIFY2(m_pg->isValid(), qPrintable(m_pg->error()));
        m_db = m_pg->uri();
        m_certificateBase = m_dir.filePath(QStringLiteral("plivora-service"));
    } else {
        m_db = m_dir.filePath(QStringLiteral("demo.db"));
        m_certificateBase = m_db;
    }
    // Two demo customers, 1001 and 1002, each with the counts that the count and paging tests
    // expect.
    QProcess init;
    init.start(QStringLiteral(PLIVORA_SERVICE_EXE),
               {"--init-demo", "--db", m_db, "--customers", "2", "--wearers", QString::number(wearerCount), "--items",
                QString::number(itemCount), "--washes", QString::number(washCount)});
    QVERIFY(init.waitForFinished(60000));
    QCOMPARE(init.exitCode(), 0);
    const QString printed = QString::fromUtf8(init.readAllStandardOutput());
    QVERIFY2(printed.contains(QStringLiteral("customer 1001 password Waesche2026")), qPrintable(printed));
    QVERIFY(printed.contains(QStringLiteral("customer 1002 password Waesche2026")));

    // A second --init-demo on the same database has to fail, so the demo data built above stays as
    // it is.
    QProcess refill;
    refill.start(QStringLiteral(PLIVORA_SERVICE_EXE), {"--init-demo", "--db", m_db});
    QVERIFY(refill.waitForFinished(60000));
    QVERIFY2(refill.exitCode() != 0, "--init-demo must not touch an existing database");

    // The password comes from standard input, never from the command line.
    QProcess add;
    add.start(QStringLiteral(PLIVORA_SERVICE_EXE), {"--db", m_db, "--add-customer", oddCustomer});
    add.write(oddPassword.toUtf8() + "\n");
    add.closeWriteChannel();
    QVERIFY(add.waitForFinished(60000));
    QVERIFY2(add.exitCode() == 0, add.readAllStandardError().constData());
    // With standard input closed and nothing written, --add-customer must fail with exit code 1
    // and say why.
    QProcess none;
    none.start(QStringLiteral(PLIVORA_SERVICE_EXE), {"--db", m_db, "--add-customer", QStringLiteral("5555")});
    none.closeWriteChannel();
    QVERIFY(none.waitForFinished(60000));
    QCOMPARE(none.exitCode(), 1);
    QVERIFY(none.readAllStandardError().contains("No password on standard input"));

    // All of the tests come from one address and fail logins on purpose: the limits on both are raised.
    QVERIFY(startService(
        m_service,
        {"--idle-timeout", "2", "--header-timeout", "2", "--max-per-address", "256", "--login-failures", "1000"},
        m_port));
    // The service makes its certificate and key at the first start; the tests below check that
    // they are there.
    QVERIFY(QFile::exists(m_certificateBase + QStringLiteral(".crt")));
    QVERIFY(QFile::exists(m_certificateBase + QStringLiteral(".key")));
    // Key and certificate, and an SQLite database with its WAL files (there while the
    // service runs): the owner's alone.
    QStringList privateFiles{m_certificateBase + QStringLiteral(".key"), m_certificateBase + QStringLiteral(".crt")};
    if (!m_pg) {
        for (const char *suffix : {"", "-wal", "-shm"})
            privateFiles << m_db + QLatin1String(suffix);
    }
    for (const QString &path : privateFiles) {
        struct stat st;
        QVERIFY2(::stat(QFile::encodeName(path).constData(), &st) == 0, qPrintable(path));
        // Masking with 07777 also keeps the setuid, setgid and sticky bits, so the mode must be
        // exactly 0600: read and write for the owner, nothing else.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }
}

void TestService::cleanupTestCase()
{
    // A service that is no longer running has nothing left to stop.
    if (m_service.state() != QProcess::Running)
        return;
    m_service.terminate(); // SIGTERM: the service must stop on its own and say so
    QVERIFY(m_service.waitForFinished(10000));
    QCOMPARE(m_service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_service.exitCode(), 0);
}

// The caller keeps `log` across calls, so text read by an earlier call is still found. The wait
// gives up after 5 s, or as soon as the process stops running.
bool TestService::logShows(QProcess &process, QByteArray &log, const QString &text)
{
    QDeadlineTimer deadline(5000);
    for (;;) {
        log += process.readAllStandardError();
        if (QString::fromUtf8(log).contains(text))
            return true;
        if (deadline.hasExpired() || process.state() != QProcess::Running) {
            qWarning() << "log so far:" << log;
            return false;
        }
        // Waits up to 100 ms for more output before the next look.
        process.waitForReadyRead(100);
    }
}

void TestService::stopService(QProcess &process)
{
    // terminate() asks the process to stop. A clean stop must end with exit code 0 within 10 s.
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
}

void TestService::checkAlive()
{
    // The shared service must still run and still serve a login after a test that tried to disturb
    // it.
    QCOMPARE(m_service.state(), QProcess::Running);
    TlsTestClient client(m_port);
    QVERIFY(client.connect());
    const auto reply = client.get("/Login?" + credentials().toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
}

const QList<QStringList> &TestService::fullList(int list)
{
    // The cache is filled only by a walk with no problem. If the connection or the walk fails, it
    // stays empty, and the next call tries again. Callers check for an empty list.
    if (m_full[list].isEmpty()) {
        TlsTestClient client(m_port);
        if (client.connect()) {
            const Paged paged = pageThrough(client, list);
            if (paged.problem.isEmpty())
                m_full[list] = decodedRows(list, paged.rows);
        }
    }
    return m_full[list];
}

void TestService::login_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::newRow("valid") << credentials() << 200;
    QTest::newRow("second customer") << credentials(QStringLiteral("1002")) << 200;
    QTest::newRow("encoded blank, umlauts, ampersand, plus, per cent") << credentials(oddCustomer, oddPassword) << 200;
    QTest::newRow("wrong password") << credentials(QStringLiteral("1001"), QStringLiteral("waesche2026")) << 401;
    QTest::newRow("password of another customer") << credentials(oddCustomer) << 401;
    QTest::newRow("unknown customer") << credentials(QStringLiteral("9999")) << 401;
    // A blank user and password are a failed login, while a missing parameter is a bad request
    // (the two rows at the end).
    QTest::newRow("empty both") << QStringLiteral("USER=&PW=") << 401;
    // Sent unencoded, the ampersand cuts PW down to "Grüße " and leaves "+Co%2B1%25" as a separate
    // pair, so the password is wrong.
    QTest::newRow("unencoded password cut at its ampersand")
        << QStringLiteral("USER=K+77&PW=Gr%C3%BC%C3%9Fe+&+Co%2B1%25") << 401;
    QTest::newRow("PW missing") << QStringLiteral("USER=1001") << 400;
    QTest::newRow("USER missing") << QStringLiteral("PW=Waesche2026") << 400;
}

void TestService::login()
{
    QFETCH(QString, query);
    QFETCH(int, status);
    TlsTestClient client(m_port);
    QVERIFY(client.connect());
    const auto reply = client.get("/Login?" + query.toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, status);
    // A successful login answers with a well-formed, empty table.
    if (status == 200) {
        QCOMPARE(header(*reply, "content-type"), std::string("text/xml; charset=UTF-8"));
        const Table table = parseTable(reply->body);
        QVERIFY2(table.wellFormed, reply->body.c_str());
        QVERIFY(table.rows.isEmpty());
    } else {
        // Refusals carry no body at all.
        QCOMPARE(reply->body, std::string());
    }
    QVERIFY(!reply->headers.count("connection")); // kept alive
}

void TestService::countsMatchTheDatabase_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("customer");
    QTest::addColumn<int>("count");
    for (const char *customer : {"1001", "1002"}) {
        QTest::addRow("wearers %s", customer) << "/BewohnerInit" << QString::fromLatin1(customer) << wearerCount;
        QTest::addRow("items %s", customer) << "/WaescheInit" << QString::fromLatin1(customer) << itemCount;
        QTest::addRow("washes %s", customer) << "/WaschInit" << QString::fromLatin1(customer) << washCount;
    }
    QTest::newRow("customer without data") << "/WaschInit" << oddCustomer << 0;
}

void TestService::countsMatchTheDatabase()
{
    QFETCH(QString, path);
    QFETCH(QString, customer);
    QFETCH(int, count);
    TlsTestClient client(m_port);
    QVERIFY(client.connect());
    const QString pw = customer == oddCustomer ? oddPassword : QString::fromLatin1(password);
    auto reply = client.get((path + QLatin1Char('?') + credentials(customer, pw)).toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    // The count sits straight inside a single <tr>, not in a <td>, and nothing else is in the
    // body.
    QCOMPARE(QString::fromStdString(reply->body),
             QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><table><tr>%1</tr></table>").arg(count));

    // The same connection then gets a refusal for a wrong password.
    reply = client.get((path + QLatin1Char('?') + credentials(customer, QStringLiteral("falsch"))).toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 401);
    QCOMPARE(reply->body, std::string());
}

void TestService::pagingReachesEveryRecordOnceInKeyOrder_data()
{
    QTest::addColumn<int>("list");
    QTest::addColumn<int>("total");
    QTest::newRow("wearers") << int(Wearers) << wearerCount;
    QTest::newRow("laundry items") << int(Items) << itemCount;
    QTest::newRow("wash processes") << int(Washes) << washCount;
}

void TestService::pagingReachesEveryRecordOnceInKeyOrder()
{
    QFETCH(int, list);
    QFETCH(int, total);
    TlsTestClient client(m_port);
    QVERIFY(client.connect());
    const Paged paged = pageThrough(client, list); // one kept-alive connection for the whole walk
    QVERIFY2(paged.problem.isEmpty(), qPrintable(paged.problem));
    QCOMPARE(paged.rows.size(), total);
    // For example, 240 items make 25 requests: 24 full chunks, then the one with only the end row.
    QCOMPARE(paged.requests, total / 10 + 1);
    for (const QStringList &row : paged.rows)
        QCOMPARE(row.size(), cellNames[list].size());
    const QStringList k = keys(paged.rows);
    for (int i = 1; i < k.size(); ++i) {
        // Item keys are "S" plus six digits, so their string order is numeric order. The other
        // keys are compared as numbers, because as strings "9" would sort after "10".
        if (list == Items) {
            QVERIFY2(k[i - 1] < k[i], qPrintable(k[i]));
            QVERIFY(QRegularExpression(QStringLiteral("^S\\d{6}$")).match(k[i]).hasMatch());
        } else {
            QVERIFY2(k[i - 1].toLongLong() < k[i].toLongLong(), qPrintable(k[i]));
        }
    }
}

void TestService::largerChunksGiveTheSameRows_data()
{
    QTest::addColumn<int>("list");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("sent");
    QTest::newRow("wearers, 1000") << int(Wearers) << 1000 << 1000;
    QTest::newRow("laundry items, 37") << int(Items) << 37 << 37;
    // Exactly one chunk's worth of items: the end row comes only in a second reply.
    QTest::newRow("laundry items, 240 exactly: end row in the next") << int(Items) << 240 << 240;
    QTest::newRow("wash processes, 1000") << int(Washes) << 1000 << 1000;
    // More than 1000 rows asked are answered with 1000, and the rows header says so.
    QTest::newRow("wash processes, 5000 capped at 1000") << int(Washes) << 5000 << 1000;
}

void TestService::largerChunksGiveTheSameRows()
{
    QFETCH(int, list);
    QFETCH(int, asked);
    QFETCH(int, sent);
    TlsTestClient client(m_port);
    QVERIFY(client.connect());
    const Paged paged = pageThroughLarge(client, m_port, list, asked, sent);
    QVERIFY2(paged.problem.isEmpty(), qPrintable(paged.problem));
    // For example, 240 items at 37 take seven requests: six chunks of 37 give 222 rows, and the
    // seventh has 18 rows plus the end row.
    QCOMPARE(paged.requests, int(fullList(list).size()) / sent + 1);
    // The larger chunks must give the same decoded rows as the ten-row walk, in the same order.
    QCOMPARE(decodedRows(list, paged.rows), fullList(list)); // the ten-row walk's rows, in its order
}

void TestService::rowsHeaderOnlyWhenAskedAndValid_data()
{
    QTest::addColumn<QString>("headers");
    QTest::addColumn<int>("rows"); // data rows in the first wash chunk
    QTest::addColumn<QString>("confirm"); // the reply's rows header, empty for none
    QTest::addColumn<bool>("gzip");
    QTest::newRow("none: ten rows as always") << "" << 10 << "" << false;
    QTest::newRow("gzip alone: ten rows, compressed") << "Accept-Encoding: gzip\r\n" << 10 << "" << true;
    // A gzip weight of 0 means gzip is not acceptable, so the body must come plain.
    QTest::newRow("gzip with weight 0: not compressed") << "Accept-Encoding: gzip;q=0\r\n" << 10 << "" << false;
    QTest::newRow("rows without gzip: plain") << "X-Plivora-Rows: 100\r\n" << 100 << "100" << false;
    // Asking for exactly ten rows, or giving a value that is not a usable number, leaves the reply
    // as if no rows header had been sent.
    QTest::newRow("ten asked: as always") << "X-Plivora-Rows: 10\r\n" << 10 << "" << false;
    QTest::newRow("not a number: as always") << "X-Plivora-Rows: viele\r\n" << 10 << "" << false;
    QTest::newRow("negative: as always") << "X-Plivora-Rows: -500\r\n" << 10 << "" << false;
}

void TestService::rowsHeaderOnlyWhenAskedAndValid()
{
    QFETCH(QString, headers);
    QFETCH(int, rows);
    QFETCH(QString, confirm);
    QFETCH(bool, gzip);
    TlsTestClient client(m_port);
    QVERIFY(client.connect());
    const auto reply = getWithHeaders(client, m_port, chunkTarget(Washes, startKey(Washes), {}), headers.toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QCOMPARE(QString::fromStdString(header(*reply, "x-plivora-rows")), confirm);
    // The last-key header comes exactly when the rows header confirms a larger count.
    QCOMPARE(header(*reply, "x-plivora-last-key").empty(), confirm.isEmpty()); // ten-row chunks name no key
    QCOMPARE(header(*reply, "content-encoding") == "gzip", gzip);
    // value_or("") turns a body that does not unpack into an empty one, which then fails the
    // wellFormed check.
    const std::string body = gzip ? net::gzipDecompress(reply->body, 64u << 20).value_or("") : reply->body;
    const Table table = parseTable(body);
    QVERIFY(table.wellFormed);
    QCOMPARE(table.rows.size(), rows);
    // Count replies are tiny: never compressed.
    const auto count =
        getWithHeaders(client, m_port, "/WaschInit?" + credentials().toStdString(), headers.toStdString());
    QVERIFY(count && count->status == 200);
    QCOMPARE(header(*count, "content-encoding"), std::string());
    QCOMPARE(header(*count, "x-plivora-rows"), std::string());
}

void TestService::encodedCellsRoundTrip()
{
    int withUmlaut = 0;
    for (int list : {Wearers, Items, Washes}) {
        TlsTestClient client(m_port);
        QVERIFY(client.connect());
        const Paged paged = pageThrough(client, list);
        QVERIFY(paged.problem.isEmpty());
        for (const QStringList &row : paged.rows) {
            for (int c = 0; c < row.size(); ++c) {
                const QString &sent = row[c];
                // Cells outside the encoded columns must arrive with no '%' at all.
                if (!encodedCells.contains(cellNames[list][c])) {
                    QVERIFY2(!sent.contains(QLatin1Char('%')), qPrintable(sent));
                    continue;
                }
                const QString decoded = decodeCell(sent);
                // A replacement character would mean the decoded bytes were not valid UTF-8.
                QVERIFY(!decoded.contains(QChar::ReplacementCharacter));
                QCOMPARE(enc(decoded), sent); // the client's own encoding, byte for byte
                if (decoded.contains(QRegularExpression(QStringLiteral("[äöüÄÖÜß]"))))
                    ++withUmlaut;
            }
        }
    }
    // Across all three lists, more than 50 decoded cells must hold an umlaut or ß, so the demo
    // data really tests non-ASCII text.
    QVERIFY(withUmlaut > 50);
}

void TestService::listsAgreeWithEachOther()
{
    const auto &wearers = fullList(Wearers);
    const auto &items = fullList(Items);
    const auto &washes = fullList(Washes);
    QVERIFY(!wearers.isEmpty() && !items.isEmpty() && !washes.isEmpty());
    // Each row is indexed by its first cell, the list's key.
    QHash<QString, QStringList> wearerById, itemById;
    for (const auto &w : wearers)
        wearerById.insert(w[0], w);
    for (const auto &i : items)
        itemById.insert(i[0], i);

    // Every item must name an existing wearer and repeat that wearer's name, first name and
    // delivery address id.
    for (const auto &i : items) {
        const QStringList w = wearerById.value(i[cellIndex(Items, "TraegerNr")]);
        QVERIFY(!w.isEmpty());
        for (const char *cell : {"Name", "Vorname", "LieferAdrID"})
            QCOMPARE(i[cellIndex(Items, cell)], w[cellIndex(Wearers, cell)]);
    }
    QHash<QString, int> passes;
    QHash<QString, QStringList> lastPass;
    // Washes arrive in ascending ID order, so the running count per item must equal its
    // AnzEingang. An item's first wash shows 1, its second 2, and so on. lastPass ends up as each
    // item's last wash.
    for (const auto &p : washes) {
        const QString id = p[cellIndex(Washes, "WaescheID")];
        const QStringList i = itemById.value(id);
        QVERIFY(!i.isEmpty());
        for (const char *cell : {"TraegerNr", "Name", "Vorname", "ArtNr", "Artikel", "Ort", "Angelegt", "LieferAdrID",
                                 "Groesse", "MaxWasch"})
            QCOMPARE(p[cellIndex(Washes, cell)], i[cellIndex(Items, cell)]);
        QCOMPARE(p[cellIndex(Washes, "AnzEingang")].toInt(), ++passes[id]);
        lastPass.insert(id, p);
    }
    // An item's totals come from its washes. With no washes, passes.value gives 0 and Eingang and
    // LetzteCharge must be empty.
    for (const auto &i : items) {
        const QString id = i[0];
        QCOMPARE(i[cellIndex(Items, "AnzEingang")].toInt(), passes.value(id));
        const QStringList last = lastPass.value(id);
        QCOMPARE(i[cellIndex(Items, "Eingang")], last.isEmpty() ? QString() : last[cellIndex(Washes, "Eingang")]);
        QCOMPARE(i[cellIndex(Items, "LetzteCharge")], last.isEmpty() ? QString() : last[cellIndex(Washes, "Charge")]);
    }
}

void TestService::filters_data()
{
    QTest::addColumn<int>("list");
    QTest::addColumn<QList<FilterCondition>>("conditions");
    QTest::addColumn<Expect>("expect");
    using R = Rule;
    // Adds one data row. Conditions default to Expect::Subset.
    auto row = [](const char *name, List list, QList<FilterCondition> conditions, Expect expect = Expect::Subset) {
        QTest::newRow(name) << int(list) << conditions << expect;
    };
    // Texts: case-insensitive prefixes, umlauts included.
    row("wearer surname lower-case umlaut", Wearers, {{"Name", "mü", "Name", R::Prefix}});
    row("wearer surname both parts upper case", Wearers, {{"Name", "MÜLLER-LÜ", "Name", R::Prefix}});
    row("wearer first name umlaut upper case", Wearers, {{"Vorname", "@umlaut:upper", "Vorname", R::Prefix}});
    row("living area", Wearers, {{"WB", "haus lindenallee", "Wohnbereich", R::Prefix}});
    row("living area umlaut upper case", Wearers, {{"WB", "@umlaut:upper", "Wohnbereich", R::Prefix}});
    row("wearer number exact", Wearers, {{"BewNum", "@row:3", "TraegerNr", R::Exact}});
    // A number filter that is not a number yields an empty list, still with status 200
    // (pageThrough accepts only 200).
    row("wearer number not a number", Wearers, {{"BewNum", "abc", "TraegerNr", R::Exact}}, Expect::Nothing);
    // Quotes, SQL and LIKE wildcards are matched as plain text. Taken as wildcards, "%" and "_"
    // would match every row, so these rows expect nothing.
    row("SQL in surname", Wearers, {{"Name", "'; DROP TABLE wearer; --", "Name", R::Prefix}}, Expect::Nothing);
    row("LIKE wildcard per cent", Wearers, {{"Name", "%", "Name", R::Prefix}}, Expect::Nothing);
    row("LIKE wildcard underscore", Wearers, {{"Vorname", "_", "Vorname", R::Prefix}}, Expect::Nothing);

    row("item id exact", Items, {{"WaescheID", "@row:7", "WaescheID", R::Exact}});
    row("item wearer number", Items, {{"BewNum", "@row:2", "TraegerNr", R::Exact}});
    row("item surname", Items, {{"Name", "mü", "Name", R::Prefix}});
    row("item first name umlaut lower case", Items, {{"Vorname", "@umlaut:lower", "Vorname", R::Prefix}});
    row("article upper case with sharp s", Items, {{"Artikel", "KASACK WEIß", "Artikel", R::Prefix}});
    row("article umlaut", Items, {{"Artikel", "@umlaut:upper", "Artikel", R::Prefix}});
    row("article number", Items, {{"ARTNR", "101", "ArtNr", R::Prefix}});
    row("last batch", Items, {{"Charge", "@prefix:4", "LetzteCharge", R::Prefix}});
    row("size", Items, {{"Groesse", "x", "Groesse", R::Prefix}});
    row("max washes exact", Items, {{"MaxWasch", "60", "MaxWasch", R::Exact}});
    row("receipts greater than", Items, {{"AnzWasch", "8", "AnzEingang", R::Greater}});
    row("created after", Items, {{"AngNach", "01.01.2015", "Angelegt", R::DateFrom}});
    row("created before", Items, {{"AngVor", "31.12.2004", "Angelegt", R::DateTo}});
    // An empty date passes a date bound, so items never received stay in the list.
    row("received after keeps never received", Items, {{"EingNach", "01.01.2024", "Eingang", R::DateFrom}});
    row("dispatched before keeps undispatched", Items, {{"AusgVor", "01.06.2020", "Ausgang", R::DateTo}});
    row("max washes not a number", Items, {{"MaxWasch", "viele", "MaxWasch", R::Exact}}, Expect::Nothing);
    row("SQL in article", Items, {{"Artikel", "' OR '1'='1", "Artikel", R::Prefix}}, Expect::Nothing);

    row("wash item id", Washes, {{"WaescheID", "@row:5", "WaescheID", R::Exact}});
    row("wash batch", Washes, {{"Charge", "@prefix:4", "Charge", R::Prefix}});
    row("wash receipts greater than", Washes, {{"AnzWasch", "3", "AnzEingang", R::Greater}});
    row("wash surname", Washes, {{"Name", "mü", "Name", R::Prefix}});
    // Several conditions must all hold for a row to be kept.
    row("wash received in a range", Washes,
        {{"EingNach", "01.01.2020", "Eingang", R::DateFrom}, {"EingVor", "31.12.2022", "Eingang", R::DateTo}});
    row("wash dispatched after keeps undispatched", Washes, {{"AusgNach", "01.01.2025", "Ausgang", R::DateFrom}});
    row("wash surname and article together", Washes,
        {{"Name", "m", "Name", R::Prefix}, {"Artikel", "h", "Artikel", R::Prefix}});
}

void TestService::filters()
{
    QFETCH(int, list);
    QFETCH(QList<FilterCondition>, conditions);
    QFETCH(Expect, expect);
    const QList<QStringList> &all = fullList(list);
    QVERIFY(!all.isEmpty());

    QMap<QString, QString> query;
    QList<std::function<bool(const QStringList &)>> tests;
    for (const FilterCondition &condition : conditions) {
        // The column the condition checks. For a name that is not in the list, it trips the
        // assertion in cellIndex.
        const int c = cellIndex(list, condition.cell);
        QString value = condition.value;
        if (value.startsWith(QLatin1String("@row:"))) {
            // "@row:N" takes the cell from row N of the full list. An out-of-range N gives an
            // empty value, which fails the check below.
            value = all.value(value.mid(5).toInt()).value(c);
        } else if (value.startsWith(QLatin1String("@prefix:"))) {
            // The loop overwrites `value` on every non-empty cell, so the prefix ends up taken
            // from the last row whose cell is not empty.
            const int k = value.mid(8).toInt();
            value.clear();
            for (const QStringList &r : all)
                if (!r[c].isEmpty())
                    value = r[c].left(k);
        } else if (value.startsWith(QLatin1String("@umlaut:"))) {
            const bool upper = value.endsWith(QLatin1String("upper"));
            value.clear();
            for (const QStringList &r : all) {
                // Finds the first character outside ASCII. The first row that has one supplies the
                // value: for "Jürgen", the cell up to and including "ü" is "Jü", and upper case
                // makes it "JÜ".
                const int at = r[c].indexOf(QRegularExpression(QStringLiteral("[^\\x00-\\x7f]")));
                if (at >= 0 && value.isEmpty())
                    value = upper ? r[c].left(at + 1).toUpper() : r[c].left(at + 1).toLower();
            }
        }
        // Every condition must resolve to a non-empty value, otherwise the row would test nothing.
        QVERIFY2(!value.isEmpty(), qPrintable(condition.value));
        query.insert(condition.param, value);
        // A local model of the service's filter for one condition, capturing the column, the
        // resolved value and the rule.
        tests << [c, value, rule = condition.rule](const QStringList &r) {
            const QString &cell = r[c];
            switch (rule) {
            case Rule::Prefix: return cell.startsWith(value, Qt::CaseInsensitive);
            case Rule::Exact: return cell == value;
            // Both sides are read as whole numbers, and text that is not a number reads as 0.
            case Rule::Greater: return cell.toLongLong() > value.toLongLong();
            case Rule::DateFrom:
                // Dates are compared in the client's dd.MM.yyyy form; an empty cell passes either
                // bound.
                return cell.isEmpty()
                       || QDate::fromString(cell, u"dd.MM.yyyy") >= QDate::fromString(value, u"dd.MM.yyyy");
            case Rule::DateTo:
                return cell.isEmpty()
                       || QDate::fromString(cell, u"dd.MM.yyyy") <= QDate::fromString(value, u"dd.MM.yyyy");
            }
            return false;
        };
    }
    QStringList expected;
    // A row is expected only when every condition holds. The keys stay in the full list's order,
    // which is the order the service sends.
    for (const QStringList &r : all)
        if (std::all_of(tests.begin(), tests.end(), [&](const auto &t) { return t(r); }))
            expected << r.first();
    switch (expect) {
    case Expect::Subset:
        // A filter the service ignored would return the whole list; this check makes sure such a
        // case would fail.
        QVERIFY2(!expected.isEmpty() && expected.size() < all.size(), "the case must narrow the list");
        break;
    // The service must return nothing here, whatever the local model would have kept.
    case Expect::Nothing: expected.clear(); break;
    case Expect::Everything: break;
    }

    TlsTestClient client(m_port);
    QVERIFY(client.connect());
    // The filtered walk goes through the usual ten-row paging, with the same checks on every
    // chunk.
    const Paged paged = pageThrough(client, list, query);
    QVERIFY2(paged.problem.isEmpty(), qPrintable(paged.problem));
    QCOMPARE(keys(paged.rows), expected);
}

void TestService::clientDefaultDatesKeepEveryRecord()
{
    // The client's date pickers start at 01.01.2000 and today; undispatched items must still show.
    const QString today = QDate::currentDate().toString(u"dd.MM.yyyy");
    // Every date bound is set at once, spanning from 01.01.2000 to today.
    const QMap<QString, QString> defaults{{"AngVor", today},  {"AngNach", "01.01.2000"},
                                          {"EingVor", today}, {"EingNach", "01.01.2000"},
                                          {"AusgVor", today}, {"AusgNach", "01.01.2000"}};
    for (int list : {Items, Washes}) {
        TlsTestClient client(m_port);
        QVERIFY(client.connect());
        const Paged paged = pageThrough(client, list, defaults);
        QVERIFY2(paged.problem.isEmpty(), qPrintable(paged.problem));
        // With these bounds, no item or wash may be dropped.
        QCOMPARE(paged.rows.size(), list == Items ? itemCount : washCount);
        const int ausgang = cellIndex(list, "Ausgang");
        // At least one kept row has an empty Ausgang, which shows that AusgVor keeps undispatched
        // rows.
        QVERIFY(std::any_of(paged.rows.begin(), paged.rows.end(), [&](const auto &r) { return r[ausgang].isEmpty(); }));
    }
}

void TestService::badRequests_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    const QString creds = credentials();
    // Every item filter parameter is present but empty; a paging key is deliberately left out.
    const QString emptyItemFilters =
        QStringLiteral("&WaescheID=&BewNum=&Vorname=&Name=&ARTNR=&Artikel=&Charge=&Groesse=&MaxWasch=&AnzWasch="
                       "&AngVor=&AngNach=&EingVor=&EingNach=&AusgVor=&AusgNach=");
    // Broken percent encodings and bytes that are not UTF-8 are bad requests.
    QTest::newRow("bad hex digit") << "/Login?USER=1001&PW=Waesche2026%G1" << 400;
    QTest::newRow("per cent at the end") << "/Login?USER=1001&PW=Waesche2026%4" << 400;
    QTest::newRow("bytes that are not UTF-8") << "/Login?USER=1001&PW=%FF%FE" << 400;
    QTest::newRow("bad encoding in a filter")
        << "/BewohnerChunk?" + creds + "&LBWNum=0&BewNum=&Vorname=%zz&Name=&WB=" << 400;
    // WB is left out: every filter parameter of the list must be present.
    QTest::newRow("filter missing") << "/BewohnerChunk?" + creds + "&LBWNum=0&BewNum=&Vorname=&Name=" << 400;
    QTest::newRow("paging key missing") << "/WaescheChunk?" + creds + emptyItemFilters << 400;
    QTest::newRow("paging key not a number")
        << "/BewohnerChunk?" + creds + "&LBWNum=zehn&BewNum=&Vorname=&Name=&WB=" << 400;
    // A wash chunk's key must be a number; an item-style key is refused.
    QTest::newRow("wash key not a number") << "/WaschChunk?" + creds + "&LetzteID=S000000" + emptyItemFilters << 400;
    const auto chunk = [](int list, const QMap<QString, QString> &filters, const QString &creds = credentials()) {
        return QString::fromStdString(chunkTarget(list, startKey(list), filters, creds));
    };
    // The 31st of February is not a calendar day, so the date is refused.
    QTest::newRow("date not a calendar day") << chunk(Washes, {{"AngVor", "31.02.2024"}}) << 400;
    QTest::newRow("date in ISO form") << chunk(Items, {{"AusgNach", "2024-01-01"}}) << 400;
    QTest::newRow("chunk with a wrong password") << chunk(Items, {}, QStringLiteral("USER=1001&PW=x")) << 401;
    // Parameters unknown to the service are ignored.
    QTest::newRow("unknown parameters ignored") << "/WaschInit?" + creds + "&Sprache=de&x" << 200;
    QTest::newRow("unknown path") << "/Logout?" + creds << 404;
    // Paths are matched case by case, so "/login" is unknown.
    QTest::newRow("path in lower case") << "/login?" + creds << 404;
    QTest::newRow("root") << "/" << 404;
}

void TestService::badRequests()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    TlsTestClient client(m_port);
    QVERIFY(client.connect());
    auto reply = client.get(target.toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, status);
    // Every refusal comes without a body.
    if (status != 200)
        QCOMPARE(reply->body, std::string());
    // The same connection goes on serving.
    reply = client.get("/BewohnerInit?" + credentials().toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
}

void TestService::desktopClientsTls()
{
    TlsTestClient client(m_port, true);
    QVERIFY(client.connect());
    // A login over a connection that settled on TLS 1.2 must also succeed.
    QCOMPARE(client.protocol(), std::string("TLSv1.2"));
    const auto reply = client.get("/Login?" + credentials().toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
}

void TestService::oversizeRequests()
{
    TlsTestClient client(m_port);
    QVERIFY(client.connect());
    // 17 KiB of padding in the target makes the header too large. The service answers 431 and then
    // closes the connection.
    const std::string target = "/Login?" + credentials().toStdString() + "&pad=" + std::string(17 * 1024, 'a');
    QVERIFY(client.sendRaw(TlsTestClient::clientRequest(target, m_port)));
    const auto reply = client.readReply();
    QVERIFY(reply);
    QCOMPARE(reply->status, 431);
    QCOMPARE(reply->body, std::string());
    QVERIFY(client.closedByServer(std::chrono::seconds(5)));

    TlsTestClient body(m_port);
    QVERIFY(body.connect());
    // A GET that announces a 20000-byte body is refused with 413.
    QVERIFY(body.sendRaw("GET /Login?" + credentials().toStdString()
                         + " HTTP/1.1\r\nHost: x\r\nContent-Length: 20000\r\n\r\n"));
    const auto tooLarge = body.readReply();
    QVERIFY(tooLarge);
    QCOMPARE(tooLarge->status, 413);

    TlsTestClient post(m_port);
    QVERIFY(post.connect());
    // POST is not allowed on any path, so it gets 405.
    QVERIFY(post.sendRaw("POST /Login HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"));
    const auto refused = post.readReply();
    QVERIFY(refused);
    QCOMPARE(refused->status, 405);
    checkAlive();
}

void TestService::truncatedRequests()
{
    // The request breaks off in the middle of a header name.
    const std::string half = "GET /Login?" + credentials().toStdString() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAcc";
    {
        // Silent after half a request: the header timeout (2 s here) ends the connection, no reply.
        TlsTestClient client(m_port);
        QVERIFY(client.connect());
        QVERIFY(client.sendRaw(half));
        QVERIFY(client.closedByServer(std::chrono::seconds(8)));
    }
    {
        // Half a request, then gone.
        TlsTestClient client(m_port);
        QVERIFY(client.connect());
        // The client is destroyed here and drops its connection mid-request; the later checkAlive
        // shows that the service carried on.
        QVERIFY(client.sendRaw(half));
    }
    {
        // A request line that is no HTTP.
        TlsTestClient client(m_port);
        QVERIFY(client.connect());
        // A first line that is not an HTTP request line gets 400.
        QVERIFY(client.sendRaw("HELLO\r\n\r\n"));
        const auto reply = client.readReply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 400);
    }
    {
        // Connected, never said a word: closed after the idle timeout too.
        TlsTestClient client(m_port);
        QVERIFY(client.connect());
        QVERIFY(client.closedByServer(std::chrono::seconds(8)));
    }
    checkAlive();
}

void TestService::notTlsAtAll()
{
    // Plain HTTP to the TLS port: the handshake fails and the service drops the connection.
    const auto received = plainExchange(m_port, "GET /Login HTTP/1.1\r\nHost: x\r\n\r\n", std::chrono::seconds(8));
    // A missing result means the service kept the plain connection open.
    QVERIFY2(received, "the service kept a connection that is not TLS");
    // Whatever came back must not start with "HTTP/", so no HTTP answer was sent in the clear.
    QVERIFY(received->rfind("HTTP/", 0) != 0);
    // Standard error must record the failed handshake.
    QVERIFY(logShows(m_service, m_serviceLog, QStringLiteral(": TLS handshake failed: ")));
    checkAlive();
}

void TestService::concurrentConnections()
{
    // An instance with the default idle timeout: the shared one gives a handshake
    // 2 s, which 200 handshakes at once can outlast on a busy machine.
    QProcess busy;
    unsigned short port = 0;
    QVERIFY(startService(busy, {"--max-per-address", "256"}, port));
    const ConcurrentOutcome outcome = runConcurrentGets(port, 200, "/WaescheInit?" + credentials().toStdString());
    // All 200 requests must succeed, with none refused and no other outcome.
    QCOMPARE(outcome.ok, 200);
    QCOMPARE(outcome.refused, 0);
    QCOMPARE(outcome.other, 0);

    servesALoginThenStopsCleanly(busy, port);
}

void TestService::connectionCapRefusesCleanly()
{
    QProcess capped;
    unsigned short port = 0;
    // Only 20 connections may be open at once, while 200 try at the same time.
    QVERIFY(startService(capped, {"--max-connections", "20"}, port));
    const ConcurrentOutcome outcome = runConcurrentGets(port, 200, "/WaescheInit?" + credentials().toStdString());
    QCOMPARE(outcome.other, 0);
    // Each connection is either served or refused, at least the 20 places are used, and some
    // connections are refused.
    QCOMPARE(outcome.ok + outcome.refused, 200);
    QVERIFY2(outcome.ok >= 20, qPrintable(QString::number(outcome.ok)));
    QVERIFY(outcome.refused > 0);

    servesALoginThenStopsCleanly(capped, port);
}

void TestService::slowHeaderIsCutButKeptAliveConnectionsMayIdle()
{
    QProcess guarded;
    unsigned short port = 0;
    QVERIFY(startService(guarded, {"--header-timeout", "1", "--idle-timeout", "30"}, port));
    QByteArray log;

    // A byte every 200 ms: each is far inside the idle timeout, the whole header
    // would take a minute. The header timeout ends it, long before the idle one could.
    const std::string request = TlsTestClient::clientRequest("/Login?" + credentials().toStdString(), port);
    TlsTestClient slow(port);
    QVERIFY(slow.connect());
    // Sends the request a byte at a time, every 200 ms, giving up after 10 s.
    const auto sent = slow.sendTrickling(request, std::chrono::milliseconds(200), std::chrono::seconds(10));
    QVERIFY2(sent, "a header trickled in byte by byte kept its connection");
    // A count below the request's length means the header was cut off before it was complete.
    QVERIFY(*sent < request.size());
    // Standard error names the address and then the failed read.
    QVERIFY(logShows(guarded, log, QStringLiteral("127.0.0.1:")));
    QVERIFY(logShows(guarded, log, QStringLiteral(": reading a request failed: ")));

    // Silence between requests is the idle timeout's business, not the header timeout's.
    TlsTestClient client(port);
    QVERIFY(client.connect());
    // Each reply is followed by 2.5 s of silence: longer than the 1 s header timeout, but well
    // inside the 30 s idle timeout, so the connection must keep serving.
    for (int i = 0; i < 2; ++i) {
        const auto reply = client.get("/Login?" + credentials().toStdString());
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    stopService(guarded);
}

void TestService::silentConnectionsLeaveRoomForLogins()
{
    QProcess guarded;
    unsigned short port = 0;
    QVERIFY(startService(guarded, {"--max-connections", "16", "--max-per-address", "8"}, port));

    // Nine addresses, each at its own limit, hold 72 connections that never send a request:
    // far more than the served places.
    std::vector<std::unique_ptr<TlsTestClient>> silent;
    for (int host = 2; host <= 10; ++host)
        for (int i = 0; i < 8; ++i) {
            silent.push_back(std::make_unique<TlsTestClient>(port));
            silent.back()->setSourceAddress("127.0.0." + std::to_string(host));
            QVERIFY(silent.back()->connect());
        }

    for (int i = 0; i < 3; ++i) {
        TlsTestClient client(port);
        QVERIFY2(client.connect(), "silent connections locked a new client out");
        const auto reply = client.get("/Login?" + credentials().toStdString());
        QVERIFY2(reply, "silent connections locked a login out");
        QCOMPARE(reply->status, 200);
    }
    // A silent connection that speaks at last is served like any other.
    const auto late = silent.front()->get("/Login?" + credentials().toStdString());
    QVERIFY(late);
    QCOMPARE(late->status, 200);
    stopService(guarded);
}

void TestService::connectionsPerAddressAreCapped()
{
    QProcess guarded;
    unsigned short port = 0;
    QVERIFY(startService(guarded, {"--max-per-address", "3"}, port));
    QByteArray log;

    std::vector<std::unique_ptr<TlsTestClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<TlsTestClient>(port));
        QVERIFY(held.back()->connect());
    }
    TlsTestClient fourth(port);
    // The fourth connection from the same address is refused at connect, and the log gives the
    // reason.
    QVERIFY2(!fourth.connect(), "a fourth connection from the same address was served");
    QVERIFY(logShows(guarded, log, QStringLiteral("127.0.0.1 holds 3 connections")));

    // Another address is not affected, and the held connections still serve.
    TlsTestClient elsewhere(port);
    elsewhere.setSourceAddress("127.0.0.2");
    QVERIFY(elsewhere.connect());
    auto reply = elsewhere.get("/Login?" + credentials().toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    reply = held.front()->get("/Login?" + credentials().toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);

    // A connection given up makes room again.
    held.pop_back();
    bool admitted = false;
    // The service may notice the close a little later, so a new connection is tried up to 50
    // times, 100 ms apart, about 5 s in all.
    for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
        TlsTestClient again(port);
        // Any reply at all counts as admitted here; its status is not checked.
        admitted = again.connect() && again.get("/Login?" + credentials().toStdString());
        if (!admitted)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    QVERIFY2(admitted, "the freed place was never given back");
    stopService(guarded);
}

void TestService::repeatedFailedLoginsGet429()
{
    QProcess guarded;
    unsigned short port = 0;
    // Three failed logins within 60 s block the address.
    QVERIFY(startService(guarded, {"--login-failures", "3", "--login-window", "60"}, port));
    QByteArray log;

    TlsTestClient client(port);
    QVERIFY(client.connect());
    for (const QString &query : {credentials(QStringLiteral("1001"), QStringLiteral("falsch")),
                                 credentials(QStringLiteral("9999")), // an unknown customer counts too
                                 credentials(QStringLiteral("1002"), QStringLiteral("nochmal"))}) {
        const auto reply = client.get("/Login?" + query.toStdString());
        QVERIFY(reply);
        QCOMPARE(reply->status, 401);
    }
    // The third failure is reported with the address, the count and the window.
    QVERIFY(logShows(guarded, log, QStringLiteral("127.0.0.1: 3 failed logins within 60 s")));

    // Now even the right password is refused, without a word about it, until the window has passed.
    for (const std::string path : {"/Login?", "/WaschInit?"}) {
        const auto reply = client.get(path + credentials().toStdString());
        QVERIFY(reply);
        QCOMPARE(reply->status, 429);
        QCOMPARE(reply->body, std::string());
        const int retryAfter = std::stoi(header(*reply, "retry-after"));
        QVERIFY2(retryAfter >= 1 && retryAfter <= 60, header(*reply, "retry-after").c_str());
    }

    // Another address logs in, and its own failures are its own.
    TlsTestClient elsewhere(port);
    elsewhere.setSourceAddress("127.0.0.2");
    QVERIFY(elsewhere.connect());
    auto reply = elsewhere.get("/Login?" + credentials().toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    reply = elsewhere.get("/Login?" + credentials(QStringLiteral("1001"), QStringLiteral("falsch")).toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 401);
    stopService(guarded);
}

void TestService::interruptedInitDemoBlocksNothing()
{
    // The test uses an SQLite file of its own, so it runs only in the SQLite run.
    if (m_pg)
        QSKIP("an SQLite file of its own whatever the backend: checked in the SQLite run");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("interrupted.db"));

    // Big enough to be killed in the middle: every customer's password hash alone takes tens of milliseconds.
    QProcess big;
    big.start(QStringLiteral(PLIVORA_SERVICE_EXE),
              {"--init-demo", "--db", db, "--customers", "100", "--washes", "10000000"});
    QVERIFY(big.waitForStarted(10000));
    QDeadlineTimer deadline(30000);
    // Waits until some file appears in the directory, then 300 ms more, so the kill comes after
    // writing has begun.
    while (QDir(dir.path()).isEmpty(QDir::Files) && !deadline.hasExpired() && big.state() == QProcess::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QCOMPARE(big.state(), QProcess::Running);
    big.kill();
    QVERIFY(big.waitForFinished(10000));
    // A killed --init-demo must leave no database file behind.
    QVERIFY2(!QFile::exists(db), "an interrupted --init-demo left the database behind");

    QProcess again;
    again.start(QStringLiteral(PLIVORA_SERVICE_EXE),
                {"--init-demo", "--db", db, "--wearers", "3", "--items", "5", "--washes", "8"});
    QVERIFY(again.waitForFinished(60000));
    QVERIFY2(again.exitCode() == 0, again.readAllStandardError().constData());
    // A fresh run succeeds on the same path, and only the database file itself remains in the
    // directory.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("interrupted.db")});

    QProcess refill;
    refill.start(QStringLiteral(PLIVORA_SERVICE_EXE), {"--init-demo", "--db", db});
    QVERIFY(refill.waitForFinished(60000));
    // A second --init-demo fails and leaves the directory exactly as it was.
    QVERIFY(refill.exitCode() != 0);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("interrupted.db")});
}

void TestService::accessLogHasNoQueryValues()
{
    checkAlive();
    TlsTestClient client(m_port);
    QVERIFY(client.connect());
    auto reply = client.get("/WaschInit?" + credentials().toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    // The body size is kept so that this request's line can be found in the access log.
    const std::size_t countBytes = reply->body.size();
    // A failed login with a password that must not appear in any log.
    reply = client.get("/Login?USER=4711&PW=Geheimnis%3F99");
    QVERIFY(reply);
    QCOMPARE(reply->status, 401);
    // The warning on standard error names the customer and the address, but not the password.
    QVERIFY(logShows(m_service, m_serviceLog,
                     QStringLiteral("warning: failed login for customer \"4711\" from 127.0.0.1")));

    // Time (ISO 8601, UTC), address, method, path, status, body bytes, microseconds.
    const QRegularExpression line(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z 127\\.0\\.0\\.1 GET (/\\w+) (\\d{3}) (\\d+) (\\d+)$"));
    QStringList seen;
    QDeadlineTimer deadline(5000);
    // Re-reads the whole output file every 50 ms for up to 5 s until both lines are found. `seen`
    // is cleared each pass because every pass reads from the start again.
    while (seen.size() < 2 && !deadline.hasExpired()) {
        seen.clear();
        const QStringList lines = QString::fromUtf8(outputOf(m_service)).split(QLatin1Char('\n'));
        for (const QString &text : lines) {
            const auto match = line.match(text);
            if (match.hasMatch() && match.captured(1) == QLatin1String("/WaschInit")
                && match.captured(3).toULongLong() == countBytes)
                seen << QStringLiteral("count");
            if (match.hasMatch() && match.captured(1) == QLatin1String("/Login")
                && match.captured(2) == QLatin1String("401") && match.captured(3) == QLatin1String("0"))
                seen << QStringLiteral("refused");
        }
        // Earlier tests may have logged matching lines, so duplicates are removed before counting
        // to two.
        seen.removeDuplicates();
        QThread::msleep(50);
    }
    const QByteArray log = outputOf(m_service);
    QVERIFY2(seen.size() == 2, log.right(2000).constData());
    // No password, no parameter name and no '?' may appear anywhere in the access log, so no query
    // string was logged at all.
    for (const char *secret : {"Waesche2026", "Geheimnis", "Gr%C3%BC", "PW=", "USER=", "?"})
        QVERIFY2(!log.contains(secret), secret);
    // Standard error must not hold the password either.
    QVERIFY(!m_serviceLog.contains("Geheimnis"));
}

void TestService::versionIsShown()
{
    QProcess version;
    version.start(QStringLiteral(PLIVORA_SERVICE_EXE), {"--version"});
    QVERIFY(version.waitForFinished(10000));
    QCOMPARE(version.exitCode(), 0);
    // The output must be exactly one line: the name and a dotted version number.
    QVERIFY2(QRegularExpression(QStringLiteral("^plivora-service \\d+\\.\\d+(\\.\\d+)*\n$"))
                 .match(QString::fromUtf8(version.readAllStandardOutput()))
                 .hasMatch(),
             "no version line");
}

// Last: it changes the served data. The import writes while the service reads
// (SQLite in WAL mode; PostgreSQL in its own transaction).
void TestService::importWhileServing()
{
    const QString csv = m_dir.filePath(QStringLiteral("Bewohner.csv"));
    // Writes the CSV, then imports it as wearers for customer 1002. It returns the import's exit
    // code, or -1 when the file cannot be written, and leaves standard error in `err`.
    const auto runImport = [&](const QByteArray &content, QByteArray &err) {
        QFile file(csv);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return -1;
        file.write(content);
        file.close();
        QProcess import;
        import.start(QStringLiteral(PLIVORA_SERVICE_EXE),
                     {"--db", m_db, "--import", "wearers", csv, "--customer", "1002"});
        import.waitForFinished(60000);
        err = import.readAllStandardError();
        return import.exitCode();
    };
    // Customer 1002's wearer count from a fresh connection, or -1 if the connection, the request
    // or the reply fails.
    const auto count = [&] {
        TlsTestClient client(m_port);
        const auto reply = client.connect()
                               ? client.get("/BewohnerInit?" + credentials(QStringLiteral("1002")).toStdString())
                               : std::nullopt;
        const auto match = QRegularExpression(QStringLiteral("<tr>(\\d+)</tr>"))
                               .match(QString::fromStdString(reply ? reply->body : std::string()));
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    const int before = count();
    // Customer 1002 starts with the wearers made by --init-demo.
    QCOMPARE(before, wearerCount);
    const QByteArray head = "TraegerNr;Name;Vorname;Zimmernummer;LieferAdrID;Wohnbereich\r\n";
    QByteArray err;
    // windows-1252, as the client writes; the third record is bad, so nothing comes in.
    QCOMPARE(
        runImport(
            head + "90001;M\xFCller;J\xFCrgen;1.01;1;Sonnenhof\r\n90002;A;B;1;1;X\r\n90003;A;B;1;eins;X\r\n;;;;;\r\n",
            err),
        1);
    QVERIFY2(err.contains("line 4: LieferAdrID is not a whole number: \"eins\"")
                 && err.contains("nothing was imported"),
             err.constData());
    // The refused import left the count unchanged.
    QCOMPARE(count(), before);
    QCOMPARE(runImport(head + "90001;M\xFCller;J\xFCrgen;1.01;1;Sonnenhof\r\n90002;A;B;1;1;X\r\n;;;;;\r\n", err), 0);
    // Both good records came in.
    QCOMPARE(count(), before + 2);
    QCOMPARE(runImport(head + "90001;M\xFCller;J\xFCrgen;1.01;1;Sonnenhof\r\n;;;;;\r\n", err), 0);
    // A file whose only record has a wearer number that is already there leaves the count
    // unchanged.
    QCOMPARE(count(), before + 2);
}

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
