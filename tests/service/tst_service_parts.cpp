// The service's parts without a socket: folding, query decoding, dates,
// passwords, the store's queries and paging, demo data, options, certificate.

#include "contract/ListContract.h"
#include "service/Certificate.h"
#include "service/ChunkAhead.h"
#include "service/DayDate.h"
#include "service/DemoData.h"
#include "service/SqliteStore.h"
#include "service/PasswordHash.h"
#include "service/ProxyHeader.h"
#include "platform/PercentCoding.h"
#include "service/QueryString.h"
#include "service/RequestHandler.h"
#include "service/ServiceOptions.h"
#include "service/TableReply.h"
#include "service/TextFold.h"
#include "support/ContractTargets.h"
#include "support/ProxyHeaders.h"

#include <QTemporaryDir>
#include <QtTest>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <thread>

using namespace service;

namespace {

constexpr int fastIterations = 1000; // the tests check the logic, not the cost

std::chrono::sys_days fixedToday()
{
    return std::chrono::sys_days{std::chrono::year(2026) / std::chrono::March / std::chrono::day(15)};
}

std::string str(const QString &s)
{
    return s.toStdString();
}

} // namespace

class TestServiceParts : public QObject
{
    Q_OBJECT

private slots:
    void aheadTargetChangesOnlyThePagingKey_data();
    void aheadTargetChangesOnlyThePagingKey();
    void chunkAheadHandsOnlyTheSameRequest();
    void prefixIgnoresCase_data();
    void prefixIgnoresCase();
    void percentDecode_data();
    void percentDecode();
    void percentDecodeUndoesTheClientsEncoding();
    void queryParameters();
    void germanDates_data();
    void germanDates();
    void passwords();
    void chunkQueriesArePrimaryKeyRangeScans();
    void longStoredCellsGoOutBounded();
    void endRowOnlyWhenFewerThanTenRemain_data();
    void endRowOnlyWhenFewerThanTenRemain();
    void cellsAreEscaped();
    void encodedCellsCodedAsTheClientCodes_data();
    void encodedCellsCodedAsTheClientCodes();
    void demoDataIsDeterministicAndRealistic();
    void dateCellsAreTheListsDateCells();
    void options_data();
    void options();
    void configFile_data();
    void configFileTakesPostgresUri();
    void configFile();
    void selfSignedCertificate();
    void proxyHeader_data();
    void proxyHeader();
    void trustedProxies_data();
    void trustedProxies();
    void trustedProxiesFromFileAndCommandLine();
};

void TestServiceParts::prefixIgnoresCase_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("matches");
    QTest::newRow("ascii") << "Schmidt"
                           << "SCHM" << true;
    QTest::newRow("lower umlaut") << "Müller"
                                  << "mü" << true;
    QTest::newRow("upper umlaut") << "müller"
                                  << "MÜLL" << true;
    QTest::newRow("capital umlaut first") << "Öztürk"
                                          << "öz" << true;
    QTest::newRow("capital sharp s") << "WEIẞ"
                                     << "weiß" << true;
    QTest::newRow("sharp s is no ss") << "Straße"
                                      << "strasse" << false;
    QTest::newRow("umlaut is no plain vowel") << "Müller"
                                              << "mu" << false;
    QTest::newRow("Latin Extended-A") << "Łukasz"
                                      << "ł" << true;
    QTest::newRow("accent") << "Émile"
                            << "é" << true;
    QTest::newRow("empty prefix") << "Müller"
                                  << "" << true;
    QTest::newRow("prefix longer than text") << "Mü"
                                             << "müller" << false;
    QTest::newRow("two-part name") << "Müller-Lüdenscheidt"
                                   << "MÜLLER-LÜ" << true;
    QTest::newRow("not inside") << "Hans-Jürgen"
                                << "jür" << false;
}

void TestServiceParts::prefixIgnoresCase()
{
    QFETCH(QString, text);
    QFETCH(QString, prefix);
    QFETCH(bool, matches);
    QCOMPARE(startsWithFolded(str(text), foldCase(str(prefix))), matches);
    QCOMPARE(foldCase(str(text)).starts_with(foldCase(str(prefix))), matches);
}

// Rows with valid set to false expect an empty optional, and their decoded column is never read.
// The invalid rows cover malformed escapes and escapes that decode to bytes that are not
// well-formed UTF-8: truncated sequences, overlong forms and surrogate code points.
void TestServiceParts::percentDecode_data()
{
    QTest::addColumn<QString>("encoded");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("decoded");
    // A plus decodes to a blank, as in form encoding. Only %2B yields a literal plus, as the row
    // two lines down shows.
    QTest::newRow("plus is blank") << "Haus+Lindenallee" << true << "Haus Lindenallee";
    QTest::newRow("upper hex") << "Wei%C3%9F" << true << "Weiß";
    QTest::newRow("lower hex") << "wei%c3%9f" << true << "weiß";
    QTest::newRow("encoded plus and per cent") << "%2B%25" << true << "+%";
    // Bytes that need no escape pass through unchanged, including raw multi-byte UTF-8.
    QTest::newRow("raw UTF-8") << "Müller" << true << "Müller";
    QTest::newRow("empty") << "" << true << "";
    QTest::newRow("lone per cent") << "%" << false << "";
    QTest::newRow("one digit at the end") << "ab%4" << false << "";
    QTest::newRow("not hex") << "%G1" << false << "";
    QTest::newRow("not UTF-8") << "%FF" << false << "";
    QTest::newRow("cut UTF-8") << "%C3" << false << "";
    QTest::newRow("overlong slash") << "%C0%AF" << false << "";
    QTest::newRow("surrogate") << "%ED%A0%80" << false << "";
}

// The decoded text is compared only when decoding succeeded, because the optional is empty
// otherwise.
void TestServiceParts::percentDecode()
{
    QFETCH(QString, encoded);
    QFETCH(bool, valid);
    QFETCH(QString, decoded);
    const auto result = service::percentDecode(str(encoded));
    QCOMPARE(result.has_value(), valid);
    if (valid)
        QCOMPARE(QString::fromStdString(*result), decoded);
}

// Round trip through the client's encoder. Whatever platform::percentEncode makes of these texts
// must decode back to the same text: reserved characters, SQL-like text, characters outside the
// Basic Multilingual Plane and bare blanks. This keeps both ends agreeing on the coding.
void TestServiceParts::percentDecodeUndoesTheClientsEncoding()
{
    for (const QString &text : {QStringLiteral("Grüße & Co+1%"), QStringLiteral("'; DROP TABLE item; --"),
                                QStringLiteral("a=b?c#d"), QStringLiteral("€ 😀 ẞ"), QStringLiteral("  ")}) {
        const auto back = service::percentDecode(str(platform::percentEncode(text)));
        QVERIFY(back);
        QCOMPARE(QString::fromStdString(*back), text);
    }
}

// One target exercises duplicate keys, an escaped ampersand inside a value, a key with an empty
// value, a key without '=', an empty pair and a plus inside a key.
void TestServiceParts::queryParameters()
{
    const auto q = QueryParameters::fromTarget("/WaschChunk?USER=1001&PW=a%26b&Name=&x&&USER=2002&Vor+name=M%C3%BC");
    QVERIFY(q);
    QCOMPARE(q->path(), std::string("/WaschChunk"));
    QCOMPARE(*q->value("USER"), std::string("1001")); // the first of two wins
    QCOMPARE(*q->value("PW"), std::string("a&b"));
    // A key followed by '=' and nothing else is present with an empty value. That differs from an
    // absent key, for which value returns an empty optional.
    QCOMPARE(*q->value("Name"), std::string());
    // A key with no '=' at all is also present, with an empty value.
    QCOMPARE(*q->value("x"), std::string());
    // Keys are decoded like values: the plus becomes a blank and the escape becomes a UTF-8
    // umlaut.
    QCOMPARE(*q->value("Vor name"), std::string("Mü"));
    QVERIFY(!q->value("WB"));
    // Key lookup is case-sensitive: USER was given, user was not.
    QVERIFY(!q->value("user"));

    const auto bare = QueryParameters::fromTarget("/Login");
    QVERIFY(bare);
    QCOMPARE(bare->path(), std::string("/Login"));
    QVERIFY(!bare->value("USER"));
    // A malformed escape anywhere in the query, in a value or in a key, rejects the whole target
    // instead of dropping that one pair.
    QVERIFY(!QueryParameters::fromTarget("/Login?USER=%"));
    QVERIFY(!QueryParameters::fromTarget("/Login?%zz=1"));
}

// An empty iso column means the text must be rejected. Only dd.MM.yyyy is accepted, with two-digit
// day and month, a four-digit year above zero and a day that exists in the calendar.
void TestServiceParts::germanDates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("iso");
    QTest::newRow("plain") << "24.12.2025"
                           << "2025-12-24";
    QTest::newRow("leap day") << "29.02.2024"
                              << "2024-02-29";
    // 2023 is not a leap year, so 29 February does not exist in it.
    QTest::newRow("no leap day") << "29.02.2023"
                                 << "";
    QTest::newRow("31 April") << "31.04.2020"
                              << "";
    QTest::newRow("day zero") << "00.01.2000"
                              << "";
    QTest::newRow("month 13") << "01.13.2000"
                              << "";
    QTest::newRow("year zero") << "01.01.0000"
                               << "";
    QTest::newRow("one digit") << "1.1.2000"
                               << "";
    QTest::newRow("ISO") << "2000-01-01"
                         << "";
    QTest::newRow("letters") << "aa.bb.cccc"
                             << "";
    // Nothing is trimmed, so trailing whitespace makes the text invalid.
    QTest::newRow("trailing blank") << "01.01.2000 "
                                    << "";
}

// For accepted rows the way back is checked as well. germanFromIso must restore the exact original
// text, leading zeros included.
void TestServiceParts::germanDates()
{
    QFETCH(QString, text);
    QFETCH(QString, iso);
    const auto result = isoFromGerman(str(text));
    QCOMPARE(result.has_value(), !iso.isEmpty());
    if (result) {
        QCOMPARE(QString::fromStdString(*result), iso);
        QCOMPARE(QString::fromStdString(germanFromIso(*result)), text);
    }
}

// The same password hashed twice gives different salts. Because the digest depends on the salt,
// the digests differ too.
void TestServiceParts::passwords()
{
    const PasswordHash a = hashPassword("Wäsche2026", fastIterations);
    const PasswordHash b = hashPassword("Wäsche2026", fastIterations);
    QVERIFY(a.salt != b.salt);
    QVERIFY(a.digest != b.digest);
    QVERIFY(verifyPassword("Wäsche2026", a));
    QVERIFY(verifyPassword("Wäsche2026", b));
    // Verification is case-sensitive, and an empty password fails.
    QVERIFY(!verifyPassword("wäsche2026", a));
    QVERIFY(!verifyPassword("", a));
    // Flipping a single bit of the stored digest makes the correct password fail.
    PasswordHash tampered = a;
    tampered.digest[5] ^= 1;
    QVERIFY(!verifyPassword("Wäsche2026", tampered));

    SqliteStore store(":memory:", SqliteDatabase::Mode::Create);
    store.createSchema();
    store.setCustomer("1001", a);
    // VerifiedCredentials remembers checks that passed. contains looks an entry up by customer,
    // stored hash and password, so a remembered success only counts for that same hash.
    VerifiedCredentials verified;
    QVERIFY(!store.checkCredentials("1001", "falsch", verified));
    // An unknown customer fails, even with a password that is right for another customer.
    QVERIFY(!store.checkCredentials("1002", "Wäsche2026", verified));
    QVERIFY(store.checkCredentials("1001", "Wäsche2026", verified));
    QVERIFY(verified.contains("1001", a, "Wäsche2026"));
    QVERIFY(!verified.contains("1001", a, "falsch"));
    // A new password replaces the remembered check of the old one.
    store.setCustomer("1001", hashPassword("Neu", fastIterations));
    // The old password now fails although verified still holds it under the old hash.
    QVERIFY(!store.checkCredentials("1001", "Wäsche2026", verified));
    QVERIFY(store.checkCredentials("1001", "Neu", verified));

    // New hashes take the current work factor; one stored with another count still verifies.
    QCOMPARE(hashPassword("Neu").iterations, 600000);
    // A hash made with 210000 rounds is accepted. So checkCredentials must use the round count
    // kept in the stored hash, not the current default.
    store.setCustomer("1002", hashPassword("Alt", 210000));
    QVERIFY(store.checkCredentials("1002", "Alt", verified));
}

// A cell stored before imports were bounded (or written by other means) must not
// make every fetch of its chunk as large as the cell.
void TestServiceParts::longStoredCellsGoOutBounded()
{
    // The cell bound is checked when rows are read, not only when they are imported.
    SqliteStore store(":memory:", SqliteDatabase::Mode::Create);
    store.createSchema();
    store.setCustomer("1001", hashPassword("pw", fastIterations));
    // One ASCII byte followed by two-byte characters puts every character boundary at 1 + 2k
    // bytes. The expected surname length of maxCellBytes - 1 is the last such boundary below the
    // bound.
    std::string umlauts = "a";
    for (int i = 0; i < 200000; ++i)
        umlauts += "ä"; // the bound falls inside a character
    ImportedWearer wearer;
    wearer.number = 7;
    wearer.surname = umlauts;
    // Plain ASCII one byte over the bound can be cut exactly at maxCellBytes.
    wearer.firstName = std::string(maxCellBytes + 1, 'b');
    store.importRecords("1001", std::vector<ImportedWearer>{wearer});
    // The checks below read the surname at index 1 and the first name at index 2 of the returned
    // row.
    const std::vector<Row> rows = store.wearerChunk("1001", 0, WearerFilter{}, 10);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0][1].size(), maxCellBytes - 1);
    QCOMPARE(QString::fromUtf8(rows[0][1]).toUtf8().toStdString(), rows[0][1]); // whole characters only
    QCOMPARE(rows[0][2], std::string(maxCellBytes, 'b'));
    // Percent-encoding turns one escaped byte into three characters. A bounded cell therefore
    // codes to at most 3 * maxCellBytes characters, and the limit allows four such cells.
    QVERIFY(chunkReply(ListKind::Wearers, rows, true).size() < 4 * 3 * maxCellBytes);
}

// SQLite's query plan is read for each list's chunk query. Its first step must be a primary-key
// search on customer plus a greater-than on the list's own key. No step may be a full SCAN or a
// TEMP B-TREE, which SQLite uses for sorting.
void TestServiceParts::chunkQueriesArePrimaryKeyRangeScans()
{
    SqliteStore store(":memory:", SqliteDatabase::Mode::Create);
    store.createSchema();
    const std::pair<ListKind, const char *> expected[] = {
        {ListKind::Wearers, "SEARCH wearer USING PRIMARY KEY (customer=? AND traeger_nr>?)"},
        {ListKind::Items, "SEARCH i USING PRIMARY KEY (customer=? AND waesche_id>?)"},
        {ListKind::Washes, "SEARCH p USING PRIMARY KEY (customer=? AND wash_id>?)"},
    };
    for (const auto &[list, range] : expected) {
        const QString plan = QString::fromStdString(store.chunkQueryPlan(list));
        // The plan arrives as newline-separated steps. steps.value(0) yields an empty string
        // rather than failing when the list is empty.
        const QStringList steps = plan.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(steps.value(0) == QLatin1String(range), qPrintable(plan));
        for (const QString &step : steps) {
            QVERIFY2(!step.startsWith(QLatin1String("SCAN")), qPrintable(plan));
            QVERIFY2(!step.contains(QLatin1String("TEMP B-TREE")), qPrintable(plan)); // no sorting
        }
    }
}

// With ten rows per reply, a full reply carries no end row and the client asks again. Exactly ten
// wearers therefore need a second, empty reply that holds only the end row.
void TestServiceParts::endRowOnlyWhenFewerThanTenRemain_data()
{
    QTest::addColumn<int>("wearers");
    QTest::addColumn<QList<int>>("chunks"); // rows per reply; a trailing -1 marks the reply with the end row
    QTest::newRow("none") << 0 << QList<int>{0, -1};
    QTest::newRow("three") << 3 << QList<int>{3, -1};
    QTest::newRow("exactly ten") << 10 << QList<int>{10, 0, -1};
    QTest::newRow("twenty") << 20 << QList<int>{10, 10, 0, -1};
    QTest::newRow("twenty-five") << 25 << QList<int>{10, 10, 5, -1};
}

// Wearers numbered 3, 8, 13 and so on (5i + 3) are inserted straight into the table. The test then
// pages through them as a client would.
void TestServiceParts::endRowOnlyWhenFewerThanTenRemain()
{
    QFETCH(int, wearers);
    QFETCH(QList<int>, chunks);
    SqliteStore store(":memory:", SqliteDatabase::Mode::Create);
    store.createSchema();
    store.setCustomer("7", hashPassword("pw", fastIterations));
    // The :nr parameter is bound once per row, and reset lets the same prepared statement run
    // again.
    auto insert = store.database().prepare(
        "INSERT INTO wearer VALUES ('7', :nr, 'Name', 'Vorname', '1.01', 11, 'Wohnbereich Sonnenhof')");
    for (int i = 0; i < wearers; ++i) {
        insert.bind(":nr", std::int64_t{5 * i + 3});
        insert.step();
        insert.reset();
    }
    VerifiedCredentials verified;
    RequestHandler handler(verified);
    // The first paging key is the test support's start key for the wearer list.
    std::int64_t key = testsupport::startKey(contract::List::Wearers).toLongLong();
    // Dropping the trailing -1 leaves only the row count of each reply. The last entry is then the
    // reply that must carry the end row.
    chunks.removeLast();
    for (int c = 0; c < chunks.size(); ++c) {
        const Reply reply =
            handler.handle(store, testsupport::chunkTarget(contract::List::Wearers, QStringLiteral("USER=7&PW=pw"),
                                                           QString::number(key)));
        QCOMPARE(reply.status, 200u);
        const QString body = QString::fromStdString(reply.body);
        const bool last = c + 1 == chunks.size();
        // Only the last reply may hold the end row, and it holds exactly one.
        QCOMPARE(body.count(QStringLiteral("<tr><td></td></tr>")), last ? 1 : 0);
        // The end row is itself a <tr>, hence one extra on the last reply.
        QCOMPARE(body.count(QStringLiteral("<tr>")), chunks[c] + (last ? 1 : 0));
        if (last)
            QVERIFY(body.endsWith(QStringLiteral("<tr><td></td></tr></table>")));
        // Numbers step by five, so adding five per received row moves the exclusive lower bound
        // past every number already sent, but not past the next one. For example, from a start key
        // of 0, ten rows (3 to 48) move the key to 50, and the next reply begins at 53.
        key += 5 * chunks[c];
    }
}

// Text cells are percent-encoded: blank as +, & as %26, the quote as %22, UTF-8 bytes as %XX. The
// cell at index 3 is XML-escaped with &lt; and &gt; instead. With true passed, the reply ends in
// the empty end row.
void TestServiceParts::cellsAreEscaped()
{
    const std::vector<Row> rows{{"12", "Weiß & Söhne", "Ünal", "<1.01>", "11", "Haus \"A\""}};
    QCOMPARE(QString::fromStdString(chunkReply(ListKind::Wearers, rows, true)),
             QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><table><tr><td>12</td>"
                            "<td>Wei%C3%9F+%26+S%C3%B6hne</td><td>%C3%9Cnal</td><td>&lt;1.01&gt;</td><td>11</td>"
                            "<td>Haus+%22A%22</td></tr><tr><td></td></tr></table>"));
}

// Rows cover every ASCII byte from 1 to 127 (NUL is left out), UTF-8 mixed with ASCII, bytes that
// are not UTF-8, and an empty cell.
void TestServiceParts::encodedCellsCodedAsTheClientCodes_data()
{
    QTest::addColumn<QByteArray>("cell");
    QByteArray ascii;
    for (int c = 1; c < 128; ++c)
        ascii += char(c);
    QTest::newRow("every ASCII character") << ascii;
    // The literal is split so that the hex escape ends before the following 'e', which would
    // otherwise be read as one more hex digit.
    QTest::newRow("umlauts among ASCII") << QByteArray("Gr\xc3\xb6\xc3\x9f"
                                                       "e M & L");
    // On the client side, QString::fromUtf8 replaces the bad byte with U+FFFD. The service must
    // code these bytes to that same text.
    QTest::newRow("not UTF-8") << QByteArray("A\xff B");
    QTest::newRow("empty") << QByteArray();
}

// The service codes cells from their bytes; the client's coding of the same text is the measure.
void TestServiceParts::encodedCellsCodedAsTheClientCodes()
{
    QFETCH(QByteArray, cell);
    const std::vector<Row> rows{{"12", cell.toStdString(), "A", "B", "11", "C"}};
    // Only the second cell varies. The expected text follows the first cell, so the check also
    // pins the column it lands in.
    const QString expected =
        QStringLiteral("<td>12</td><td>%1</td>").arg(platform::percentEncode(QString::fromUtf8(cell)));
    QVERIFY2(QString::fromStdString(chunkReply(ListKind::Wearers, rows, true)).contains(expected),
             qPrintable(expected));
}

void TestServiceParts::demoDataIsDeterministicAndRealistic()
{
    // Two customers, each with 40 wearers, 300 items and 1200 washes, as the total row count
    // further down confirms.
    const DemoSizes sizes{2, 40, 300, 1200};
    // Gathers every row of all three lists for both customers. A limit of 1 << 20 rows is far
    // above these sizes, so one chunk per list returns them all.
    auto everything = [&](SqliteStore &store) {
        std::vector<Row> all;
        for (const char *customer : {"1001", "1002"}) {
            for (auto &r : store.wearerChunk(customer, 0, {}, 1 << 20))
                all.push_back(r);
            for (auto &r : store.itemChunk(customer, "", {}, 1 << 20))
                all.push_back(r);
            for (auto &r : store.washChunk(customer, 0, {}, 1 << 20))
                all.push_back(r);
        }
        return all;
    };
    SqliteStore first(":memory:", SqliteDatabase::Mode::Create);
    SqliteStore second(":memory:", SqliteDatabase::Mode::Create);
    // Both stores get the same sizes, the same day and the same round count. Any difference in
    // their rows would therefore come from something other than these inputs.
    const auto customers = fillDemoData(first, sizes, fixedToday(), fastIterations);
    fillDemoData(second, sizes, fixedToday(), fastIterations);
    QCOMPARE(customers.size(), std::size_t{2});
    QCOMPARE(customers[0].number, std::string("1001"));
    QCOMPARE(customers[0].password, std::string(demoPassword));
    const std::vector<Row> a = everything(first);
    QVERIFY(a == everything(second));
    QCOMPARE(a.size(), std::size_t{2 * (40 + 300 + 1200)});
    QCOMPARE(first.count(ListKind::Washes, "1002"), std::int64_t{1200});
    // The two customers' wearers must differ, so the generator does not repeat one customer's
    // rows.
    QVERIFY(first.wearerChunk("1001", 0, {}, 100) != first.wearerChunk("1002", 0, {}, 100));

    // These flags show that the demo items include a particular two-part surname, a sharp s in
    // column 5, and an item with a date in column 9 but none in column 11.
    bool twoPartName = false, sharpS = false, undispatched = false;
    const QDate earliest(2000, 1, 1), latest(2026, 3, 15);
    for (const auto &item : first.itemChunk("1001", "", {}, 1 << 20)) {
        twoPartName |= item[2] == "Müller-Lüdenscheidt";
        sharpS |= QString::fromStdString(item[5]).contains(QChar(0xDF));
        undispatched |= !item[9].empty() && item[11].empty();
        // Columns 8, 9 and 11 hold dates. Each non-empty one must parse as dd.MM.yyyy and fall
        // between earliest and latest.
        for (int c : {8, 9, 11}) {
            if (item[c].empty())
                continue;
            const QDate d = QDate::fromString(QString::fromStdString(item[c]), u"dd.MM.yyyy");
            QVERIFY2(d.isValid() && d >= earliest && d <= latest, item[c].c_str());
        }
    }
    QVERIFY(twoPartName && sharpS && undispatched);
}

void TestServiceParts::dateCellsAreTheListsDateCells()
{
    // A cell holds dates exactly where the list says so: a flag missing sends
    // ISO dates to the client, a flag too many sends a non-date as if converted.
    SqliteStore store(":memory:", SqliteDatabase::Mode::Create);
    // One customer with 20 wearers, 100 items and 300 washes, small enough to read whole.
    fillDemoData(store, {1, 20, 100, 300}, fixedToday(), fastIterations);
    const std::pair<const contract::ListContract *, std::vector<Row>> chunks[] = {
        {&contract::wearers, store.wearerChunk("1001", 0, {}, 1 << 20)},
        {&contract::items, store.itemChunk("1001", "", {}, 1 << 20)},
        {&contract::washes, store.washChunk("1001", 0, {}, 1 << 20)},
    };
    for (const auto &[list, rows] : chunks) {
        QVERIFY(!rows.empty());
        // The contract numbers cells from 1, so the row index is cell - 1.
        for (int cell = 1; cell <= list->cellCount(); ++cell) {
            // A cell counts as a date cell only if every non-empty value in it parses as
            // dd.MM.yyyy. A column that is empty in every row would prove nothing, which is why
            // anyValue is checked.
            bool anyValue = false, allDates = true;
            for (const Row &row : rows) {
                QCOMPARE(int(row.size()), list->cellCount());
                const std::string &value = row[std::size_t(cell - 1)];
                if (value.empty())
                    continue;
                anyValue = true;
                allDates &= QDate::fromString(QString::fromStdString(value), u"dd.MM.yyyy").isValid();
            }
            // Names the list's chunk path and the cell number in a failure message.
            const QByteArray where =
                QByteArray::fromStdString(std::string(list->chunkPath)) + " cell " + QByteArray::number(cell);
            QVERIFY2(anyValue, where.constData());
            QVERIFY2(allDates == list->isDateCell(cell), where.constData());
        }
    }
}

// An empty error column means the arguments must parse. Otherwise the returned message must
// contain the given text.
void TestServiceParts::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::newRow("defaults") << QStringList{} << "";
    QTest::newRow("ephemeral port") << QStringList{"--port", "0", "--host", "127.0.0.1"} << "";
    QTest::newRow("inline value") << QStringList{"--port=8443"} << "";
    QTest::newRow("demo sizes") << QStringList{"--init-demo", "--wearers", "5", "--items", "9"} << "";
    QTest::newRow("limits") << QStringList{"--max-per-address", "64", "--header-timeout=5", "--login-failures", "20",
                                           "--login-window",    "300"}
                            << "";
    QTest::newRow("database connections") << QStringList{"--db-connections", "16"} << "";
    // Zero connections is refused, and the message names the option itself.
    QTest::newRow("no database connection") << QStringList{"--db-connections", "0"} << "--db-connections";
    QTest::newRow("port too big") << QStringList{"--port", "70000"} << "--port";
    QTest::newRow("header timeout zero") << QStringList{"--header-timeout", "0"} << "--header-timeout";
    // An option at the end of the line with no value left is reported as lacking one.
    QTest::newRow("port missing") << QStringList{"--port"} << "needs a value";
    QTest::newRow("sizes without demo") << QStringList{"--wearers", "5"} << "--init-demo";
    QTest::newRow("items without wearers") << QStringList{"--init-demo", "--wearers", "0"} << "wearer";
    QTest::newRow("cert without key") << QStringList{"--cert", "a.pem"} << "--key";
    QTest::newRow("unknown") << QStringList{"--verbose"} << "Unknown option";
    QTest::newRow("value on a switch") << QStringList{"--help=yes"} << "takes no value";
    QTest::newRow("add customer") << QStringList{"--add-customer", "1001"} << "";
    // --add-customer takes only the customer number. A further word is parsed as an unknown
    // option, so no password can be passed this way.
    QTest::newRow("password never an argument")
        << QStringList{"--add-customer", "1001", "geheim"} << "Unknown option \"geheim\"";
    QTest::newRow("import") << QStringList{"--import", "washes", "W.csv", "--customer", "1001"} << "";
    QTest::newRow("import without customer") << QStringList{"--import", "items", "W.csv"} << "--customer";
    QTest::newRow("import of an unknown list")
        << QStringList{"--import", "things", "W.csv", "--customer", "1"} << "wearers, items or washes";
    QTest::newRow("import and demo") << QStringList{"--import", "items", "W.csv", "--customer", "1", "--init-demo"}
                                     << "do not go together";
    QTest::newRow("version") << QStringList{"--version"} << "";
    // --trusted-proxy may repeat, with its value inline or separate. One value may hold a
    // comma-separated list of addresses and ranges.
    QTest::newRow("proxy protocol") << QStringList{"--proxy-protocol", "--trusted-proxy", "10.0.0.0/8, ::1",
                                                   "--trusted-proxy=192.0.2.7"}
                                    << "";
    QTest::newRow("proxy protocol trusting nobody") << QStringList{"--proxy-protocol"} << "--trusted-proxy";
    QTest::newRow("trusted proxy without the protocol")
        << QStringList{"--trusted-proxy", "10.0.0.1"} << "belongs to --proxy-protocol";
    QTest::newRow("trusted proxy no address") << QStringList{"--proxy-protocol", "--trusted-proxy", "10.0.0.300"}
                                              << "\"10.0.0.300\" is no IPv4 or IPv6 address";
    QTest::newRow("trusted proxy prefix too long")
        << QStringList{"--proxy-protocol", "--trusted-proxy", "10.0.0.0/33"} << "prefix length from 0 to 32";
}

// The placeholder CONFIG in an argument list becomes the written file's path, and DIR becomes the
// temporary directory. Rows without --config get one appended.
void TestServiceParts::configFile_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // empty: accepted, port 9001, host 0.0.0.0, 5 login failures
    QTest::newRow("top level") << QByteArray("# comment\nport = 9001\nhost=0.0.0.0\n; other\nlogin-failures = 5\n"
                                             "db-connections = 7\n")
                               << QStringList{} << "";
    QTest::newRow("in its section") << QByteArray(
        "[plivora-service]\nport = 9001\nhost = 0.0.0.0\nlogin-failures = 5\n")
                                    << QStringList{} << "";
    // The command line overrides the file's port and host whether those options stand before or
    // after --config. login-failures still comes from the file.
    QTest::newRow("command line wins wherever it stands")
        << QByteArray("port = 8443\nhost = 127.0.0.1\nlogin-failures = 5\n")
        << QStringList{"--port", "9001", "--config", "CONFIG", "--host=0.0.0.0"} << "";
    QTest::newRow("bad value") << QByteArray("port = 99999\n") << QStringList{} << "--port needs a whole number";
    QTest::newRow("unknown key") << QByteArray("prot = 1\n") << QStringList{} << "unknown setting \"prot\"";
    QTest::newRow("an action") << QByteArray("init-demo = yes\n") << QStringList{} << "\"init-demo\" is no setting";
    QTest::newRow("other section") << QByteArray("[client]\nport = 1\n") << QStringList{} << "unknown section [client]";
    // A line without '=' is a syntax error reported with its line number.
    QTest::newRow("syntax") << QByteArray("port = 1\nhost\n") << QStringList{} << "line 2";
    // An empty ini column means no file is written, so the path does not exist.
    QTest::newRow("missing file") << QByteArray() << QStringList{} << "Cannot read the configuration file";
    // An editor on Windows may start the file with a byte-order mark.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFport = 9001\nhost = 0.0.0.0\nlogin-failures = 5\n")
                                     << QStringList{} << "";
    QTest::newRow("a directory") << QByteArray("port = 9001\n") << QStringList{"--config", "DIR"}
                                 << "is a directory, not a file";
}

void TestServiceParts::configFile()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.ini"));
    // The file is written only when the row has content, which leaves it absent for the
    // missing-file row.
    if (!ini.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }
    // --config with the path is appended unless the row places it itself.
    if (!arguments.contains(QStringLiteral("--config")))
        arguments << QStringLiteral("--config") << QStringLiteral("CONFIG");
    std::vector<std::string> args;
    for (const QString &a : arguments)
        args.push_back(str(a == QLatin1String("CONFIG") ? path : a == QLatin1String("DIR") ? dir.path() : a));
    const auto parsed = parseServiceOptions(args);
    if (!error.isEmpty()) {
        QVERIFY(std::holds_alternative<std::string>(parsed));
        QVERIFY2(QString::fromStdString(std::get<std::string>(parsed)).contains(error),
                 std::get<std::string>(parsed).c_str());
        return;
    }
    QVERIFY2(std::holds_alternative<ServiceOptions>(parsed),
             std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed).c_str() : "");
    const auto &o = std::get<ServiceOptions>(parsed);
    QCOMPARE(o.server.port, 9001);
    QCOMPARE(o.server.host, std::string("0.0.0.0"));
    QCOMPARE(o.server.loginFailureLimit, 5);
    QCOMPARE(o.server.threads, 2); // not in the file: the default
    // Only the top-level row sets db-connections; the others expect the default of 4.
    QCOMPARE(o.server.databaseConnections, QTest::currentDataTag() == QByteArray("top level") ? 7 : 4);
}

// A libpq URI holds ":", "/", "@", "?" and "=": all of it is the value.
void TestServiceParts::configFileTakesPostgresUri()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The value holds its own '=' in the query part. The parser must therefore split the line at
    // the first '=' only.
    file.write("[plivora-service]\ndb = postgresql://plivora@db.example:5432/laundry?sslmode=require\n");
    file.close();
    const auto parsed = parseServiceOptions({"--config", str(path)});
    QVERIFY2(std::holds_alternative<ServiceOptions>(parsed),
             std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed).c_str() : "");
    QCOMPARE(std::get<ServiceOptions>(parsed).server.databasePath,
             std::string("postgresql://plivora@db.example:5432/laundry?sslmode=require"));
    // isPostgresUri must recognise the value read from the file as a URI.
    QVERIFY(isPostgresUri(std::get<ServiceOptions>(parsed).server.databasePath));
}

void TestServiceParts::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    std::vector<std::string> args;
    for (const QString &a : arguments)
        args.push_back(str(a));
    const auto parsed = parseServiceOptions(args);
    if (error.isEmpty()) {
        // Prints the parser's message when a row expected to succeed fails.
        QVERIFY2(std::holds_alternative<ServiceOptions>(parsed),
                 std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed).c_str() : "");
    } else {
        QVERIFY(std::holds_alternative<std::string>(parsed));
        QVERIFY2(QString::fromStdString(std::get<std::string>(parsed)).contains(error),
                 std::get<std::string>(parsed).c_str());
    }
    // The only successful --import row names washes, W.csv and customer 1001, which is what these
    // checks expect.
    if (arguments.startsWith(QStringLiteral("--import")) && error.isEmpty()) {
        const auto &o = std::get<ServiceOptions>(parsed);
        QCOMPARE(o.importKind, std::optional<ImportKind>(ImportKind::Washes));
        QCOMPARE(o.importFile, std::string("W.csv"));
        QCOMPARE(o.importCustomer, std::string("1001"));
    }
    // The inline --port=8443 form must set the port just as a separate value would.
    if (arguments == QStringList{"--port=8443"})
        QCOMPARE(std::get<ServiceOptions>(parsed).server.port, 8443);
    if (arguments.startsWith(QStringLiteral("--max-per-address"))) {
        const auto &o = std::get<ServiceOptions>(parsed);
        QCOMPARE(o.server.maxConnectionsPerAddress, 64);
        QCOMPARE(o.server.headerTimeout, std::chrono::seconds(5));
        QCOMPARE(o.server.loginFailureLimit, 20);
        QCOMPARE(o.server.loginFailureWindow, std::chrono::seconds(300));
    }
    // With no arguments the defaults apply: loopback host, port 8080, 15000 demo washes, 32
    // connections per address and a ten-second header timeout.
    if (arguments.isEmpty()) {
        const auto &o = std::get<ServiceOptions>(parsed);
        QCOMPARE(o.server.host, std::string("127.0.0.1"));
        QCOMPARE(o.server.port, 8080);
        QCOMPARE(o.demoSizes.washes, 15000);
        QCOMPARE(o.server.maxConnectionsPerAddress, 32);
        QCOMPARE(o.server.headerTimeout, std::chrono::seconds(10));
    }
}

void TestServiceParts::selfSignedCertificate()
{
    QTemporaryDir dir;
    const std::string crt = str(dir.filePath("s.db.crt")), key = str(dir.filePath("s.db.key"));
    // The call returns true when it creates the pair and false when it finds both files already
    // there.
    QVERIFY(ensureSelfSignedCertificate(crt, key));
    QVERIFY(!ensureSelfSignedCertificate(crt, key)); // kept, not replaced
    // The key file must not be readable by group or others.
    QCOMPARE(QFile::permissions(QString::fromStdString(key)) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());

    FILE *cf = std::fopen(crt.c_str(), "r");
    FILE *kf = std::fopen(key.c_str(), "r");
    QVERIFY(cf && kf);
    // OpenSSL reads both PEM files to check that key and certificate belong together, and that the
    // certificate names localhost and 127.0.0.1.
    X509 *cert = PEM_read_X509(cf, nullptr, nullptr, nullptr);
    EVP_PKEY *pkey = PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr);
    std::fclose(cf);
    std::fclose(kf);
    QVERIFY(cert && pkey);
    QCOMPARE(X509_check_private_key(cert, pkey), 1);
    QCOMPARE(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
    QCOMPARE(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
    X509_free(cert);
    EVP_PKEY_free(pkey);

    QVERIFY(QFile::remove(QString::fromStdString(crt)));
    // With the certificate gone but the key still present, the call throws ECertificateError
    // instead of recreating or keeping anything.
    QVERIFY_THROWS_EXCEPTION(ECertificateError, ensureSelfSignedCertificate(crt, key));
}

namespace {

} // namespace

// The length column is the number of bytes the header occupies, or 0 when it is not complete. An
// empty source means the header carries no address.
void TestServiceParts::proxyHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status"); // ProxyHeader::Status
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("source"); // empty: the peer stands
    const int more = int(ProxyHeader::Status::NeedMore), done = int(ProxyHeader::Status::Complete),
              bad = int(ProxyHeader::Status::Invalid);
    const QByteArray hello("\x16\x03\x01\x02\x00", 5); // a TLS ClientHello follows the header
    const QByteArray v1four("PROXY TCP4 192.0.2.7 198.51.100.1 51234 443\r\n");
    const QByteArray v1six("PROXY TCP6 2001:db8::7 2001:db8::1 51234 443\r\n");
    // Bytes after the header, here the start of a TLS handshake, are not counted in its length.
    QTest::newRow("v1 IPv4") << v1four + hello << done << int(v1four.size()) << "192.0.2.7";
    QTest::newRow("v1 IPv6") << v1six << done << int(v1six.size()) << "2001:db8::7";
    // UNKNOWN completes without an address. Its length of 15 is PROXY, a blank, UNKNOWN and CRLF
    // (5 + 1 + 7 + 2).
    QTest::newRow("v1 unknown") << QByteArray("PROXY UNKNOWN\r\n") << done << 15 << "";
    // A line cut short asks for more bytes instead of failing.
    QTest::newRow("v1 half a line") << v1four.left(20) << more << 0 << "";
    QTest::newRow("v1 signature begun") << QByteArray("PRO") << more << 0 << "";
    QTest::newRow("v1 family mismatch") << QByteArray("PROXY TCP4 2001:db8::7 192.0.2.1 1 2\r\n") << bad << 0 << "";
    QTest::newRow("v1 port too big") << QByteArray("PROXY TCP4 192.0.2.7 192.0.2.1 65536 443\r\n") << bad << 0 << "";
    QTest::newRow("v1 extra blank") << QByteArray("PROXY TCP4  192.0.2.7 192.0.2.1 1 443\r\n") << bad << 0 << "";
    // A version 1 line must end in CRLF; a bare LF makes it invalid.
    QTest::newRow("v1 bare LF") << QByteArray("PROXY TCP4 192.0.2.7 192.0.2.1 1 443\n") << bad << 0 << "";
    // A line that grows past the allowed length without a CRLF is refused rather than left waiting
    // for more.
    QTest::newRow("v1 endless line") << "PROXY TCP4 " + QByteArray(120, '1') << bad << 0 << "";

    const std::string four("\xC0\x00\x02\x07\xC6\x33\x64\x01\xC8\x22\x01\xBB", 12);
    // An IPv6 block is 36 bytes long. Only a few bytes of the source address are set and all the
    // rest stay zero.
    std::string six(36, '\0');
    six[0] = '\x20', six[1] = '\x01', six[2] = '\x0d', six[3] = '\xb8', six[15] = '\x07';
    const auto v2 = [](unsigned char command, unsigned char family, const std::string &block) {
        return QByteArray::fromStdString(testsupport::proxyV2Header(command, family, block));
    };
    // The fixed part is 16 bytes, which the empty LOCAL row confirms. That gives 16 + 12 = 28 for
    // IPv4 and 16 + 36 = 52 for IPv6.
    QTest::newRow("v2 IPv4") << v2(1, 0x11, four) + hello << done << 28 << "192.0.2.7";
    QTest::newRow("v2 IPv6") << v2(1, 0x21, six) << done << 52 << "2001:db8::7";
    // Extensions after the addresses are skipped with them.
    QTest::newRow("v2 IPv4 with extensions")
        << v2(1, 0x11, four + std::string("\x04\x00\x01\x00", 4)) << done << 32 << "192.0.2.7";
    QTest::newRow("v2 LOCAL") << v2(0, 0x00, "") + hello << done << 16 << "";
    // A LOCAL command yields no client address, even when an address block follows; the length
    // still covers the block.
    QTest::newRow("v2 LOCAL with addresses") << v2(0, 0x11, four) << done << 28 << "";
    // An unspecified family with the PROXY command completes, but gives no address.
    QTest::newRow("v2 unspecified") << v2(1, 0x00, "") << done << 16 << "";
    QTest::newRow("v2 address block not in yet") << v2(1, 0x11, four).left(20) << more << 0 << "";
    QTest::newRow("v2 signature begun") << QByteArray("\r\n\r\n\0", 5) << more << 0 << "";
    // An IPv4 block shorter than twelve bytes is invalid.
    QTest::newRow("v2 short IPv4 block") << v2(1, 0x11, four.substr(0, 8)) << bad << 0 << "";
    QTest::newRow("v2 UDP") << v2(1, 0x12, four) << bad << 0 << "";
    QTest::newRow("v2 version 3") << [&] {
        QByteArray b = v2(1, 0x11, four);
        // Byte 12 holds version and command. 0x31 keeps command 1 but sets version 3.
        b[12] = char(0x31);
        return b;
    }() << bad << 0 << "";
    QTest::newRow("v2 command 2") << v2(2, 0x11, four) << bad << 0 << "";
    // Only the first 16 bytes are given. The declared block length alone is too large and is
    // refused before the block arrives.
    QTest::newRow("v2 block too large") << v2(1, 0x11, std::string(2000, 'x')).left(16) << bad << 0 << "";
    // Input that does not begin a PROXY header fails at once instead of asking for more.
    QTest::newRow("TLS without header") << hello << bad << 0 << "";
    QTest::newRow("HTTP without header") << QByteArray("GET / HTTP/1.1\r\n") << bad << 0 << "";
}

void TestServiceParts::proxyHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(int, length);
    QFETCH(QString, source);
    // header.length gives how many leading bytes the header took, and so where the payload begins.
    const ProxyHeader header = parseProxyHeader(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    QCOMPARE(int(header.status), status);
    // An invalid header must come with a non-empty problem text.
    if (header.status == ProxyHeader::Status::Invalid)
        QVERIFY(!header.problem.empty());
    if (header.status != ProxyHeader::Status::Complete)
        return;
    QCOMPARE(int(header.length), length);
    QCOMPARE(header.source ? QString::fromStdString(header.source->to_string()) : QString(), source);
    // Every shorter piece of a complete header asks for more, never passes or fails early.
    for (int cut = 0; cut < length; ++cut)
        QCOMPARE(int(parseProxyHeader(std::string_view(bytes.constData(), std::size_t(cut))).status),
                 int(ProxyHeader::Status::NeedMore));
}

// trusted is passed to TrustedProxies::add as one entry or a list. contains says whether peer
// falls inside it.
void TestServiceParts::trustedProxies_data()
{
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("contains");
    QTest::newRow("single address") << "192.0.2.7"
                                    << "192.0.2.7" << true;
    QTest::newRow("neighbour") << "192.0.2.7"
                               << "192.0.2.8" << false;
    QTest::newRow("in range") << "10.0.0.0/8"
                              << "10.255.1.2" << true;
    QTest::newRow("outside range") << "10.0.0.0/8"
                                   << "11.0.0.1" << false;
    QTest::newRow("odd prefix inside") << "192.0.2.0/27"
                                       << "192.0.2.31" << true;
    QTest::newRow("odd prefix outside") << "192.0.2.0/27"
                                        << "192.0.2.32" << false;
    // An IPv4-mapped IPv6 peer is matched as its IPv4 address.
    QTest::newRow("v4-mapped peer") << "127.0.0.1"
                                    << "::ffff:127.0.0.1" << true;
    QTest::newRow("IPv6 range") << "fd00::/8"
                                << "fd12:3456::1" << true;
    QTest::newRow("IPv6 outside") << "fd00::/8"
                                  << "fe80::1" << false;
    // Even the /0 IPv4 range does not match an IPv6 peer.
    QTest::newRow("no family crossing") << "0.0.0.0/0"
                                        << "::1" << false;
    // Entries may be separated by a comma with blanks, or by blanks alone.
    QTest::newRow("list") << "10.0.0.1, 10.0.0.2 ::1"
                          << "::1" << true;
}

void TestServiceParts::trustedProxies()
{
    QFETCH(QString, trusted);
    QFETCH(QString, peer);
    QFETCH(bool, contains);
    TrustedProxies proxies;
    // add returns an empty optional on success and an error text otherwise.
    QCOMPARE(proxies.add(str(trusted)), std::optional<std::string>());
    QCOMPARE(proxies.contains(boost::asio::ip::make_address(str(peer))), contains);
}

// The file's list stands unless the command line gives one, which then replaces it.
void TestServiceParts::trustedProxiesFromFileAndCommandLine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("proxy-protocol = yes\ntrusted-proxy = 10.0.0.1, 10.0.0.2\n");
    file.close();
    const auto a = boost::asio::ip::make_address("10.0.0.2");
    const auto b = boost::asio::ip::make_address("192.0.2.9");

    // The file alone turns the protocol on and trusts two addresses.
    auto parsed = parseServiceOptions({"--config", str(path)});
    QVERIFY(std::holds_alternative<ServiceOptions>(parsed));
    QVERIFY(std::get<ServiceOptions>(parsed).server.proxyProtocol);
    QVERIFY(std::get<ServiceOptions>(parsed).server.trustedProxies.contains(a));
    QVERIFY(!std::get<ServiceOptions>(parsed).server.trustedProxies.contains(b));

    parsed = parseServiceOptions({"--config", str(path), "--trusted-proxy", "192.0.2.9"});
    QVERIFY(std::holds_alternative<ServiceOptions>(parsed));
    QVERIFY(!std::get<ServiceOptions>(parsed).server.trustedProxies.contains(a));
    QVERIFY(std::get<ServiceOptions>(parsed).server.trustedProxies.contains(b));

    // A switch given a value accepts only yes or no.
    parsed = parseServiceOptions({"--config", str(path), "--proxy-protocol=maybe"});
    QVERIFY(std::holds_alternative<std::string>(parsed));
    QVERIFY(std::get<std::string>(parsed).find("yes or no") != std::string::npos);
}

// ahead is the target with the paging value replaced by K. Everything else, empty pairs and order
// included, stays byte for byte.
void TestServiceParts::aheadTargetChangesOnlyThePagingKey_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("ahead"); // "-" for none

    QTest::newRow("wearers") << "/BewohnerChunk?USER=1&PW=p&LBWNum=10&BewNum=&Vorname=LBWNum&Name=&WB="
                             << "/BewohnerChunk?USER=1&PW=p&LBWNum=K&BewNum=&Vorname=LBWNum&Name=&WB=";
    QTest::newRow("washes, empty pairs kept") << "/WaschChunk?USER=1&&PW=p&LetzteID=0&WaescheID=&"
                                              << "/WaschChunk?USER=1&&PW=p&LetzteID=K&WaescheID=&";
    // Only the first LetzteID pair is replaced; the second one stays.
    QTest::newRow("only the first paging pair") << "/WaescheChunk?LetzteID=S1&LetzteID=S2"
                                                << "/WaescheChunk?LetzteID=K&LetzteID=S2";
    QTest::newRow("no paging pair") << "/WaschChunk?USER=1&PW=p"
                                    << "-";
    // The Init path gets no ahead target, even with a LetzteID pair present.
    QTest::newRow("count request") << "/WaschInit?USER=1&PW=p&LetzteID=0"
                                   << "-";
    QTest::newRow("no query") << "/WaschChunk"
                              << "-";
}

void TestServiceParts::aheadTargetChangesOnlyThePagingKey()
{
    QFETCH(QString, target);
    QFETCH(QString, ahead);
    VerifiedCredentials verified;
    const RequestHandler handler(verified);
    // aheadTarget returns the rebuilt target, or nothing when it has no paging pair to replace.
    const std::optional<std::string> made = handler.aheadTarget(target.toStdString(), "K");
    QCOMPARE(made ? QString::fromStdString(*made) : QStringLiteral("-"), ahead);
}

void TestServiceParts::chunkAheadHandsOnlyTheSameRequest()
{
    // take hands a reply only to the same target. A take for any other target discards what was
    // made.
    ChunkAhead ahead;
    QVERIFY(!ahead.take("a")); // nothing made

    // Another request drops what was made for the one expected.
    ahead.start("a");
    ahead.finish("a", Reply{200, "A"});
    QVERIFY(!ahead.take("b"));
    QVERIFY(!ahead.take("a"));

    // A failed making keeps nothing; the request is then answered as usual.
    ahead.start("a");
    ahead.finish("a", Reply{503, {}});
    // A 503 result is not kept, so take finds nothing.
    QVERIFY(!ahead.take("a"));

    // The request that comes while its reply is being made waits for it, once.
    ahead.start("a");
    // finish comes after take has started to wait, as when a request arrives while its reply is
    // still being made.
    std::thread maker([&ahead] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ahead.finish("a", Reply{200, "A2"});
    });
    // take blocks until finish for "a" is called, then returns that reply.
    const std::optional<Reply> taken = ahead.take("a");
    maker.join();
    QVERIFY(taken);
    QCOMPARE(QString::fromStdString(taken->body), QStringLiteral("A2"));
    // A reply is handed out once; a second take finds nothing.
    QVERIFY(!ahead.take("a"));
}

// Runs the test slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestServiceParts)
#include "tst_service_parts.moc"
