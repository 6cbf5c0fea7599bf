/*
 * Implements the service's store on one SQLite connection: customers' password hashes, row counts,
 * and keyset-paged chunks of the wearer, item and wash lists. The constructor registers
 * plv_starts, the prefix test the chunk queries filter with, and switches on foreign keys for this
 * connection. Fixed queries in sqlOf are prepared on first use and cached per Slot. runStep caches
 * statements by their DialectSql name instead. ResetOnExit resets and unbinds every cached
 * statement after each use, and writes nest through beginWrite, commitWrite and rollbackWrite as a
 * stack of a transaction and savepoints.
 */
#include "service/SqliteStore.h"

#include "service/DayDate.h"
#include "service/TextFold.h"

#include <sqlite3.h>

namespace service {

namespace {

// A row without a date is kept by every date range: an item not yet received
// or dispatched cannot be said to fall outside it.
#define PLV_DATE_RANGE(column, from, to) \
    " AND (" column " IS NULL OR ((" from " IS NULL OR " column " >= " from ") AND (" to " IS NULL OR " column \
    " <= " to ")))"

// Each chunk query selects the list's reply cells in their order (contract/ListContract.h).
const char *const wearerChunkSql = "SELECT traeger_nr, name, vorname, zimmernummer, liefer_adr_id, wohnbereich"
                                   " FROM wearer"
                                   " WHERE customer = :customer AND traeger_nr > :after"
                                   " AND (:bew_nr IS NULL OR traeger_nr = :bew_nr)"
                                   " AND (:vorname = '' OR plv_starts(vorname, :vorname))"
                                   " AND (:name = '' OR plv_starts(name, :name))"
                                   " AND (:wb = '' OR plv_starts(wohnbereich, :wb))"
                                   " ORDER BY traeger_nr LIMIT :limit";

// Each text filter drops out when its parameter is the empty string, and each number or date
// filter drops out when it is NULL, so one prepared statement serves every combination of filters.
// passAlias picks where the received and dispatched dates and the wash count come from. The
// :anz_wasch test is strict: 5 keeps rows with 6 or more.
#define PLV_ITEM_FILTERS(itemAlias, passAlias) \
    " AND (:waesche_id = '' OR " itemAlias ".waesche_id = :waesche_id)" \
    " AND (:bew_nr IS NULL OR " itemAlias ".traeger_nr = :bew_nr)" \
    " AND (:vorname = '' OR plv_starts(w.vorname, :vorname))" \
    " AND (:name = '' OR plv_starts(w.name, :name))" \
    " AND (:art_nr = '' OR plv_starts(" itemAlias ".art_nr, :art_nr))" \
    " AND (:artikel = '' OR plv_starts(" itemAlias ".artikel, :artikel))" \
    " AND (:groesse = '' OR plv_starts(" itemAlias ".groesse, :groesse))" \
    " AND (:max_wasch IS NULL OR " itemAlias ".max_wasch = :max_wasch)" \
    " AND (:anz_wasch IS NULL OR " passAlias \
    ".anz_eingang > :anz_wasch)" PLV_DATE_RANGE(itemAlias ".angelegt", ":ang_nach", ":ang_vor") \
        PLV_DATE_RANGE(passAlias ".eingang", ":eing_nach", ":eing_vor") \
            PLV_DATE_RANGE(passAlias ".ausgang", ":ausg_nach", ":ausg_vor")

// Keyset paging: only ids after :after, in id order, up to :limit rows, so the next chunk passes
// the last id returned. The LEFT JOIN keeps items with no wearer row, whose name cells are then
// NULL, but a non-empty name filter drops them because plv_starts gives 0 for NULL.
const char *const itemChunkSql =
    "SELECT i.waesche_id, i.traeger_nr, w.name, w.vorname, i.art_nr, i.artikel, i.ort, i.anz_eingang,"
    " i.angelegt, i.eingang, w.liefer_adr_id, i.ausgang, i.letzte_charge, i.groesse, i.max_wasch"
    " FROM item AS i"
    " LEFT JOIN wearer AS w ON w.customer = i.customer AND w.traeger_nr = i.traeger_nr"
    " WHERE i.customer = :customer AND i.waesche_id > :after" PLV_ITEM_FILTERS(
        "i", "i") " AND (:charge = '' OR plv_starts(i.letzte_charge, :charge))"
                  " ORDER BY i.waesche_id LIMIT :limit";

// The wash count and the received and dispatched dates are taken from the wash process, so the
// date filters select individual washes rather than items.
const char *const washChunkSql =
    "SELECT p.wash_id, p.waesche_id, i.traeger_nr, w.name, w.vorname, i.art_nr, i.artikel, i.ort,"
    " p.anz_eingang, i.angelegt, p.eingang, w.liefer_adr_id, p.ausgang, p.charge, i.groesse, i.max_wasch"
    " FROM wash_process AS p"
    " LEFT JOIN item AS i ON i.customer = p.customer AND i.waesche_id = p.waesche_id"
    " LEFT JOIN wearer AS w ON w.customer = i.customer AND w.traeger_nr = i.traeger_nr"
    " WHERE p.customer = :customer AND p.wash_id > :after" PLV_ITEM_FILTERS(
        "i", "p") " AND (:charge = '' OR plv_starts(p.charge, :charge))"
                  " ORDER BY p.wash_id LIMIT :limit";

// Indexed by Slot in statement(), so the texts must stay in the order of the Slot values. The
// upsert replaces the salt, digest and iterations of an existing customer number.
const char *const sqlOf[] = {
    "SELECT salt, digest, iterations FROM customer WHERE number = :customer",
    "INSERT INTO customer (number, salt, digest, iterations) VALUES (:customer, :salt, :digest, :iterations)"
    " ON CONFLICT (number) DO UPDATE SET salt = excluded.salt, digest = excluded.digest,"
    " iterations = excluded.iterations",
    "SELECT count(*) FROM customer",
    "SELECT count(*) FROM wearer WHERE customer = :customer",
    "SELECT count(*) FROM item WHERE customer = :customer",
    "SELECT count(*) FROM wash_process WHERE customer = :customer",
    wearerChunkSql,
    itemChunkSql,
    washChunkSql,
};

// plv_starts(text, foldedPrefix): the case-insensitive prefix test of the text filters.
void startsWithFunction(sqlite3_context *context, int, sqlite3_value **argv)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const auto *prefix = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
    // A NULL argument gives no text pointer, and it counts as no match.
    if (!text || !prefix) {
        sqlite3_result_int(context, 0);
        return;
    }
    // The lengths are read after the texts so that they match the UTF-8 form just produced.
    const std::string_view t(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    const std::string_view p(prefix, static_cast<std::size_t>(sqlite3_value_bytes(argv[1])));
    sqlite3_result_int(context, startsWithFolded(t, p) ? 1 : 0);
}

// Resets the statement however the use ends, so the next caller finds it fresh.
struct ResetOnExit
{
    SqliteStatement &statement;
    ~ResetOnExit() { statement.reset(); }
};

// nullopt binds NULL, which switches off the matching "IS NULL OR" filter.
void bindOptional(SqliteStatement &s, const char *name, const std::optional<std::int64_t> &value)
{
    if (value)
        s.bind(name, *value);
    else
        s.bindNull(name);
}

void bindOptional(SqliteStatement &s, const char *name, const std::optional<std::string> &value)
{
    if (value)
        s.bind(name, std::string_view(*value));
    else
        s.bindNull(name);
}

std::string_view asView(const std::string &s)
{
    return s;
}

} // namespace

SqliteStore::SqliteStore(const std::string &path, SqliteDatabase::Mode mode) : m_db(path, mode)
{
    // Functions are registered per connection, so this must come before any chunk statement is
    // prepared; the statements are prepared lazily, so it does. DETERMINISTIC lets the planner
    // treat equal arguments as giving equal results.
    if (sqlite3_create_function_v2(m_db.handle(), "plv_starts", 2,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, &startsWithFunction,
                                   nullptr, nullptr, nullptr)
        != SQLITE_OK)
        m_db.raise("create function");
    m_db.exec("PRAGMA foreign_keys = ON");
}

int SqliteStore::schemaVersion()
{
    // The descending order puts schema_version before customer. So: no row gives 0, only customer
    // gives 1, and otherwise the stored version is read.
    SqliteStatement table(m_db, "SELECT name FROM sqlite_schema WHERE type = 'table'"
                                " AND name IN ('schema_version', 'customer') ORDER BY name DESC");
    if (!table.step())
        return 0; // empty
    if (table.text(0) != "schema_version")
        return 1; // made before the version was recorded
    SqliteStatement version(m_db, "SELECT version FROM schema_version");
    if (!version.step())
        throw EDatabaseError(QStringLiteral("The database's table schema_version is empty"));
    return static_cast<int>(version.integer(0));
}

void SqliteStore::beginWrite(WriteLock)
{
    // A write transaction from the start, so that a second writer waits (busy timeout)
    // instead of failing on upgrade; inside a caller's transaction a savepoint.
    const bool alone = sqlite3_get_autocommit(m_db.handle()) != 0;
    m_db.exec(alone ? "BEGIN IMMEDIATE" : "SAVEPOINT plv_write");
    // Each level records whether it opened the transaction, so the calls must pair in last-in,
    // first-out order.
    m_writes.push_back(alone);
}

void SqliteStore::commitWrite()
{
    // RELEASE merges the savepoint into the outer transaction; nothing becomes durable until that
    // transaction commits.
    m_db.exec(m_writes.back() ? "COMMIT" : "RELEASE plv_write");
    m_writes.pop_back();
}

void SqliteStore::rollbackWrite() noexcept
{
    const bool alone = m_writes.back();
    m_writes.pop_back();
    // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE removes it. Errors are
    // ignored to keep the function noexcept.
    sqlite3_exec(m_db.handle(), alone ? "ROLLBACK" : "ROLLBACK TO plv_write; RELEASE plv_write", nullptr, nullptr,
                 nullptr);
}

void SqliteStore::execute(const char *sql)
{
    m_db.exec(sql);
}

std::optional<std::int64_t> SqliteStore::runStep(const DialectSql &sql, std::initializer_list<SqlValue> values)
{
    // Keyed by name, so the text first prepared under a name is reused for every later call with
    // that name.
    auto prepared = m_steps.find(sql.name);
    if (prepared == m_steps.end())
        prepared = m_steps.emplace(sql.name, SqliteStatement(m_db, sql.sqlite)).first;
    SqliteStatement &s = prepared->second;
    ResetOnExit reset{s};
    // Values bind to ?1, ?2 and so on, in list order.
    int position = 0;
    for (const SqlValue &value : values) {
        ++position;
        switch (value.type) {
        case SqlValue::Type::Null: s.bindNull(position); break;
        case SqlValue::Type::Integer: s.bind(position, value.integer); break;
        case SqlValue::Type::Text: s.bind(position, value.text); break;
        }
    }
    // A statement that yields no row gives nullopt. Only column 0 of the first row is read, and
    // the reset discards any further rows.
    if (!s.step())
        return std::nullopt;
    return s.integer(0);
}

SqliteStatement &SqliteStore::statement(Slot slot)
{
    // An empty optional marks a slot not yet prepared.
    auto &s = m_statements[slot];
    if (!s)
        s.emplace(m_db, sqlOf[slot]);
    return *s;
}

void SqliteStore::setCustomer(std::string_view number, const PasswordHash &password)
{
    SqliteStatement &s = statement(CustomerUpsert);
    ResetOnExit reset{s};
    s.bind(":customer", number);
    s.bindBlob(":salt", password.salt);
    s.bindBlob(":digest", password.digest);
    s.bind(":iterations", std::int64_t{password.iterations});
    // The upsert returns no row, so the result of step() carries nothing; failures throw.
    s.step();
}

std::optional<PasswordHash> SqliteStore::passwordOf(std::string_view customer)
{
    SqliteStatement &s = statement(CustomerPassword);
    ResetOnExit reset{s};
    s.bind(":customer", customer);
    if (!s.step())
        return std::nullopt;
    PasswordHash hash;
    // The blobs are copied because their views die at the reset on exit.
    hash.salt = std::string(s.blob(0));
    hash.digest = std::string(s.blob(1));
    hash.iterations = static_cast<int>(s.integer(2));
    return hash;
}

std::int64_t SqliteStore::customerCount()
{
    SqliteStatement &s = statement(CustomerCount);
    ResetOnExit reset{s};
    // count(*) always yields exactly one row, so the result of step() is not checked.
    s.step();
    return s.integer(0);
}

std::int64_t SqliteStore::count(ListKind list, std::string_view customer)
{
    // Any list other than wearers or items counts washes.
    const Slot slot = list == ListKind::Wearers ? CountWearers : list == ListKind::Items ? CountItems : CountWashes;
    SqliteStatement &s = statement(slot);
    ResetOnExit reset{s};
    s.bind(":customer", customer);
    s.step();
    return s.integer(0);
}

std::vector<Row> SqliteStore::collect(SqliteStatement &statement, const contract::ListContract &list)
{
    std::vector<Row> rows;
    while (statement.step())
        rows.push_back(listRow(list, [&statement](int column) -> std::optional<std::string_view> {
            if (statement.isNull(column))
                return std::nullopt;
            return statement.text(column);
        }));
    return rows;
}

std::vector<Row> SqliteStore::wearerChunk(std::string_view customer, std::int64_t after, const WearerFilter &filter,
                                          int limit)
{
    SqliteStatement &s = statement(WearerChunk);
    ResetOnExit reset{s};
    s.bind(":customer", customer);
    // Wearer numbers are integers, so the first chunk uses an after value below every number, and
    // each following chunk uses the last number returned.
    s.bind(":after", after);
    bindOptional(s, ":bew_nr", filter.wearerNumber);
    s.bind(":vorname", asView(filter.firstName));
    s.bind(":name", asView(filter.surname));
    s.bind(":wb", asView(filter.livingArea));
    s.bind(":limit", std::int64_t{limit});
    return collect(s, contract::wearers);
}

void SqliteStore::bindItemFilter(SqliteStatement &s, const ItemFilter &f)
{
    s.bind(":waesche_id", asView(f.itemId));
    bindOptional(s, ":bew_nr", f.wearerNumber);
    s.bind(":vorname", asView(f.firstName));
    s.bind(":name", asView(f.surname));
    s.bind(":art_nr", asView(f.articleNumber));
    s.bind(":artikel", asView(f.article));
    s.bind(":charge", asView(f.batch));
    s.bind(":groesse", asView(f.size));
    bindOptional(s, ":max_wasch", f.maxWashes);
    bindOptional(s, ":anz_wasch", f.washesAbove);
    bindOptional(s, ":ang_nach", f.createdFrom);
    bindOptional(s, ":ang_vor", f.createdTo);
    bindOptional(s, ":eing_nach", f.receivedFrom);
    bindOptional(s, ":eing_vor", f.receivedTo);
    bindOptional(s, ":ausg_nach", f.dispatchedFrom);
    bindOptional(s, ":ausg_vor", f.dispatchedTo);
}

template <typename Key>
std::vector<Row> SqliteStore::laundryChunk(Slot slot, std::string_view customer, Key after, const ItemFilter &filter,
                                           int limit, const contract::ListContract &list)
{
    SqliteStatement &s = statement(slot);
    ResetOnExit reset{s};
    s.bind(":customer", customer);
    // Key is std::string_view for items, whose ids compare as text, and std::int64_t for washes.
    s.bind(":after", after);
    bindItemFilter(s, filter);
    s.bind(":limit", std::int64_t{limit});
    return collect(s, list);
}

std::vector<Row> SqliteStore::itemChunk(std::string_view customer, std::string_view after, const ItemFilter &filter,
                                        int limit)
{
    return laundryChunk(ItemChunk, customer, after, filter, limit, contract::items);
}

std::vector<Row> SqliteStore::washChunk(std::string_view customer, std::int64_t after, const ItemFilter &filter,
                                        int limit)
{
    return laundryChunk(WashChunk, customer, after, filter, limit, contract::washes);
}

std::string SqliteStore::chunkQueryPlan(ListKind list)
{
    const char *sql = list == ListKind::Wearers ? wearerChunkSql
                      : list == ListKind::Items ? itemChunkSql
                                                : washChunkSql;
    // A fresh, uncached statement is used each time; the parameters stay unbound, which is enough
    // for planning. Column 3 of EXPLAIN QUERY PLAN is the detail text of each plan step.
    SqliteStatement s(m_db, std::string("EXPLAIN QUERY PLAN ") + sql);
    std::string plan;
    while (s.step()) {
        plan += s.text(3);
        plan += '\n';
    }
    return plan;
}

} // namespace service
