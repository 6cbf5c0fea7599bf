#pragma once

#include "service/Store.h"

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

struct pg_conn;
struct pg_result;

namespace service {

class SqliteStore;

// The service's data in a PostgreSQL database, on one libpq connection. The
// tables mirror the SQLite ones; text keys use the collation "C" so that keys
// compare bytewise as in SQLite, and plv_fold() folds texts as foldCase() does.
//
// The connection is opened in the constructor, which throws EDatabaseError when
// the server cannot be reached. A connection found closed before a call is
// opened anew; a read that loses it before any result runs once more on a new
// one; otherwise a lost connection makes the call throw EStoreUnavailable and
// the next call connects anew (after a short pause when connecting was slow).
class PgStore : public Store
{
public:
    // uri: a libpq connection string or URI; user, password and the rest may
    // also come from a service file (PGSERVICE) or the PG* environment variables.
    explicit PgStore(std::string uri);
    ~PgStore() override;
    PgStore(const PgStore &) = delete;
    PgStore &operator=(const PgStore &) = delete;

    int schemaVersion() override;

    void setCustomer(std::string_view number, const PasswordHash &password) override;
    std::optional<PasswordHash> passwordOf(std::string_view customer) override;
    // One round trip: the password lookup goes out in a pipeline with read's first query.
    bool checkCredentialsAround(std::string_view customer, std::string_view password, VerifiedCredentials &verified,
                                const std::function<void()> &read) override;
    std::int64_t customerCount() override;

    std::int64_t count(ListKind list, std::string_view customer) override;

    std::vector<Row> wearerChunk(std::string_view customer, std::int64_t after, const WearerFilter &filter,
                                 int limit) override;
    std::vector<Row> itemChunk(std::string_view customer, std::string_view after, const ItemFilter &filter,
                               int limit) override;
    std::vector<Row> washChunk(std::string_view customer, std::int64_t after, const ItemFilter &filter,
                               int limit) override;

    // Without filters.
    std::string chunkQueryPlan(ListKind list) override;
    // The plan every chunk request with these filters given runs (its shape's).
    std::string chunkQueryPlan(const WearerFilter &filter);
    std::string chunkQueryPlan(ListKind list, const ItemFilter &filter);

    // Whether no table holds a row (what --init-demo needs before it fills).
    bool isEmpty();
    // Copies every customer, wearer, item and wash process of `source` in one
    // transaction; nothing is written when any row fails.
    void copyFrom(SqliteStore &source);

    // Runs a fixed statement without parameters (tests and maintenance).
    void exec(const char *sql);

protected:
    SqlDialect dialect() const override { return SqlDialect::Postgresql; }
    // Under an advisory lock per kind, so that instances starting together migrate
    // once and imports run one after the other.
    void beginWrite(WriteLock lock) override;
    void commitWrite() override;
    void rollbackWrite() noexcept override;
    void execute(const char *sql) override;
    std::optional<std::int64_t> runStep(const DialectSql &statement, std::initializer_list<SqlValue> values) override;
    void refreshSchemaFunctions() override;
    ImportCounts importRows(std::string_view customer, const ImportRecords &records) override;

private:
    class Params;
    class Result;
    class PasswordLookup;
    class ChunkStatement;

    void connect();
    pg_conn *connection();
    void readWhileIdle();
    template <typename Read>
    auto retryRead(Read read) -> decltype(read());
    void dropConnection();
    [[noreturn]] void raise(const char *context, pg_result *result);
    Result run(const char *name, const char *sql, const Params &params, bool binaryResult = false);
    void check(const char *name, const Result &result);
    static std::vector<Row> rows(Result &result, const contract::ListContract &list);
    void rollback();
    void prepare(const char *name, const char *sql);
    std::vector<Result> syncPipeline();
    static std::optional<PasswordHash> passwordFrom(const Result &result);
    static ChunkStatement wearerStatement(std::string_view customer, std::int64_t after, const WearerFilter &f,
                                          int limit);
    static ChunkStatement itemStatement(ListKind list, std::string_view customer, std::string_view after,
                                        const ItemFilter &f, int limit);
    Result runChunk(const ChunkStatement &statement);
    Result runOnce(const char *sql, const Params &params);
    template <typename Record, typename AppendRow>
    void copyIn(const char *table, const std::vector<Record> &records, AppendRow appendRow);
    std::string planOf(const ChunkStatement &statement);

    std::string m_uri;
    pg_conn *m_conn = nullptr;
    std::set<std::string> m_prepared;
    // The chunk statements prepared, each with the count of uses at its latest.
    std::map<std::string, std::uint64_t> m_chunkUses;
    std::uint64_t m_uses = 0;
    // The password lookup waiting in pipeline mode for the request's first query.
    PasswordLookup *m_lookup = nullptr;
    std::chrono::steady_clock::time_point m_nextAttempt{};
    bool m_inWrite = false;
    // Set when a statement found the connection dead (what retryRead() looks for).
    bool m_connectionLost = false;
};

} // namespace service
