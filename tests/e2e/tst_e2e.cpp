/*
 * Runs the client end to end against a real service process. initTestCase seeds a demo database,
 * which is an SQLite file, or PostgreSQL when PLIVORA_TEST_BACKEND asks for it. It reads the
 * expected records straight from the tables, starts the service on a port it picks itself, and
 * writes a config.ini that points the client at that port. The test slots share the client's
 * global windows and depend on running in declaration order: login, then for each list a load to
 * its end, an export compared cell by cell and byte by byte, a reload at full pace, a reload in
 * one large chunk, and finally the evaluation views. Every message box is captured through the
 * message presenter, and cleanup fails the step that produced one.
 */
#include "platform/AnsiCodePage.h"
#include "output/CsvExport.h"
#include "platform/ErrorBox.h"
#include "app/Startup.h"
#include "dataview/widgets/TLabeledEdit.h"
#include "dataview/widgets/TStringGrid.h"
#include "app/UPlivora.h"
#include "contract/ListContract.h"
#include "dataview/EvaluationPage.h"
#include "dataview/UPlivoraDaten.h"
#include "evaluation/Evaluation.h"
#include "support/PgTestDatabase.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <utility>

namespace {

using Records = QList<QStringList>;

// initTestCase checks that the seeding tool prints this customer and password, so the fixed login
// below matches the seeded account.
const QString customer = QStringLiteral("1001");
const QString password = QStringLiteral("Waesche2026");

// Sizes that are no multiple of the ten-row chunk, so every list ends in a
// partial chunk followed by the end row.
const int wearerCount = 23;
// At ten rows per chunk, 23, 37 and 45 records arrive as 2, 3 and 4 full chunks followed by 3, 7
// and 5 rows.
const int itemCount = 37;
const int washCount = 45;

// Expected cells straight from the tables, in key order, shaped like the
// sheet's columns: dates as dd.MM.yyyy, empty where the column is NULL.
const char *const sheetSql[3] = {
    "SELECT traeger_nr, name, vorname, zimmernummer, liefer_adr_id, wohnbereich"
    " FROM wearer WHERE customer = ?1 ORDER BY traeger_nr",

    "SELECT i.waesche_id, i.traeger_nr, w.name, w.vorname, i.art_nr, i.artikel, i.ort, i.anz_eingang,"
    " i.angelegt, i.eingang, w.liefer_adr_id, i.ausgang, i.letzte_charge, i.groesse, i.max_wasch"
    " FROM item i JOIN wearer w ON w.customer = i.customer AND w.traeger_nr = i.traeger_nr"
    " WHERE i.customer = ?1 ORDER BY i.waesche_id",

    // The wash id only pages the list; the sheet starts at the item.
    "SELECT p.waesche_id, i.traeger_nr, w.name, w.vorname, i.art_nr, i.artikel, i.ort, p.anz_eingang,"
    " i.angelegt, p.eingang, w.liefer_adr_id, p.ausgang, p.charge, i.groesse, i.max_wasch"
    " FROM wash_process p"
    " JOIN item i ON i.customer = p.customer AND i.waesche_id = p.waesche_id"
    " JOIN wearer w ON w.customer = i.customer AND w.traeger_nr = i.traeger_nr"
    " WHERE p.customer = ?1 ORDER BY p.wash_id",
};

// Each export starts with this record; the column order must match what the matching sheetSql
// query selects.
const QStringList headers[3] = {
    {"TraegerNr", "Name", "Vorname", "Zimmernummer", "LieferAdrID", "Wohnbereich"},
    {"WaescheID", "TraegerNr", "Name", "Vorname", "ArtNr", "Artikel", "Ort", "AnzEingang", "Angelegt", "Eingang",
     "LieferAdrID", "Ausgang", "LetzteCharge", "Groesse", "MaxWasch"},
    {"WaescheID", "TraegerNr", "Name", "Vorname", "ArtNr", "Artikel", "Ort", "AnzEingang", "Angelegt", "Eingang",
     "LieferAdrID", "Ausgang", "Charge", "Groesse", "MaxWasch"},
};

// Relative names, so the exports land in the current directory, which initTestCase sets to the
// temporary directory.
const QString csvFiles[3] = {QStringLiteral("Bewohner.csv"), QStringLiteral("Wäsche.csv"),
                             QStringLiteral("Waschevorgänge.csv")};

// Deleters for unique_ptr, so every early return in readSheetRecords still closes the connection
// and finalizes the statement.
struct SqliteCloser
{
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct StatementFinalizer
{
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};

// Reads one sheet's records from the database; the error text when that fails.
std::optional<QString> readSheetRecords(const QString &dbPath, int sheet, Records &out)
{
    sqlite3 *raw = nullptr;
    const int openResult = sqlite3_open_v2(dbPath.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // The handle is wrapped even when opening fails, because SQLite may hand out a connection that
    // still has to be closed; the error text is read from raw before that happens.
    std::unique_ptr<sqlite3, SqliteCloser> db(raw);
    if (openResult != SQLITE_OK)
        return QStringLiteral("open: %1").arg(QString::fromUtf8(sqlite3_errmsg(raw)));
    sqlite3_stmt *rawStatement = nullptr;
    // On failure rawStatement stays null, so it is only wrapped once preparing has succeeded.
    if (sqlite3_prepare_v2(db.get(), sheetSql[sheet], -1, &rawStatement, nullptr) != SQLITE_OK)
        return QStringLiteral("prepare: %1").arg(QString::fromUtf8(sqlite3_errmsg(db.get())));
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(rawStatement);
    const std::span<const contract::Column> columns = contract::lists[sheet]->columns;
    // The date flag is looked up by column index, so the query and the contract's column list must
    // agree in width.
    if (sqlite3_column_count(statement.get()) != int(columns.size()))
        return QStringLiteral("the query selects %1 columns, the sheet has %2")
            .arg(sqlite3_column_count(statement.get()))
            .arg(columns.size());
    const QByteArray number = customer.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the buffer only has to live through this
    // call.
    sqlite3_bind_text(statement.get(), 1, number.constData(), int(number.size()), SQLITE_TRANSIENT);
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        QStringList cells;
        for (int c = 0; c < sqlite3_column_count(statement.get()); ++c) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), c));
            // A NULL column yields a null pointer and becomes an empty cell, which is how the
            // sheet shows NULL.
            QString cell = text ? QString::fromUtf8(text, sqlite3_column_bytes(statement.get(), c)) : QString();
            // Stored dates are yyyy-MM-dd and are rewritten to the sheet's dd.MM.yyyy; an empty
            // date cell is left as it is.
            if (columns[std::size_t(c)].date && !cell.isEmpty()) {
                const QDate day = QDate::fromString(cell, Qt::ISODate);
                if (!day.isValid())
                    return QStringLiteral("stored date \"%1\" is no ISO date").arg(cell);
                cell = day.toString(QStringLiteral("dd.MM.yyyy"));
            }
            cells << cell;
        }
        out << cells;
    }
    // The loop stops at the first code that is not a row; anything other than DONE is an error,
    // even though rows read so far stay in out.
    if (step != SQLITE_DONE)
        return QStringLiteral("step: %1").arg(QString::fromUtf8(sqlite3_errmsg(db.get())));
    return std::nullopt;
}

// The same on PostgreSQL, through psql: fields split by US, records by RS.
std::optional<QString> readSheetRecordsPostgres(const QString &uri, int sheet, Records &out)
{
    QString sql = QString::fromLatin1(sheetSql[sheet]);
    // psql -c takes no bound parameters, so the customer number goes in as a quoted literal; this
    // is enough here because the number holds only digits.
    sql.replace(QStringLiteral("?1"), QStringLiteral("'%1'").arg(customer));
    QProcess psql;
    // -X skips the startup file, -A and -t give bare unaligned rows without header or footer, and
    // -F and -R set the separators to the US and RS control characters, so commas, pipes or line
    // breaks inside a cell cannot split it.
    psql.start(QStringLiteral("psql"), {uri, QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                        QStringLiteral("-t"), QStringLiteral("-F"), QStringLiteral("\x1f"),
                                        QStringLiteral("-R"), QStringLiteral("\x1e"), QStringLiteral("-c"), sql});
    // A timeout, a failed start or a non-zero exit all report whatever psql wrote to stderr.
    if (!psql.waitForFinished(60000) || psql.exitCode() != 0)
        return QStringLiteral("psql: ") + QString::fromUtf8(psql.readAllStandardError());
    QString text = QString::fromUtf8(psql.readAllStandardOutput());
    // Trailing newlines are stripped so that they do not end up in the last cell of the last
    // record.
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    const std::span<const contract::Column> columns = contract::lists[sheet]->columns;
    // SkipEmptyParts means an empty result gives no records, and a trailing record separator adds
    // no empty record.
    for (const QString &record : text.split(QChar(0x1e), Qt::SkipEmptyParts)) {
        QStringList cells = record.split(QChar(0x1f));
        // A cell that itself holds a US character would show up here as an extra column.
        if (cells.size() != qsizetype(columns.size()))
            return QStringLiteral("psql gave %1 columns, the sheet has %2").arg(cells.size()).arg(columns.size());
        for (qsizetype c = 0; c < cells.size(); ++c) {
            if (columns[std::size_t(c)].date && !cells[c].isEmpty()) {
                const QDate day = QDate::fromString(cells[c], Qt::ISODate);
                if (!day.isValid())
                    return QStringLiteral("stored date \"%1\" is no ISO date").arg(cells[c]);
                cells[c] = day.toString(QStringLiteral("dd.MM.yyyy"));
            }
        }
        out << cells;
    }
    return std::nullopt;
}

// A reader written apart from the exporter: ";" between cells, CR LF after
// each record, a quoted cell may hold ";", CR, LF and doubled quotes. Every
// record must end with CR LF; anything else is reported as malformed.
std::optional<QString> parseCsv(const QString &text, Records &out)
{
    // record gathers the cells of the current line, and cell gathers the text of the current cell.
    QStringList record;
    QString cell;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i] == u'"') {
            // A quote opens a quoted cell only at the start of the cell.
            if (!cell.isEmpty())
                return QStringLiteral("quote inside an unquoted cell at %1").arg(i);
            ++i;
            for (;;) {
                if (i >= n)
                    return QStringLiteral("unterminated quoted cell");
                if (text[i] == u'"') {
                    // A doubled quote stands for one quote, so "a""b" becomes the cell a"b.
                    if (i + 1 < n && text[i + 1] == u'"') {
                        cell += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += text[i++];
            }
            // After the closing quote only a separator or CR may follow; at the end of the text
            // the check at the bottom reports the unfinished record.
            if (i < n && text[i] != u';' && text[i] != u'\r')
                return QStringLiteral("text after a closing quote at %1").arg(i);
            // The separator or CR is left for the branches below on the next pass.
            continue;
        }
        if (text[i] == u';') {
            record << cell;
            cell.clear();
            ++i;
        } else if (text[i] == u'\r') {
            // CR must be followed by LF; "a;b\r\n" yields the record [a, b], and an empty line
            // yields one record with a single empty cell.
            if (i + 1 >= n || text[i + 1] != u'\n')
                return QStringLiteral("CR without LF at %1").arg(i);
            record << cell;
            cell.clear();
            out << record;
            record.clear();
            i += 2;
        } else if (text[i] == u'\n') {
            return QStringLiteral("bare LF outside quotes at %1").arg(i);
        } else {
            cell += text[i++];
        }
    }
    // Text that does not end in CR LF leaves a cell or record pending; empty text gives zero
    // records and no error.
    if (!record.isEmpty() || !cell.isEmpty())
        return QStringLiteral("last record not ended by CR LF");
    return std::nullopt;
}

// Formats the captured boxes as "[title] text" joined by "; " for failure messages.
QString describe(const QList<platform::ShownMessage> &messages)
{
    QStringList texts;
    for (const auto &m : messages)
        texts << QStringLiteral("[%1] %2").arg(m.title, m.text);
    return texts.join(QStringLiteral("; "));
}

} // namespace

// The real client logs in at the real service, loads all three lists through
// its timer and exports them; the files must hold exactly what the database holds.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void loginOpensTheDataWindow();
    void listLoadsToItsEnd_data();
    void listLoadsToItsEnd();
    void exportHoldsTheDatabaseRecords_data();
    void exportHoldsTheDatabaseRecords();
    void fullPaceLoadExportsTheSame_data();
    void fullPaceLoadExportsTheSame();
    void largeChunkLoadExportsTheSame_data();
    void largeChunkLoadExportsTheSame();
    void evaluationsHoldWhatTheDatabaseHolds();

private:
    void sheetColumns();
    TStringGrid *gridOf(int sheet) const;

    // Holds the SQLite file, config.ini and the exports, and is the working directory of both the
    // service and the client.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
    // Either the SQLite file path or, for PostgreSQL, the database URI; both are passed to the
    // service as --db.
    QString m_dbPath;
    // Engaged only for the PostgreSQL backend.
    std::optional<PgTestDatabase> m_pg;
    std::unique_ptr<QProcess> m_service;
    // Records per sheet in the order of headers and csvFiles, read once before the client starts
    // and shared by every test.
    Records m_expected[3];
    // Filled by the presenter set in initTestCase; emptied by cleanup after each test function.
    QList<platform::ShownMessage> m_messages;
    platform::MessagePresenter m_previousPresenter;
    // Lets cleanupTestCase skip destroying the objects when initTestCase failed before creating
    // them.
    bool m_objectsCreated = false;
};

void TestEndToEnd::initTestCase()
{
    m_previousDir = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_dbPath = m_dir->filePath(QStringLiteral("laundry.db"));
    // Run once per backend: PLIVORA_TEST_BACKEND=postgresql serves a PostgreSQL test database.
    const bool postgres = qgetenv("PLIVORA_TEST_BACKEND") == "postgresql";
    if (postgres) {
        m_pg.emplace(QStringLiteral("tst_e2e"));
        QVERIFY2(m_pg->isValid(), qPrintable(m_pg->error()));
        m_dbPath = m_pg->uri();
    }

    QProcess demo;
    demo.setProcessChannelMode(QProcess::MergedChannels);
    // QStringLiteral needs a string literal, so PLIVORA_SERVICE_EXE must expand to one;
    // --init-demo seeds one customer with the given counts.
    demo.start(QStringLiteral(PLIVORA_SERVICE_EXE),
               {QStringLiteral("--init-demo"), QStringLiteral("--db"), m_dbPath, QStringLiteral("--customers"),
                QStringLiteral("1"), QStringLiteral("--wearers"), QString::number(wearerCount),
                QStringLiteral("--items"), QString::number(itemCount), QStringLiteral("--washes"),
                QString::number(washCount)});
    QVERIFY2(demo.waitForFinished(60000), qPrintable(demo.errorString()));
    const QByteArray demoOutput = demo.readAll();
    // On failure the merged output is shown as the message.
    QVERIFY2(demo.exitStatus() == QProcess::NormalExit && demo.exitCode() == 0, demoOutput.constData());
    QVERIFY2(demoOutput.contains("customer 1001 password Waesche2026"), demoOutput.constData());

    // The expected records come from the same backend the service was seeded into.
    for (int sheet = 0; sheet < 3; ++sheet) {
        const auto error = postgres ? readSheetRecordsPostgres(m_dbPath, sheet, m_expected[sheet])
                                    : readSheetRecords(m_dbPath, sheet, m_expected[sheet]);
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
    }
    // Confirms that the seed honoured the requested counts, which the chunk arithmetic in the
    // tests relies on.
    QCOMPARE(m_expected[0].size(), wearerCount);
    QCOMPARE(m_expected[1].size(), itemCount);
    QCOMPARE(m_expected[2].size(), washCount);

    m_service = std::make_unique<QProcess>();
    // stderr is passed through to the test's stderr, while stdout stays readable for the listening
    // line and, later, the access log.
    m_service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_service->setWorkingDirectory(m_dir->path());
    // Port 0 lets the service choose its port; the real port is taken from the first line it
    // prints.
    m_service->start(QStringLiteral(PLIVORA_SERVICE_EXE),
                     {QStringLiteral("--db"), m_dbPath, QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY2(m_service->waitForStarted(30000), qPrintable(m_service->errorString()));
    // The first start also makes the certificate, which can take a moment.
    while (!m_service->canReadLine()) {
        if (!m_service->waitForReadyRead(60000))
            QFAIL("the service printed no \"listening on\" line");
    }
    const QByteArray line = m_service->readLine();
    const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\\s*$"));
    const auto match = listening.match(QString::fromUtf8(line));
    QVERIFY2(match.hasMatch(), line.constData());
    const QByteArray port = match.captured(1).toLatin1();
    QVERIFY(port.toInt() > 0);

    // config.ini is written into the directory made current here, with CR LF line ends.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QFile config(QStringLiteral("config.ini"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Global]\r\nIPWebServer=127.0.0.1\r\nPortWebServer=" + port + "\r\n");
    config.close();

    // The presenter is replaced before the objects are created, so boxes shown during creation are
    // captured too; the old one is kept for restoring.
    m_previousPresenter = platform::setMessagePresenter([this](const platform::ShownMessage &m) { m_messages << m; });
    createPlivoraObjects();
    m_objectsCreated = true;
}

void TestEndToEnd::cleanup()
{
    // Any box the user would have had to dismiss is a failure of that step,
    // reported once.
    const auto shown = std::exchange(m_messages, {});
    QVERIFY2(shown.isEmpty(), qPrintable(describe(shown)));
}

void TestEndToEnd::cleanupTestCase()
{
    if (m_objectsCreated) {
        destroyPlivoraObjects();
        platform::setMessagePresenter(m_previousPresenter);
    }
    // The service must end normally with exit code 0 after terminate, otherwise the whole run
    // fails here.
    if (m_service && m_service->state() != QProcess::NotRunning) {
        m_service->terminate();
        QVERIFY(m_service->waitForFinished(30000));
        QCOMPARE(m_service->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_service->exitCode(), 0);
    }
    // Restored last, after the client objects are destroyed and the service has stopped.
    QDir::setCurrent(m_previousDir);
}

TStringGrid *TestEndToEnd::gridOf(int sheet) const
{
    // Indexed by sheet number, in the same order as headers and csvFiles.
    TStringGrid *const grids[3] = {FPlivoraDaten->StringGridBewohner, FPlivoraDaten->StringGridWaesche,
                                   FPlivoraDaten->StringGridWaschVG};
    return grids[sheet];
}

void TestEndToEnd::loginOpensTheDataWindow()
{
    FPlivora->show();
    QVERIFY(QTest::qWaitForWindowExposed(FPlivora));
    QTest::keyClicks(FPlivora->KDNummer, customer);
    QTest::keyClicks(FPlivora->PW, password);
    QTest::mouseClick(FPlivora->BitBtnLogin, Qt::LeftButton);
    // The wait ends when the login window hides or its button is enabled again; the checks below
    // tell success from a rejected login.
    QVERIFY(QTest::qWaitFor([] { return !FPlivora->isVisible() || FPlivora->BitBtnLogin->isEnabled(); }, 60000));

    QVERIFY(FPlivoraDaten->isVisible());
    QVERIFY(!FPlivora->isVisible());
    QCOMPARE(FPlivoraDaten->loadInterval(), 500); // config.ini has no LadeIntervall
    // The first sheet is current after login, so the wearer list is the first to load.
    QCOMPARE(FPlivoraDaten->PageControlData->currentIndex(), 0);
    QVERIFY(FPlivoraDaten->Timer1->isActive());
}

// Shared data rows; the sheet index selects from headers, csvFiles, m_expected and every per-sheet
// widget array.
void TestEndToEnd::sheetColumns()
{
    QTest::addColumn<int>("sheet");
    QTest::newRow("Träger") << 0;
    QTest::newRow("Wäsche") << 1;
    QTest::newRow("Waschvorgänge") << 2;
}

void TestEndToEnd::listLoadsToItsEnd_data()
{
    sheetColumns();
}

void TestEndToEnd::listLoadsToItsEnd()
{
    QFETCH(int, sheet);
    QVERIFY2(FPlivoraDaten && FPlivoraDaten->isVisible(), "not logged in");
    // Pointers into the window, so the wait predicate reads the live flag on each poll.
    bool *const endFlags[3] = {&FPlivoraDaten->NoMoreBew, &FPlivoraDaten->NoMoreWae, &FPlivoraDaten->NoMoreWasch};
    TLabeledEdit *const counters[3] = {FPlivoraDaten->DatenBew, FPlivoraDaten->DatenWae, FPlivoraDaten->DatenWasch};

    FPlivoraDaten->PageControlData->setCurrentIndex(sheet);
    // The wait also ends on a message box, so a failure shows the box text instead of a bare
    // timeout.
    QVERIFY2(QTest::qWaitFor([&] { return *endFlags[sheet] || !m_messages.isEmpty(); }, 60000),
             qPrintable(
                 QStringLiteral("the list did not reach its end; counter reads \"%1\"").arg(counters[sheet]->text())));
    QVERIFY2(m_messages.isEmpty(), qPrintable(describe(m_messages)));
    QVERIFY(!FPlivoraDaten->isPaused(sheet));

    const int n = int(m_expected[sheet].size());
    // For the 23 wearers the counter must read "23 / 23".
    QCOMPARE(counters[sheet]->text(), QStringLiteral("%1 / %1").arg(n));
    // Header row, one row per record, the empty row that takes the next one.
    QCOMPARE(gridOf(sheet)->rowCount(), n + 2);

    // A tick after the end asks for nothing more and adds nothing.
    QTest::qWait(2 * FPlivoraDaten->Timer1->interval());
    QCOMPARE(counters[sheet]->text(), QStringLiteral("%1 / %1").arg(n));
    QCOMPARE(gridOf(sheet)->rowCount(), n + 2);
}

void TestEndToEnd::exportHoldsTheDatabaseRecords_data()
{
    sheetColumns();
}

void TestEndToEnd::exportHoldsTheDatabaseRecords()
{
    QFETCH(int, sheet);
    QVERIFY2(FPlivoraDaten && FPlivoraDaten->isVisible(), "not logged in");
    QPushButton *const buttons[3] = {FPlivoraDaten->BitBtnBewExport, FPlivoraDaten->BitBtnWaeExport,
                                     FPlivoraDaten->BitBtnWaschExport};
    // Removes any earlier file so that a failed export cannot pass on an old one.
    QFile::remove(csvFiles[sheet]);

    FPlivoraDaten->PageControlData->setCurrentIndex(sheet);
    QVERIFY(buttons[sheet]->isVisible());
    QVERIFY(buttons[sheet]->isEnabled());
    QTest::mouseClick(buttons[sheet], Qt::LeftButton);
    QVERIFY2(m_messages.isEmpty(), qPrintable(describe(m_messages)));
    QVERIFY(buttons[sheet]->isEnabled());

    QFile file(csvFiles[sheet]);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(csvFiles[sheet] + QStringLiteral(": ") + file.errorString()));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));

    // The file is decoded as windows-1252; hasError confirms that every byte decoded.
    QStringDecoder decoder("windows-1252");
    QVERIFY(decoder.isValid());
    const QString text = decoder.decode(bytes);
    QVERIFY(!decoder.hasError());
    Records parsed;
    const auto error = parseCsv(text, parsed);
    QVERIFY2(!error, qPrintable(error.value_or(QString())));

    // What the file can hold of each database text: windows-1252 with its best-fit replacements.
    Records expected;
    expected << headers[sheet];
    expected << m_expected[sheet];
    // The trailing all-empty record of header width mirrors the grid's n + 2 rows: header, records
    // and the empty row.
    expected << QStringList(headers[sheet].size(), QString());
    for (QStringList &record : expected)
        for (QString &cell : record)
            cell = platform::fromAnsi(platform::toAnsi(cell));

    QCOMPARE(parsed.size(), expected.size());
    for (qsizetype r = 0; r < expected.size(); ++r)
        QVERIFY2(parsed[r] == expected[r],
                 qPrintable(QStringLiteral("record %1:\n  file:     %2\n  database: %3")
                                .arg(r)
                                .arg(parsed[r].join(QStringLiteral(" | ")), expected[r].join(QStringLiteral(" | ")))));

    // Same records, now byte for byte: quoting, separators and line ends as written.
    QString expectedText;
    // Unlike parseCsv, this uses the exporter's own csvLine, so it checks the CR LF line ends and
    // that no extra bytes were written.
    for (const QStringList &record : expected)
        expectedText += output::csvLine(record) + QStringLiteral("\r\n");
    QCOMPARE(bytes, platform::toAnsi(expectedText));
}

void TestEndToEnd::fullPaceLoadExportsTheSame_data()
{
    sheetColumns();
}

void TestEndToEnd::fullPaceLoadExportsTheSame()
{
    // Each list again with LadeIntervall=0: a new load through "Neu Laden",
    // every chunk asked for as soon as the one before is placed.
    QFETCH(int, sheet);
    QVERIFY2(FPlivoraDaten && FPlivoraDaten->isVisible(), "not logged in");
    QPushButton *const reload[3] = {FPlivoraDaten->BitBtnBewLaden, FPlivoraDaten->BitBtnWaeLaden,
                                    FPlivoraDaten->BitBtnWaschLaden};
    QPushButton *const exports[3] = {FPlivoraDaten->BitBtnBewExport, FPlivoraDaten->BitBtnWaeExport,
                                     FPlivoraDaten->BitBtnWaschExport};
    bool *const endFlags[3] = {&FPlivoraDaten->NoMoreBew, &FPlivoraDaten->NoMoreWae, &FPlivoraDaten->NoMoreWasch};
    TLabeledEdit *const counters[3] = {FPlivoraDaten->DatenBew, FPlivoraDaten->DatenWae, FPlivoraDaten->DatenWasch};

    // Relies on exportHoldsTheDatabaseRecords having written this file earlier in the same run.
    QFile earlier(csvFiles[sheet]);
    QVERIFY2(earlier.open(QIODevice::ReadOnly), "the export at the default pace is missing");
    const QByteArray atDefaultPace = earlier.readAll();
    earlier.close();
    QVERIFY(QFile::remove(csvFiles[sheet]));

    FPlivoraDaten->setLoadInterval(0);
    FPlivoraDaten->PageControlData->setCurrentIndex(sheet);
    QTest::mouseClick(reload[sheet], Qt::LeftButton);
    bool *const reloadFlags[3] = {&FPlivoraDaten->ReloadBewohner, &FPlivoraDaten->ReloadWaesche,
                                  &FPlivoraDaten->ReloadWasch};
    // Clicking sets the reload flag at once; the wait below sees it cleared when the new load
    // starts.
    QVERIFY(*reloadFlags[sheet]);
    QVERIFY(QTest::qWaitFor([&] { return !*reloadFlags[sheet]; }, 10000)); // the new load has begun
    QVERIFY2(QTest::qWaitFor([&] { return *endFlags[sheet] || !m_messages.isEmpty(); }, 60000),
             qPrintable(
                 QStringLiteral("the list did not reach its end; counter reads \"%1\"").arg(counters[sheet]->text())));
    QVERIFY2(m_messages.isEmpty(), qPrintable(describe(m_messages)));
    const int n = int(m_expected[sheet].size());
    QCOMPARE(counters[sheet]->text(), QStringLiteral("%1 / %1").arg(n));
    QCOMPARE(gridOf(sheet)->rowCount(), n + 2);

    QTest::mouseClick(exports[sheet], Qt::LeftButton);
    QVERIFY2(m_messages.isEmpty(), qPrintable(describe(m_messages)));
    QFile file(csvFiles[sheet]);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The export must not depend on the loading pace.
    QCOMPARE(file.readAll(), atDefaultPace);
    // Back to the default of 500 that the login test checked.
    FPlivoraDaten->setLoadInterval(500);
}

void TestEndToEnd::largeChunkLoadExportsTheSame_data()
{
    sheetColumns();
}

void TestEndToEnd::largeChunkLoadExportsTheSame()
{
    // Each list again with ZeilenJeAbruf=1000 (and so gzip): one chunk request
    // for the whole list, and the export byte for byte the ten-row load's.
    QFETCH(int, sheet);
    QVERIFY2(FPlivoraDaten && FPlivoraDaten->isVisible(), "not logged in");
    QPushButton *const reload[3] = {FPlivoraDaten->BitBtnBewLaden, FPlivoraDaten->BitBtnWaeLaden,
                                    FPlivoraDaten->BitBtnWaschLaden};
    QPushButton *const exports[3] = {FPlivoraDaten->BitBtnBewExport, FPlivoraDaten->BitBtnWaeExport,
                                     FPlivoraDaten->BitBtnWaschExport};
    bool *const endFlags[3] = {&FPlivoraDaten->NoMoreBew, &FPlivoraDaten->NoMoreWae, &FPlivoraDaten->NoMoreWasch};
    bool *const reloadFlags[3] = {&FPlivoraDaten->ReloadBewohner, &FPlivoraDaten->ReloadWaesche,
                                  &FPlivoraDaten->ReloadWasch};
    TLabeledEdit *const counters[3] = {FPlivoraDaten->DatenBew, FPlivoraDaten->DatenWae, FPlivoraDaten->DatenWasch};
    // The surrounding spaces make the count match only the path standing alone between spaces in a
    // log line.
    const char *const chunkPaths[3] = {" /BewohnerChunk ", " /WaescheChunk ", " /WaschChunk "};

    // This is the full-pace reload's export, which itself matched the ten-row load's export.
    QFile earlier(csvFiles[sheet]);
    QVERIFY2(earlier.open(QIODevice::ReadOnly), "the export of the ten-row load is missing");
    const QByteArray tenRowExport = earlier.readAll();
    earlier.close();
    QVERIFY(QFile::remove(csvFiles[sheet]));

    // Drains stdout so that the count below covers only this reload's requests.
    m_service->readAllStandardOutput(); // the access log so far
    FPlivora->ZeilenJeAbruf = 1000;
    FPlivoraDaten->setLoadInterval(0);
    FPlivoraDaten->PageControlData->setCurrentIndex(sheet);
    QTest::mouseClick(reload[sheet], Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !*reloadFlags[sheet]; }, 10000));
    QVERIFY2(QTest::qWaitFor([&] { return *endFlags[sheet] || !m_messages.isEmpty(); }, 60000),
             qPrintable(
                 QStringLiteral("the list did not reach its end; counter reads \"%1\"").arg(counters[sheet]->text())));
    // Both settings are restored before any check, so a failing check below cannot leave them
    // changed for later tests.
    FPlivora->ZeilenJeAbruf = 10;
    FPlivoraDaten->setLoadInterval(500);
    QVERIFY2(m_messages.isEmpty(), qPrintable(describe(m_messages)));
    const int n = int(m_expected[sheet].size());
    QCOMPARE(counters[sheet]->text(), QStringLiteral("%1 / %1").arg(n));
    QCOMPARE(gridOf(sheet)->rowCount(), n + 2);

    // The access log has a line per request, once it is written.
    QByteArray log;
    // Waits for the first request line to appear, then another 200 ms so that late lines are
    // counted as well.
    QVERIFY(QTest::qWaitFor(
        [&] {
            log += m_service->readAllStandardOutput();
            return log.count(chunkPaths[sheet]) > 0;
        },
        10000));
    QTest::qWait(200);
    log += m_service->readAllStandardOutput();
    // With integer division, 45 washes give 45 / 1000 + 1 = 1 request.
    QCOMPARE(log.count(chunkPaths[sheet]), n / 1000 + 1);

    QTest::mouseClick(exports[sheet], Qt::LeftButton);
    QVERIFY2(m_messages.isEmpty(), qPrintable(describe(m_messages)));
    QFile file(csvFiles[sheet]);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The large-chunk load must export the same bytes as the ten-row load.
    QCOMPARE(file.readAll(), tenRowExport);
}

void TestEndToEnd::evaluationsHoldWhatTheDatabaseHolds()
{
    // The fourth sheet fetches both lists whole over its own records; its four
    // views must be those computed from the database's records directly.
    QVERIFY2(FPlivoraDaten && FPlivoraDaten->isVisible(), "not logged in");
    dataview::EvaluationPage *page = FPlivoraDaten->TabSheetAuswertungen;
    FPlivoraDaten->PageControlData->setCurrentIndex(3);
    // The spy is created before the click so the computed signal cannot be missed.
    QSignalSpy computed(page, &dataview::EvaluationPage::computed);
    QTest::mouseClick(page->BitBtnAuswBerechnen, Qt::LeftButton);
    QVERIFY2(QTest::qWaitFor([&] { return !computed.isEmpty() || !m_messages.isEmpty(); }, 60000),
             qPrintable(QStringLiteral("no views; counter reads \"%1\"").arg(page->DatenAusw->text())));
    QVERIFY2(m_messages.isEmpty(), qPrintable(describe(m_messages)));
    // With 37 items the counter must read "Wäsche 37 / 37".
    QCOMPARE(page->DatenAusw->text(), QStringLiteral("Wäsche %1 / %1").arg(itemCount));

    // Built from the expected item and wearer records, whose dates are already in dd.MM.yyyy like
    // the sheet's.
    const evaluation::Lists lists = evaluation::readLists(m_expected[1], m_expected[0]);
    QVERIFY(lists.unreadable.isEmpty());
    int rows = 0;
    for (const evaluation::View view : evaluation::views) {
        // The page's own settings are used, so any difference can only come from the records.
        const evaluation::Table expected = evaluation::compute(view, lists, page->settings());
        const evaluation::Table shown = page->shownTable(view);
        QVERIFY2(shown.rows == expected.rows, qPrintable(evaluation::captionOf(view)));
        rows += int(shown.rows.size());
    }
    QVERIFY(rows >= wearerCount); // the stock has a row per wearer at least
}

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
