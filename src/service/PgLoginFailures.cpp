/*
 * Keeps failed-login counts in PostgreSQL tables that instances share, on one connection of its
 * own guarded by m_mutex. The constructor creates the tables inside a transaction. refusedFor
 * answers each key from the m_known cache while its entry is current and otherwise queries
 * refusedSql and caches the answer. recordFailure drops a key's cache entry and runs recordSql,
 * which also deletes every expired row. Keys are stored behind the m_policy prefix.
 * sharedCookieKey inserts a random key if none exists and returns the stored one. Every statement
 * goes through run(), which reopens a lost connection once.
 */
#include "service/PgLoginFailures.h"

#include "service/Sqlite.h"
#include "service/Store.h"

#include <libpq-fe.h>

#include <QString>

#include <vector>

namespace service {

namespace {

// The tables live beside the data, outside its schema versions: they hold no
// customer data and are made by whichever instance starts first.
constexpr const char *schemaSql = "SELECT pg_advisory_xact_lock(7261736901);"
                                  "CREATE TABLE IF NOT EXISTS plv_login_failure ("
                                  "  key text COLLATE \"C\" NOT NULL,"
                                  "  at timestamptz NOT NULL DEFAULT clock_timestamp());"
                                  "CREATE INDEX IF NOT EXISTS plv_login_failure_key ON plv_login_failure (key, at);"
                                  "CREATE INDEX IF NOT EXISTS plv_login_failure_at ON plv_login_failure (at);"
                                  "CREATE TABLE IF NOT EXISTS plv_cookie_key ("
                                  "  id integer PRIMARY KEY CHECK (id = 1),"
                                  "  key bytea NOT NULL);";

// The limit-th newest failure within the window decides: refused until it leaves the window.
constexpr const char *refusedSql =
    "SELECT ceil(extract(epoch FROM at + make_interval(secs => $2::float8) - clock_timestamp()))::bigint"
    " FROM plv_login_failure WHERE key = $1 AND at > clock_timestamp() - make_interval(secs => $2::float8)"
    " ORDER BY at DESC OFFSET $3::integer - 1 LIMIT 1";

// Forgets what has left the window (of every key: the table stays small), adds
// the failure and counts the key's failures within the window, the new one included.
constexpr const char *recordSql =
    "WITH gone AS (DELETE FROM plv_login_failure WHERE at <= clock_timestamp() - make_interval(secs => $2::float8)),"
    " added AS (INSERT INTO plv_login_failure (key) VALUES ($1))"
    " SELECT count(*) + 1 FROM plv_login_failure"
    " WHERE key = $1 AND at > clock_timestamp() - make_interval(secs => $2::float8)";

QString qs(const char *text)
{
    // libpq may return null here; a null message reads as an empty one.
    return QString::fromUtf8(text ? text : "");
}

} // namespace

// Owns one PGresult and clears it when destroyed; a moved-from Result holds nullptr.
class PgLoginFailures::Result
{
public:
    explicit Result(PGresult *r) : m_r(r) { }
    ~Result() { PQclear(m_r); }
    Result(Result &&other) noexcept : m_r(std::exchange(other.m_r, nullptr)) { }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    PGresult *get() const { return m_r; }
    // True only for a row whose first cell is not NULL; refusedSql yields no row when a key has
    // fewer failures in the window than the limit.
    bool hasValue() const { return PQntuples(m_r) > 0 && !PQgetisnull(m_r, 0, 0); }
    std::string value() const { return PQgetvalue(m_r, 0, 0); }

private:
    PGresult *m_r;
};

// The limit is kept at 1 or more, so OFFSET $3 - 1 in refusedSql is never negative. With limit 5
// and a 900 s window, m_policy is "5/900 " and key K is stored as "5/900 K".
PgLoginFailures::PgLoginFailures(std::string uri, int limit, std::chrono::seconds window)
    : m_uri(std::move(uri)), m_limit(std::max(1, limit)), m_windowSeconds(std::to_string(window.count())),
      m_policy(std::to_string(m_limit) + "/" + m_windowSeconds + " ")
{
    std::lock_guard lock(m_mutex);
    try {
        // The advisory lock in schemaSql is held until COMMIT, so BEGIN comes first and instances
        // starting together create the tables one after another.
        run("BEGIN", {});
        // PQexec rather than run(), because schemaSql holds several statements and PQexecParams
        // accepts only one.
        PGresult *r = PQexec(connection(), schemaSql);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        const QString message = qs(PQerrorMessage(m_conn)).trimmed();
        PQclear(r);
        if (!ok)
            throw EDatabaseError(QStringLiteral("PostgreSQL, creating the failed-login table: %1").arg(message));
        run("COMMIT", {});
    } catch (const EStoreUnavailable &error) {
        // An unreachable server at startup becomes EDatabaseError, the one failure the constructor
        // declares.
        throw EDatabaseError(QString::fromUtf8(error.what()));
    }
}

PgLoginFailures::~PgLoginFailures()
{
    if (m_conn)
        PQfinish(m_conn);
}

pg_conn *PgLoginFailures::connection()
{
    // A connection still open is reused; a broken one is closed and a new one is tried on each
    // call.
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
        return m_conn;
    if (m_conn)
        PQfinish(m_conn);
    const char *keywords[] = {"connect_timeout", "application_name", "dbname", "client_encoding", nullptr};
    // Named apart from the pool's connections, so that pg_stat_activity tells the two kinds apart.
    const char *values[] = {"5", "plivora-service failed logins", m_uri.c_str(), "UTF8", nullptr};
    m_conn = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const QString message = qs(PQerrorMessage(m_conn)).trimmed();
        PQfinish(m_conn);
        // m_conn is reset so that the next call tries a fresh connection.
        m_conn = nullptr;
        throw EStoreUnavailable(QStringLiteral("Cannot connect to the PostgreSQL database %1 for the failed logins: %2")
                                    .arg(QString::fromStdString(displayName(m_uri)), message));
    }
    PQclear(PQexec(m_conn, "SET client_min_messages = warning"));
    return m_conn;
}

PgLoginFailures::Result PgLoginFailures::run(const char *sql, std::initializer_list<std::string> params)
{
    std::vector<const char *> values;
    for (const std::string &p : params)
        values.push_back(p.c_str());
    // A connection that died since its last use is opened anew once; a read is safe to repeat.
    for (int attempt = 0;; ++attempt) {
        Result result(PQexecParams(connection(), sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
        const auto status = PQresultStatus(result.get());
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return result;
        const QString message = qs(PQerrorMessage(m_conn)).trimmed();
        if (PQstatus(m_conn) != CONNECTION_OK) {
            if (attempt == 0)
                continue;
            throw EStoreUnavailable(QStringLiteral("PostgreSQL, failed logins: %1").arg(message));
        }
        throw EDatabaseError(QStringLiteral("PostgreSQL, failed logins: %1").arg(message));
    }
}

std::string PgLoginFailures::sharedCookieKey()
{
    std::lock_guard lock(m_mutex);
    const std::string proposal = DeviceCookies::randomKey();
    std::string hex;
    for (const unsigned char c : proposal) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 0x0F];
    }
    // ON CONFLICT DO NOTHING keeps whichever key was stored first, so racing instances all read
    // back the same row, and this proposal is dropped unless it won.
    run("INSERT INTO plv_cookie_key (id, key) VALUES (1, decode($1, 'hex')) ON CONFLICT (id) DO NOTHING", {hex});
    const Result stored = run("SELECT encode(key, 'hex') FROM plv_cookie_key WHERE id = 1", {});
    if (!stored.hasValue())
        throw EDatabaseError(QStringLiteral("PostgreSQL: the device cookies' key was not stored"));
    const std::string text = stored.value();
    std::string key;
    // Turns each pair of hex digits back into a byte; 64 digits give the 32 bytes checked below.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        key += char(std::stoi(text.substr(i, 2), nullptr, 16));
    if (key.size() < DeviceCookies::keyBytes)
        throw EDatabaseError(QStringLiteral("PostgreSQL: the stored device cookies' key is too short"));
    return key;
}

std::optional<std::chrono::seconds> PgLoginFailures::refusedFor(const std::vector<std::string> &keys)
{
    using Clock = std::chrono::steady_clock;
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    std::optional<std::chrono::seconds> longest;
    for (const std::string &key : keys) {
        std::optional<std::chrono::seconds> wait;
        // A current cache entry answers without a query: a refusal gives its remaining time
        // rounded up, and anything else gives no wait.
        if (const auto known = m_known.find(key); known != m_known.end() && known->second.until > now) {
            if (known->second.refused)
                wait = std::chrono::ceil<std::chrono::seconds>(known->second.until - now);
        } else {
            // refusedSql takes the limit-th newest failure in the window and returns the seconds
            // until it leaves: with limit 5 and a 900 s window, a fifth-newest failure from 100 s
            // ago gives 800. Fewer failures give no row.
            const Result r = run(refusedSql, {m_policy + key, m_windowSeconds, std::to_string(m_limit)});
            if (r.hasValue())
                wait = std::chrono::seconds(std::max(1LL, std::stoll(r.value())));
            // At 65536 entries the expired ones go first; if every entry is still current, the
            // whole cache is dropped.
            if (m_known.size() >= maxKnown)
                std::erase_if(m_known, [&](const auto &entry) { return entry.second.until <= now; });
            if (m_known.size() >= maxKnown)
                m_known.clear();
            // A refusal is cached until it ends and a non-refusal for one second, so failures
            // recorded by other instances show up here within about a second.
            m_known[key] = {wait ? now + *wait : now + std::chrono::seconds(1), wait};
        }
        if (wait && (!longest || *wait > *longest))
            longest = wait;
    }
    return longest;
}

std::vector<std::string> PgLoginFailures::recordFailure(const std::vector<std::string> &keys)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> started;
    for (const std::string &key : keys) {
        m_known.erase(key); // asked afresh next time
        const Result r = run(recordSql, {m_policy + key, m_windowSeconds});
        // The SELECT in recordSql does not see its own CTE's insert, hence count(*) + 1. A key is
        // reported only when that count equals the limit, so with limit 5 the fifth failure starts
        // a notice and a sixth does not.
        if (r.hasValue() && std::stoll(r.value()) == m_limit)
            started.push_back(key);
    }
    return started;
}

} // namespace service
