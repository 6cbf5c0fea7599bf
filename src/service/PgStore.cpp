#include "service/PgStore.h"

#include "service/DayDate.h"
#include "service/ServiceLog.h"
#include "service/SqliteStore.h"
#include "service/TextFold.h"

#include <libpq-fe.h>

#include <QString>

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <utility>
#include <memory>

namespace service {

namespace {

// A server that let a connect wait this long and failed is tried again only after
// the pause, so a host that does not answer gives 503 at once instead of making
// every request wait for the time-out. One that refuses at once (stopped,
// starting up) is tried by every request: the first after its return succeeds.
constexpr auto slowConnect = std::chrono::milliseconds(200);
constexpr auto reconnectPause = std::chrono::milliseconds(500);

// Keys of the advisory locks (any numbers, the same in every instance).
constexpr const char *schemaLockSql = "SELECT pg_advisory_xact_lock(7412019)";
constexpr const char *importLockSql = "SELECT pg_advisory_xact_lock(7412020)";

// The columns of each chunk query: the list's reply cells in their order
// (contract/ListContract.h), then the tables and the customer's key range;
// ChunkStatement adds the filters a request gives.
const char *const wearerChunkSelect = "SELECT traeger_nr, name, vorname, zimmernummer, liefer_adr_id, wohnbereich"
                                      " FROM wearer"
                                      " WHERE customer = $1 AND traeger_nr > $2::bigint";

const char *const itemChunkSelect =
    "SELECT i.waesche_id, i.traeger_nr, w.name, w.vorname, i.art_nr, i.artikel, i.ort, i.anz_eingang,"
    " i.angelegt, i.eingang, w.liefer_adr_id, i.ausgang, i.letzte_charge, i.groesse, i.max_wasch"
    " FROM item AS i"
    " LEFT JOIN wearer AS w ON w.customer = i.customer AND w.traeger_nr = i.traeger_nr"
    " WHERE i.customer = $1 AND i.waesche_id > $2::text";

const char *const washChunkSelect =
    "SELECT p.wash_id, p.waesche_id, i.traeger_nr, w.name, w.vorname, i.art_nr, i.artikel, i.ort,"
    " p.anz_eingang, i.angelegt, p.eingang, w.liefer_adr_id, p.ausgang, p.charge, i.groesse, i.max_wasch"
    " FROM wash_process AS p"
    " LEFT JOIN item AS i ON i.customer = p.customer AND i.waesche_id = p.waesche_id"
    " LEFT JOIN wearer AS w ON w.customer = i.customer AND w.traeger_nr = i.traeger_nr"
    " WHERE p.customer = $1 AND p.wash_id > $2::bigint";

// Chunk statements a connection keeps prepared at most: the shapes in use are
// few, but a client could send every one of the 2^16 combinations of filters.
constexpr std::size_t maxChunkStatements = 256;

const char *const customerPasswordSql = "SELECT salt, digest, iterations::text FROM customer WHERE number = $1";
const char *const customerUpsertSql =
    "INSERT INTO customer (number, salt, digest, iterations) VALUES ($1, $2, $3, $4::integer)"
    " ON CONFLICT (number) DO UPDATE SET salt = excluded.salt, digest = excluded.digest,"
    " iterations = excluded.iterations";

// plv_fold() as a translate() table made from foldCase() itself, so both
// backends fold the same letters the same way.
std::string foldFunctionSql()
{
    std::string from, to;
    auto add = [&](char32_t c) {
        char buffer[4];
        int n;
        if (c < 0x80) {
            buffer[0] = static_cast<char>(c);
            n = 1;
        } else if (c < 0x800) {
            buffer[0] = static_cast<char>(0xC0 | (c >> 6));
            buffer[1] = static_cast<char>(0x80 | (c & 0x3F));
            n = 2;
        } else {
            buffer[0] = static_cast<char>(0xE0 | (c >> 12));
            buffer[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buffer[2] = static_cast<char>(0x80 | (c & 0x3F));
            n = 3;
        }
        const std::string letter(buffer, n);
        const std::string folded = foldCase(letter);
        if (folded != letter) {
            from += letter;
            to += folded;
        }
    };
    for (char32_t c = 0x41; c <= 0x24F; ++c)
        add(c);
    add(0x1E9E);
    return "CREATE OR REPLACE FUNCTION plv_fold(text) RETURNS text LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE"
           " AS $fold$ SELECT translate($1, '"
           + from + "', '" + to + "') $fold$";
}

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// PostgreSQL texts cannot hold the byte 0, which a request may still carry.
bool hasNul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

// What the server says outside a reply (why it closes a connection) goes to the service's log.
void logNotice(void *, const char *message)
{
    std::string_view text(message);
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    logLine("PostgreSQL: " + std::string(text));
}

} // namespace

// Parameter values in libpq's text form (bytea ones binary), NULL as nullptr.
class PgStore::Params
{
public:
    Params &text(std::string_view value)
    {
        m_values.emplace_back(value);
        m_null.push_back(false);
        m_binary.push_back(0);
        return *this;
    }
    Params &bytes(std::string_view value)
    {
        text(value);
        m_binary.back() = 1;
        return *this;
    }
    Params &number(std::int64_t value) { return text(std::string_view(std::to_string(value))); }
    Params &null()
    {
        m_values.emplace_back();
        m_null.push_back(true);
        m_binary.push_back(0);
        return *this;
    }
    Params &number(const std::optional<std::int64_t> &value) { return value ? number(*value) : null(); }
    Params &date(const std::optional<std::string> &value) { return value ? text(std::string_view(*value)) : null(); }

    int size() const { return static_cast<int>(m_values.size()); }
    std::vector<const char *> values() const
    {
        std::vector<const char *> v;
        for (std::size_t i = 0; i < m_values.size(); ++i)
            v.push_back(m_null[i] ? nullptr : m_values[i].data());
        return v;
    }
    std::vector<int> lengths() const
    {
        std::vector<int> v;
        for (const std::string &s : m_values)
            v.push_back(static_cast<int>(s.size()));
        return v;
    }
    const std::vector<int> &formats() const { return m_binary; }

private:
    std::vector<std::string> m_values;
    std::vector<bool> m_null;
    std::vector<int> m_binary;
};

class PgStore::Result
{
public:
    explicit Result(PGresult *r) : m_r(r) { }
    PGresult *get() const { return m_r.get(); }
    int rows() const { return PQntuples(m_r.get()); }
    bool isNull(int row, int column) const { return PQgetisnull(m_r.get(), row, column); }
    std::string_view value(int row, int column) const
    {
        return {PQgetvalue(m_r.get(), row, column), static_cast<std::size_t>(PQgetlength(m_r.get(), row, column))};
    }

private:
    struct Clear
    {
        void operator()(PGresult *r) const { PQclear(r); }
    };
    std::unique_ptr<PGresult, Clear> m_r;
};

// A chunk query with the conditions of the filters a request gives and no
// others, so that each shape of request has one generic plan, made once per
// connection: the range of the list's key in its index, in key order, without a
// sort. The name tells the shape: the list, then one bit per filter given.
class PgStore::ChunkStatement
{
public:
    ChunkStatement(const char *list, const char *select) : m_name(list), m_sql(select) { }

    // The customer and the paging key, $1 and $2 of every select.
    Params &params() { return m_params; }
    const Params &params() const { return m_params; }
    const std::string &name() const { return m_name; }
    const std::string &sql() const { return m_sql; }

    void number(std::string_view column, const std::optional<std::int64_t> &value, std::string_view op = " = ")
    {
        if (given(value.has_value())) {
            m_params.number(*value);
            condition(column, op, "::bigint");
        }
    }
    void exact(std::string_view column, const std::string &value)
    {
        if (given(!value.empty())) {
            m_params.text(value);
            condition(column, " = ", "::text");
        }
    }
    // `folded` is foldCase() of the prefix.
    void prefix(std::string_view column, const std::string &folded)
    {
        if (given(!folded.empty())) {
            m_params.text(folded);
            m_sql.append(" AND starts_with(plv_fold(").append(column).append("), ");
            parameter("::text");
            m_sql += ')';
        }
    }
    // A row without a date is kept by every date range, as in the SQLite store.
    void dateRange(std::string_view column, const std::optional<std::string> &from,
                   const std::optional<std::string> &to)
    {
        const bool low = given(from.has_value());
        const bool high = given(to.has_value());
        if (!low && !high)
            return;
        m_sql.append(" AND (").append(column).append(" IS NULL OR (");
        if (low) {
            m_params.text(*from);
            m_sql.append(column).append(" >= ");
            parameter("::date");
        }
        if (low && high)
            m_sql += " AND ";
        if (high) {
            m_params.text(*to);
            m_sql.append(column).append(" <= ");
            parameter("::date");
        }
        m_sql += "))";
    }
    void itemFilters(const ItemFilter &f, std::string_view pass, std::string_view batch)
    {
        exact("i.waesche_id", f.itemId);
        number("i.traeger_nr", f.wearerNumber);
        prefix("w.vorname", f.firstName);
        prefix("w.name", f.surname);
        prefix("i.art_nr", f.articleNumber);
        prefix("i.artikel", f.article);
        prefix(batch, f.batch);
        prefix("i.groesse", f.size);
        number("i.max_wasch", f.maxWashes);
        number(std::string(pass) + ".anz_eingang", f.washesAbove, " > ");
        dateRange("i.angelegt", f.createdFrom, f.createdTo);
        dateRange(std::string(pass) + ".eingang", f.receivedFrom, f.receivedTo);
        dateRange(std::string(pass) + ".ausgang", f.dispatchedFrom, f.dispatchedTo);
    }
    void end(std::string_view key, int limit)
    {
        m_params.number(std::int64_t{limit});
        m_sql.append(" ORDER BY ").append(key).append(" LIMIT ");
        parameter("::bigint");
        m_name.append("_").append(std::to_string(m_given));
    }

private:
    bool given(bool isGiven)
    {
        if (isGiven)
            m_given |= std::uint32_t{1} << m_filter;
        ++m_filter;
        return isGiven;
    }
    void condition(std::string_view column, std::string_view op, const char *cast)
    {
        m_sql.append(" AND ").append(column).append(op);
        parameter(cast);
    }
    // The parameter added last.
    void parameter(const char *cast) { m_sql.append("$").append(std::to_string(m_params.size())).append(cast); }

    std::string m_name;
    std::string m_sql;
    Params m_params;
    std::uint32_t m_given = 0;
    int m_filter = 0;
};

PgStore::ChunkStatement PgStore::wearerStatement(std::string_view customer, std::int64_t after, const WearerFilter &f,
                                                 int limit)
{
    ChunkStatement s("chunk_wearer", wearerChunkSelect);
    s.params().text(customer).number(after);
    s.number("traeger_nr", f.wearerNumber);
    s.prefix("vorname", f.firstName);
    s.prefix("name", f.surname);
    s.prefix("wohnbereich", f.livingArea);
    s.end("traeger_nr", limit);
    return s;
}

// `after` is the item's identifier or the wash process's number as text.
PgStore::ChunkStatement PgStore::itemStatement(ListKind list, std::string_view customer, std::string_view after,
                                               const ItemFilter &f, int limit)
{
    const bool items = list == ListKind::Items;
    ChunkStatement s(items ? "chunk_item" : "chunk_wash", items ? itemChunkSelect : washChunkSelect);
    s.params().text(customer).text(after);
    s.itemFilters(f, items ? "i" : "p", items ? "i.letzte_charge" : "p.charge");
    s.end(items ? "i.waesche_id" : "p.wash_id", limit);
    return s;
}

// A read whose connection turned out dead before any result came runs once more,
// on a fresh connection: the server restarted or ended the connection. Writes
// never run again, nor does a read inside a transaction or alongside the
// password lookup (the read around it runs again as a whole).
template <typename Read>
auto PgStore::retryRead(Read read) -> decltype(read())
{
    if (m_lookup || m_inWrite)
        return read();
    m_connectionLost = false;
    try {
        return read();
    } catch (const EStoreUnavailable &) {
        if (!std::exchange(m_connectionLost, false))
            throw;
    }
    return read();
}

PgStore::PgStore(std::string uri) : m_uri(std::move(uri))
{
    connect();
    if (!m_conn)
        throw EDatabaseError(QStringLiteral("Cannot connect to the PostgreSQL database %1")
                                 .arg(QString::fromStdString(displayName(m_uri))));
}

PgStore::~PgStore()
{
    dropConnection();
}

void PgStore::connect()
{
    // The URI's own settings win over these defaults; the encoding is ours to choose.
    const char *keywords[] = {"connect_timeout", "application_name", "dbname", "client_encoding", nullptr};
    const char *values[] = {"5", "plivora-service", m_uri.c_str(), "UTF8", nullptr};
    const auto started = std::chrono::steady_clock::now();
    PGconn *conn = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(conn) != CONNECTION_OK) {
        const QString message = qs(PQerrorMessage(conn)).trimmed();
        PQfinish(conn);
        const auto now = std::chrono::steady_clock::now();
        if (now - started >= slowConnect)
            m_nextAttempt = now + reconnectPause;
        throw EStoreUnavailable(QStringLiteral("Cannot connect to the PostgreSQL database %1: %2")
                                    .arg(QString::fromStdString(displayName(m_uri)), message));
    }
    const char *encoding = PQparameterStatus(conn, "server_encoding");
    if (!encoding || std::string_view(encoding) != "UTF8") {
        PQfinish(conn);
        throw EDatabaseError(QStringLiteral("The PostgreSQL database %1 must use the encoding UTF8, not %2")
                                 .arg(QString::fromStdString(displayName(m_uri)), qs(encoding ? encoding : "?")));
    }
    // Every statement is planned once, when first run on the connection: a chunk
    // statement holds only the filters given, and planning it again for each
    // request would cost more than running it. Every read of the service walks a
    // key's index in order and joins rows by their keys; a generic plan, which
    // cannot see how few rows a filter keeps, would otherwise often scan and sort
    // all of a customer's rows to send ten of them.
    PGresult *set = PQexec(conn, "SET DateStyle = ISO; SET client_min_messages = warning;"
                                 " SET plan_cache_mode = force_generic_plan; SET enable_seqscan = off;"
                                 " SET enable_bitmapscan = off; SET enable_hashjoin = off;"
                                 " SET enable_mergejoin = off; SET enable_sort = off");
    PQclear(set);
    PQsetNoticeProcessor(conn, &logNotice, nullptr);
    m_conn = conn;
    m_prepared.clear();
    m_chunkUses.clear();
}

void PgStore::dropConnection()
{
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
    m_prepared.clear();
    m_chunkUses.clear();
}

pg_conn *PgStore::connection()
{
    if (m_conn && !m_lookup && PQtransactionStatus(m_conn) == PQTRANS_IDLE)
        readWhileIdle();
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
        return m_conn;
    dropConnection();
    // A new connection would go on outside the transaction, as if the statements before had been written.
    if (m_inWrite)
        throw EStoreUnavailable(QStringLiteral("The connection to the PostgreSQL database %1 was lost during a write")
                                    .arg(QString::fromStdString(displayName(m_uri))));
    if (std::chrono::steady_clock::now() < m_nextAttempt)
        throw EStoreUnavailable(QStringLiteral("The PostgreSQL database %1 is unreachable")
                                    .arg(QString::fromStdString(displayName(m_uri))));
    connect();
    return m_conn;
}

// The server closes an idle connection when it stops or restarts, but the
// connection says CONNECTION_OK until it is read: read what is waiting, so that
// a closed one is found before the next job instead of failing it.
void PgStore::readWhileIdle()
{
    pollfd socket{PQsocket(m_conn), POLLIN, 0};
    if (::poll(&socket, 1, 0) > 0) {
        PQconsumeInput(m_conn);
        while (PGnotify *notify = PQnotifies(m_conn))
            PQfreemem(notify);
    }
}

void PgStore::raise(const char *context, PGresult *result)
{
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const QString message = qs(result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn)).trimmed();
    // Connection failures (class 08) and a server shutting down (57P0x) end this connection.
    const bool gone =
        PQstatus(m_conn) != CONNECTION_OK
        || (state && (std::string_view(state).starts_with("08") || std::string_view(state).starts_with("57P0")));
    if (gone) {
        dropConnection();
        m_connectionLost = true;
        throw EStoreUnavailable(QStringLiteral("PostgreSQL %1: %2").arg(qs(context), message));
    }
    throw EDatabaseError(QStringLiteral("PostgreSQL %1: %2").arg(qs(context), message));
}

void PgStore::prepare(const char *name, const char *sql)
{
    if (m_prepared.contains(name))
        return;
    PGconn *conn = connection();
    const bool chunk = std::string_view(name).starts_with("chunk_");
    if (chunk && m_chunkUses.size() >= maxChunkStatements) {
        // The shape used longest ago makes room.
        const auto oldest = std::min_element(m_chunkUses.begin(), m_chunkUses.end(),
                                             [](const auto &a, const auto &b) { return a.second < b.second; });
        Result dropped(PQexec(conn, ("DEALLOCATE " + oldest->first).c_str()));
        check("deallocate", dropped);
        m_prepared.erase(oldest->first);
        m_chunkUses.erase(oldest);
    }
    Result prepared(PQprepare(conn, name, sql, 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
        raise("prepare", prepared.get());
    m_prepared.insert(name);
    if (chunk)
        m_chunkUses.emplace(name, ++m_uses);
}

void PgStore::check(const char *name, const Result &result)
{
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        raise(name, result.get());
}

// The password lookup sent in pipeline mode, waiting for the request's first
// query to go out with it in one round trip. Pipeline mode is entered and left
// here only, however the request ends.
class PgStore::PasswordLookup
{
public:
    PasswordLookup(PgStore &store, std::string_view customer) : m_store(store)
    {
        m_store.prepare("customer_password", customerPasswordSql);
        PGconn *conn = m_store.connection();
        Params params;
        params.text(customer);
        const auto values = params.values();
        const auto lengths = params.lengths();
        if (PQenterPipelineMode(conn) != 1)
            m_store.raise("pipeline", nullptr);
        if (PQsendQueryPrepared(conn, "customer_password", 1, values.data(), lengths.data(), params.formats().data(), 1)
            != 1) {
            m_store.syncPipeline();
            m_store.raise("customer_password", nullptr);
        }
        m_store.m_lookup = this;
    }

    ~PasswordLookup()
    {
        if (m_store.m_lookup == this) { // the request failed before its first query
            m_store.m_lookup = nullptr;
            if (m_store.m_conn)
                m_store.syncPipeline();
        }
    }

    PasswordLookup(const PasswordLookup &) = delete;
    PasswordLookup &operator=(const PasswordLookup &) = delete;

    // Sends the statement behind the lookup and ends the pipeline. A statement this
    // connection has not prepared cannot join it: the lookup then ends alone first.
    Result runAlongside(const char *name, const char *sql, const Params &params, bool binaryResult)
    {
        if (PQstatus(m_store.m_conn) != CONNECTION_OK) {
            m_store.m_lookup = nullptr; // the pipeline went with the connection
            m_store.dropConnection();
            m_store.raise(name, nullptr);
        }
        if (!m_store.m_prepared.contains(name)) {
            end();
            return m_store.run(name, sql, params, binaryResult);
        }
        const auto values = params.values();
        const auto lengths = params.lengths();
        if (PQsendQueryPrepared(m_store.m_conn, name, params.size(), values.data(), lengths.data(),
                                params.formats().data(), binaryResult ? 1 : 0)
            != 1) {
            m_store.m_lookup = nullptr;
            m_store.syncPipeline();
            m_store.raise(name, nullptr);
        }
        std::vector<Result> results = sync();
        if (results.size() < 2)
            m_store.raise(name, nullptr);
        m_store.check(name, results[1]);
        return std::move(results[1]);
    }

    // The lookup's result; ends the pipeline when no query joined it (a login, a
    // filter that matches nothing).
    Result take()
    {
        if (m_store.m_lookup == this)
            end();
        if (!m_result)
            m_store.raise("customer_password", nullptr);
        if (PQresultStatus(m_result->get()) != PGRES_TUPLES_OK)
            m_store.raise("customer_password", m_result->get());
        return std::move(*m_result);
    }

private:
    std::vector<Result> sync()
    {
        m_store.m_lookup = nullptr;
        std::vector<Result> results = m_store.syncPipeline();
        if (results.empty())
            m_store.raise("customer_password", nullptr);
        m_result.emplace(std::move(results.front()));
        return results;
    }

    void end() { sync(); }

    PgStore &m_store;
    std::optional<Result> m_result;
};

PgStore::Result PgStore::run(const char *name, const char *sql, const Params &params, bool binaryResult)
{
    if (m_lookup)
        return m_lookup->runAlongside(name, sql, params, binaryResult);
    prepare(name, sql);
    const auto values = params.values();
    const auto lengths = params.lengths();
    Result result(PQexecPrepared(connection(), name, params.size(), values.data(), lengths.data(),
                                 params.formats().data(), binaryResult ? 1 : 0));
    check(name, result);
    return result;
}

// Ends the pipeline: every result up to the sync point, in the order sent (fewer when the connection broke).
std::vector<PgStore::Result> PgStore::syncPipeline()
{
    std::vector<Result> results;
    if (PQpipelineSync(m_conn) == 1) {
        int nulls = 0; // one NULL ends each statement's results; two in a row, nothing more is coming
        while (nulls < 2) {
            PGresult *r = PQgetResult(m_conn);
            if (!r) {
                if (PQstatus(m_conn) != CONNECTION_OK)
                    break;
                ++nulls;
                continue;
            }
            nulls = 0;
            if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                break;
            }
            results.emplace_back(r);
        }
    }
    if (PQexitPipelineMode(m_conn) != 1)
        dropConnection(); // still busy: a fresh connection is the only clean state
    return results;
}

std::optional<PasswordHash> PgStore::passwordFrom(const Result &r)
{
    if (r.rows() == 0)
        return std::nullopt;
    PasswordHash hash;
    hash.salt = std::string(r.value(0, 0));
    hash.digest = std::string(r.value(0, 1));
    hash.iterations = std::stoi(std::string(r.value(0, 2)));
    return hash;
}

bool PgStore::checkCredentialsAround(std::string_view customer, std::string_view password,
                                     VerifiedCredentials &verified, const std::function<void()> &read)
{
    if (hasNul(customer))
        return Store::checkCredentialsAround(customer, password, verified, read);
    std::optional<Result> stored;
    retryRead([&] {
        PasswordLookup lookup(*this, customer);
        read();
        stored.emplace(lookup.take());
    });
    return checkAgainst(passwordFrom(*stored), customer, password, verified);
}

void PgStore::exec(const char *sql)
{
    PGconn *conn = connection();
    Result result(PQexec(conn, sql));
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        raise("exec", result.get());
}

void PgStore::rollback()
{
    if (m_conn) {
        while (PGresult *rest = PQgetResult(m_conn))
            PQclear(rest);
        PQclear(PQexec(m_conn, "ROLLBACK"));
    }
}

int PgStore::schemaVersion()
{
    Result tables(PQexec(connection(), "SELECT to_regclass('schema_version') IS NOT NULL,"
                                       " to_regclass('customer') IS NOT NULL"));
    if (PQresultStatus(tables.get()) != PGRES_TUPLES_OK)
        raise("schema version", tables.get());
    if (tables.value(0, 0) != "t")
        return tables.value(0, 1) == "t" ? 1 : 0; // made before the version was recorded, or empty
    Result version(PQexec(m_conn, "SELECT version FROM schema_version"));
    if (PQresultStatus(version.get()) != PGRES_TUPLES_OK)
        raise("schema version", version.get());
    if (version.rows() == 0)
        throw EDatabaseError(QStringLiteral("The database's table schema_version is empty"));
    return std::stoi(std::string(version.value(0, 0)));
}

void PgStore::beginWrite(WriteLock lock)
{
    exec("BEGIN");
    m_inWrite = true;
    try {
        // Instances starting together would race on CREATE ... IF NOT EXISTS, and new
        // wash identifiers follow the customer's highest: each lock lines them up.
        exec(lock == WriteLock::Schema ? schemaLockSql : importLockSql);
    } catch (...) {
        rollbackWrite();
        throw;
    }
}

void PgStore::commitWrite()
{
    exec("COMMIT");
    m_inWrite = false;
}

void PgStore::rollbackWrite() noexcept
{
    rollback();
    m_inWrite = false;
}

void PgStore::execute(const char *sql)
{
    exec(sql);
}

void PgStore::refreshSchemaFunctions()
{
    exec(foldFunctionSql().c_str());
}

std::optional<std::int64_t> PgStore::runStep(const DialectSql &sql, std::initializer_list<SqlValue> values)
{
    Params params;
    for (const SqlValue &value : values) {
        switch (value.type) {
        case SqlValue::Type::Null: params.null(); break;
        case SqlValue::Type::Integer: params.number(value.integer); break;
        case SqlValue::Type::Text: params.text(value.text); break;
        }
    }
    const Result result = run(sql.name, sql.postgresql, params);
    if (result.rows() == 0)
        return std::nullopt;
    return std::stoll(std::string(result.value(0, 0)));
}

void PgStore::setCustomer(std::string_view number, const PasswordHash &password)
{
    if (hasNul(number))
        throw EDatabaseError(QStringLiteral("A customer number cannot contain the byte 0"));
    run("customer_upsert", customerUpsertSql,
        Params().text(number).bytes(password.salt).bytes(password.digest).number(password.iterations));
}

std::optional<PasswordHash> PgStore::passwordOf(std::string_view customer)
{
    if (hasNul(customer))
        return std::nullopt;
    return retryRead(
        [&] { return passwordFrom(run("customer_password", customerPasswordSql, Params().text(customer), true)); });
}

std::int64_t PgStore::customerCount()
{
    return retryRead([&] {
        Result r = run("customer_count", "SELECT count(*) FROM customer", Params());
        return std::stoll(std::string(r.value(0, 0)));
    });
}

std::int64_t PgStore::count(ListKind list, std::string_view customer)
{
    if (hasNul(customer))
        return 0;
    static const char *const names[] = {"count_wearers", "count_items", "count_washes"};
    static const char *const sql[] = {"SELECT count(*) FROM wearer WHERE customer = $1",
                                      "SELECT count(*) FROM item WHERE customer = $1",
                                      "SELECT count(*) FROM wash_process WHERE customer = $1"};
    const int i = static_cast<int>(list);
    return retryRead([&] {
        Result r = run(names[i], sql[i], Params().text(customer));
        return std::stoll(std::string(r.value(0, 0)));
    });
}

// Dates come as ISO texts (DateStyle ISO).
std::vector<Row> PgStore::rows(Result &result, const contract::ListContract &list)
{
    std::vector<Row> out;
    out.reserve(static_cast<std::size_t>(result.rows()));
    for (int r = 0; r < result.rows(); ++r)
        out.push_back(listRow(list, [&result, r](int column) -> std::optional<std::string_view> {
            if (result.isNull(r, column))
                return std::nullopt;
            return result.value(r, column);
        }));
    return out;
}

std::vector<Row> PgStore::wearerChunk(std::string_view customer, std::int64_t after, const WearerFilter &f, int limit)
{
    if (hasNul(customer) || hasNul(f.firstName) || hasNul(f.surname) || hasNul(f.livingArea))
        return {}; // no stored text holds the byte 0
    Result r = runChunk(wearerStatement(customer, after, f, limit));
    return rows(r, contract::wearers);
}

namespace {

bool anyNul(const ItemFilter &f)
{
    return hasNul(f.itemId) || hasNul(f.firstName) || hasNul(f.surname) || hasNul(f.articleNumber) || hasNul(f.article)
           || hasNul(f.batch) || hasNul(f.size);
}

} // namespace

std::vector<Row> PgStore::itemChunk(std::string_view customer, std::string_view after, const ItemFilter &f, int limit)
{
    if (hasNul(customer) || anyNul(f))
        return {};
    // Bytewise, every text without the byte 0 that is greater than "P\0..." is greater than "P" and
    // the other way round, so a key cut at its first 0 finds the same rows.
    after = after.substr(0, after.find('\0'));
    Result r = runChunk(itemStatement(ListKind::Items, customer, after, f, limit));
    return rows(r, contract::items);
}

std::vector<Row> PgStore::washChunk(std::string_view customer, std::int64_t after, const ItemFilter &f, int limit)
{
    if (hasNul(customer) || anyNul(f))
        return {};
    Result r = runChunk(itemStatement(ListKind::Washes, customer, std::to_string(after), f, limit));
    return rows(r, contract::washes);
}

PgStore::Result PgStore::runChunk(const ChunkStatement &statement)
{
    return retryRead([&] {
        if (const auto it = m_chunkUses.find(statement.name()); it != m_chunkUses.end())
            it->second = ++m_uses;
        return run(statement.name().c_str(), statement.sql().c_str(), statement.params());
    });
}

std::string PgStore::chunkQueryPlan(ListKind list)
{
    return list == ListKind::Wearers ? chunkQueryPlan(WearerFilter{}) : chunkQueryPlan(list, ItemFilter{});
}

std::string PgStore::chunkQueryPlan(const WearerFilter &filter)
{
    return planOf(wearerStatement("1001", 0, filter, 10));
}

std::string PgStore::chunkQueryPlan(ListKind list, const ItemFilter &filter)
{
    return planOf(itemStatement(list, "1001", list == ListKind::Items ? "S000000" : "0", filter, 10));
}

// The plan of the prepared statement as the service runs it.
std::string PgStore::planOf(const ChunkStatement &statement)
{
    runChunk(statement); // prepared on this connection
    std::string explain = "EXPLAIN (COSTS OFF) EXECUTE " + statement.name() + "(";
    const auto values = statement.params().values();
    for (std::size_t p = 0; p < values.size(); ++p) {
        if (p)
            explain += ", ";
        if (!values[p]) {
            explain += "NULL";
        } else {
            char *quoted = PQescapeLiteral(m_conn, values[p], std::strlen(values[p]));
            explain += quoted;
            PQfreemem(quoted);
        }
    }
    explain += ")";
    Result r(PQexec(m_conn, explain.c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        raise("explain", r.get());
    std::string plan;
    for (int row = 0; row < r.rows(); ++row)
        plan += std::string(r.value(row, 0)) + "\n";
    return plan;
}

bool PgStore::isEmpty()
{
    Result r = run("is_empty",
                   "SELECT NOT EXISTS (SELECT 1 FROM customer) AND NOT EXISTS (SELECT 1 FROM wearer)"
                   " AND NOT EXISTS (SELECT 1 FROM item) AND NOT EXISTS (SELECT 1 FROM wash_process)",
                   Params());
    return r.value(0, 0) == "t";
}

namespace {

// One value in COPY's text form.
void appendCopyText(std::string &line, std::string_view value)
{
    for (const char c : value) {
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default: line += c;
        }
    }
}

void appendCopyBytes(std::string &line, std::string_view bytes)
{
    static const char hex[] = "0123456789abcdef";
    line += "\\\\x";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        line += hex[b >> 4];
        line += hex[b & 15];
    }
}

} // namespace

void PgStore::copyFrom(SqliteStore &source)
{
    struct Table
    {
        const char *name;
        const char *columns;
        std::vector<bool> binary;
    };
    const Table tables[] = {
        {"customer", "number, salt, digest, iterations", {false, true, true, false}},
        {"wearer", "customer, traeger_nr, name, vorname, zimmernummer, liefer_adr_id, wohnbereich",
         std::vector<bool>(7, false)},
        {"item",
         "customer, waesche_id, traeger_nr, art_nr, artikel, ort, anz_eingang, angelegt, eingang, ausgang,"
         " letzte_charge, groesse, max_wasch",
         std::vector<bool>(13, false)},
        {"wash_process", "customer, wash_id, waesche_id, anz_eingang, eingang, ausgang, charge",
         std::vector<bool>(7, false)},
    };
    PGconn *conn = connection();
    exec("BEGIN");
    m_inWrite = true;
    try {
        for (const Table &table : tables) {
            const std::string columns = table.columns;
            Result started(PQexec(conn, ("COPY " + std::string(table.name) + " (" + columns + ") FROM STDIN").c_str()));
            if (PQresultStatus(started.get()) != PGRES_COPY_IN)
                raise("copy", started.get());
            SqliteStatement select(source.database(), "SELECT " + columns + " FROM " + table.name);
            std::string buffer;
            while (select.step()) {
                for (std::size_t c = 0; c < table.binary.size(); ++c) {
                    if (c)
                        buffer += '\t';
                    const int column = static_cast<int>(c);
                    if (select.isNull(column))
                        buffer += "\\N";
                    else if (table.binary[c])
                        appendCopyBytes(buffer, select.blob(column));
                    else
                        appendCopyText(buffer, select.text(column));
                }
                buffer += '\n';
                if (buffer.size() > 256 * 1024) {
                    if (PQputCopyData(conn, buffer.data(), static_cast<int>(buffer.size())) != 1)
                        raise("copy", nullptr);
                    buffer.clear();
                }
            }
            if (!buffer.empty() && PQputCopyData(conn, buffer.data(), static_cast<int>(buffer.size())) != 1)
                raise("copy", nullptr);
            if (PQputCopyEnd(conn, nullptr) != 1)
                raise("copy", nullptr);
            Result ended(PQgetResult(conn));
            if (PQresultStatus(ended.get()) != PGRES_COMMAND_OK)
                raise("copy", ended.get());
            while (PGresult *rest = PQgetResult(conn))
                PQclear(rest);
        }
        commitWrite();
    } catch (...) {
        rollbackWrite();
        throw;
    }
    exec("ANALYZE");
}

namespace {

// A row of COPY's text form, fields after the first separated by tabs.
class CopyRow
{
public:
    CopyRow(std::string &buffer, int line) : m_buffer(buffer) { m_buffer += std::to_string(line); }
    ~CopyRow() { m_buffer += '\n'; }
    CopyRow &text(std::string_view value)
    {
        m_buffer += '\t';
        appendCopyText(m_buffer, value);
        return *this;
    }
    CopyRow &number(std::int64_t value)
    {
        m_buffer += '\t';
        m_buffer += std::to_string(value);
        return *this;
    }
    CopyRow &date(const std::optional<std::string> &iso)
    {
        m_buffer += iso ? "\t" + *iso : std::string("\t\\N");
        return *this;
    }

private:
    std::string &m_buffer;
};

// The staging tables, dropped with the import's transaction however it ends.
const char *const wearerStagingSql =
    "CREATE TEMPORARY TABLE import_wearer (line integer NOT NULL, traeger_nr bigint NOT NULL, name text NOT NULL,"
    " vorname text NOT NULL, zimmernummer text NOT NULL, liefer_adr_id bigint NOT NULL, wohnbereich text NOT NULL)"
    " ON COMMIT DROP";
const char *const itemStagingSql =
    "CREATE TEMPORARY TABLE import_item (line integer NOT NULL, waesche_id text COLLATE \"C\" NOT NULL,"
    " traeger_nr bigint NOT NULL, art_nr text NOT NULL, artikel text NOT NULL, ort text NOT NULL,"
    " anz_eingang bigint NOT NULL, angelegt date, eingang date, ausgang date, letzte_charge text NOT NULL,"
    " groesse text NOT NULL, max_wasch bigint NOT NULL) ON COMMIT DROP";
const char *const washStagingSql =
    "CREATE TEMPORARY TABLE import_wash (line integer NOT NULL, waesche_id text COLLATE \"C\" NOT NULL,"
    " anz_eingang bigint NOT NULL, eingang date, ausgang date, charge text NOT NULL) ON COMMIT DROP";

// The first line, in the file's order, whose wearer or item the customer lacks.
const char *const missingWearerSql =
    "SELECT line, traeger_nr FROM import_item AS s WHERE NOT EXISTS"
    " (SELECT 1 FROM wearer AS w WHERE w.customer = $1 AND w.traeger_nr = s.traeger_nr) ORDER BY line LIMIT 1";
const char *const missingItemSql =
    "SELECT line, waesche_id FROM import_wash AS s WHERE NOT EXISTS"
    " (SELECT 1 FROM item AS i WHERE i.customer = $1 AND i.waesche_id = s.waesche_id) ORDER BY line LIMIT 1";

const char *const newWearersSql = "SELECT count(*) FROM import_wearer AS s WHERE NOT EXISTS"
                                  " (SELECT 1 FROM wearer AS w WHERE w.customer = $1 AND w.traeger_nr = s.traeger_nr)";
const char *const newItemsSql = "SELECT count(*) FROM import_item AS s WHERE NOT EXISTS"
                                " (SELECT 1 FROM item AS i WHERE i.customer = $1 AND i.waesche_id = s.waesche_id)";

const char *const mergeWearersSql =
    "INSERT INTO wearer (customer, traeger_nr, name, vorname, zimmernummer, liefer_adr_id, wohnbereich)"
    " SELECT $1, traeger_nr, name, vorname, zimmernummer, liefer_adr_id, wohnbereich FROM import_wearer"
    " ON CONFLICT (customer, traeger_nr) DO UPDATE SET name = excluded.name, vorname = excluded.vorname,"
    " zimmernummer = excluded.zimmernummer, liefer_adr_id = excluded.liefer_adr_id,"
    " wohnbereich = excluded.wohnbereich";
const char *const mergeItemsSql =
    "INSERT INTO item (customer, waesche_id, traeger_nr, art_nr, artikel, ort, anz_eingang, angelegt, eingang,"
    " ausgang, letzte_charge, groesse, max_wasch)"
    " SELECT $1, waesche_id, traeger_nr, art_nr, artikel, ort, anz_eingang, angelegt, eingang, ausgang,"
    " letzte_charge, groesse, max_wasch FROM import_item"
    " ON CONFLICT (customer, waesche_id) DO UPDATE SET traeger_nr = excluded.traeger_nr,"
    " art_nr = excluded.art_nr, artikel = excluded.artikel, ort = excluded.ort,"
    " anz_eingang = excluded.anz_eingang, angelegt = excluded.angelegt, eingang = excluded.eingang,"
    " ausgang = excluded.ausgang, letzte_charge = excluded.letzte_charge,"
    " groesse = excluded.groesse, max_wasch = excluded.max_wasch";

// A pass already stored keeps its identifier; new ones follow the customer's
// highest ($2) in the file's order.
const char *const updateWashesSql =
    "UPDATE wash_process AS p SET eingang = s.eingang, ausgang = s.ausgang, charge = s.charge"
    " FROM import_wash AS s"
    " WHERE p.customer = $1 AND p.waesche_id = s.waesche_id AND p.anz_eingang = s.anz_eingang";
const char *const insertWashesSql =
    "INSERT INTO wash_process (customer, wash_id, waesche_id, anz_eingang, eingang, ausgang, charge)"
    " SELECT $1, $2::bigint + row_number() OVER (ORDER BY line), waesche_id, anz_eingang, eingang, ausgang, charge"
    " FROM import_wash AS s WHERE NOT EXISTS (SELECT 1 FROM wash_process AS p"
    " WHERE p.customer = $1 AND p.waesche_id = s.waesche_id AND p.anz_eingang = s.anz_eingang)";
const char *const lastWashSql = "SELECT coalesce(max(wash_id), 0) FROM wash_process WHERE customer = $1";

std::int64_t affected(const PGresult *result)
{
    return std::stoll(PQcmdTuples(const_cast<PGresult *>(result)));
}

} // namespace

template <typename Record, typename AppendRow>
void PgStore::copyIn(const char *table, const std::vector<Record> &records, AppendRow appendRow)
{
    PGconn *conn = connection();
    Result started(PQexec(conn, ("COPY " + std::string(table) + " FROM STDIN").c_str()));
    if (PQresultStatus(started.get()) != PGRES_COPY_IN)
        raise("import", started.get());
    std::string buffer;
    const auto send = [&] {
        if (PQputCopyData(conn, buffer.data(), static_cast<int>(buffer.size())) != 1)
            raise("import", nullptr);
        buffer.clear();
    };
    for (const Record &record : records) {
        appendRow(buffer, record);
        if (buffer.size() > 256 * 1024)
            send();
    }
    if (!buffer.empty())
        send();
    if (PQputCopyEnd(conn, nullptr) != 1)
        raise("import", nullptr);
    Result ended(PQgetResult(conn));
    if (PQresultStatus(ended.get()) != PGRES_COMMAND_OK)
        raise("import", ended.get());
    while (PGresult *rest = PQgetResult(conn))
        PQclear(rest);
}

PgStore::Result PgStore::runOnce(const char *sql, const Params &params)
{
    const auto values = params.values();
    const auto lengths = params.lengths();
    Result result(PQexecParams(connection(), sql, params.size(), nullptr, values.data(), lengths.data(),
                               params.formats().data(), 0));
    check("import", result);
    return result;
}

// COPY into a temporary table and one merge into the list: row by row, three round
// trips each, a million washes took minutes. The records come checked and each
// key once (parseImport), so every row of the merge meets its key once.
ImportCounts PgStore::importRows(std::string_view customer, const ImportRecords &records)
{
    // The merges join large tables once: plan them with the values at hand and every way of joining.
    exec("SET LOCAL plan_cache_mode = force_custom_plan; SET LOCAL enable_seqscan = on;"
         " SET LOCAL enable_bitmapscan = on; SET LOCAL enable_hashjoin = on; SET LOCAL enable_mergejoin = on;"
         " SET LOCAL enable_sort = on");
    ImportCounts counts;
    const auto customerOnly = [customer] { return Params().text(customer); };
    const auto countOf = [this](const char *sql, const Params &params) {
        return std::stoll(std::string(runOnce(sql, params).value(0, 0)));
    };
    if (const auto *wearers = std::get_if<std::vector<ImportedWearer>>(&records)) {
        exec(wearerStagingSql);
        copyIn("import_wearer", *wearers, [](std::string &buffer, const ImportedWearer &w) {
            CopyRow(buffer, w.line)
                .number(w.number)
                .text(w.surname)
                .text(w.firstName)
                .text(w.room)
                .number(w.deliveryAddress)
                .text(w.livingArea);
        });
        counts.added = countOf(newWearersSql, customerOnly());
        runOnce(mergeWearersSql, customerOnly());
        counts.replaced = static_cast<std::int64_t>(wearers->size()) - counts.added;
    } else if (const auto *items = std::get_if<std::vector<ImportedItem>>(&records)) {
        exec(itemStagingSql);
        copyIn("import_item", *items, [](std::string &buffer, const ImportedItem &it) {
            CopyRow(buffer, it.line)
                .text(it.id)
                .number(it.wearer)
                .text(it.articleNumber)
                .text(it.article)
                .text(it.location)
                .number(it.receipts)
                .date(it.created)
                .date(it.received)
                .date(it.dispatched)
                .text(it.lastBatch)
                .text(it.size)
                .number(it.maxWashes);
        });
        const Result missing = runOnce(missingWearerSql, customerOnly());
        if (missing.rows() > 0)
            raiseNoSuchWearer(std::stoi(std::string(missing.value(0, 0))), std::stoll(std::string(missing.value(0, 1))),
                              customer);
        counts.added = countOf(newItemsSql, customerOnly());
        runOnce(mergeItemsSql, customerOnly());
        counts.replaced = static_cast<std::int64_t>(items->size()) - counts.added;
    } else {
        const auto &washes = std::get<std::vector<ImportedWash>>(records);
        exec(washStagingSql);
        copyIn("import_wash", washes, [](std::string &buffer, const ImportedWash &w) {
            CopyRow(buffer, w.line).text(w.itemId).number(w.pass).date(w.received).date(w.dispatched).text(w.batch);
        });
        const Result missing = runOnce(missingItemSql, customerOnly());
        if (missing.rows() > 0)
            raiseNoSuchItem(std::stoi(std::string(missing.value(0, 0))), missing.value(0, 1), customer);
        const std::int64_t last = countOf(lastWashSql, customerOnly());
        counts.replaced = affected(runOnce(updateWashesSql, customerOnly()).get());
        counts.added = affected(runOnce(insertWashesSql, Params().text(customer).number(last)).get());
    }
    return counts;
}

} // namespace service
