#pragma once

#include "contract/ListContract.h"
#include "platform/Exception.h"
#include "service/CsvImport.h"
#include "service/DayDate.h"
#include "service/PasswordHash.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// The database cannot be reached just now (a server gone away); the request may succeed later.
PLIVORA_DECLARE_EXCEPTION(EStoreUnavailable, Exception)

using ListKind = contract::List;

// The cells of one reply row in wire order, plain (not yet percent-encoded),
// dates as "dd.MM.yyyy", missing values empty.
using Row = std::vector<std::string>;

// Filters of the wearer list. Texts are case-folded prefixes (foldCase), empty = no filter.
struct WearerFilter
{
    std::optional<std::int64_t> wearerNumber;
    std::string firstName;
    std::string surname;
    std::string livingArea;
};

// Filters shared by the laundry-item and wash-process lists. Dates are ISO
// texts, nullopt = unbounded; both bounds are inclusive.
struct ItemFilter
{
    std::string itemId; // exact
    std::optional<std::int64_t> wearerNumber;
    std::string firstName;
    std::string surname;
    std::string articleNumber;
    std::string article;
    std::string batch;
    std::string size;
    std::optional<std::int64_t> maxWashes; // exact
    std::optional<std::int64_t> washesAbove; // receipts strictly greater
    std::optional<std::string> createdFrom, createdTo;
    std::optional<std::string> receivedFrom, receivedTo;
    std::optional<std::string> dispatchedFrom, dispatchedTo;
};

// The version of the tables this program makes; createSchema() brings older ones up to it.
// Version 2 added the unique index wash_process_pass (customer, waesche_id, anz_eingang).
inline constexpr int currentSchemaVersion = 2;

struct ImportCounts
{
    std::int64_t added = 0;
    std::int64_t replaced = 0;
};

// A parameter of a write statement: NULL, an integer or a text.
struct SqlValue
{
    enum class Type { Null, Integer, Text };
    Type type = Type::Null;
    std::int64_t integer = 0;
    std::string_view text;

    SqlValue(std::int64_t value) : type(Type::Integer), integer(value) { }
    SqlValue(std::string_view value) : type(Type::Text), text(value) { }
    SqlValue(const std::string &value) : type(Type::Text), text(value) { }
    SqlValue(const std::optional<std::string> &value)
    {
        if (value) {
            type = Type::Text;
            text = *value;
        }
    }
};

enum class SqlDialect { Sqlite, Postgresql };

// One statement of the schema or the import in both dialects. Parameters are
// numbered: "?1" in SQLite, "$1" in PostgreSQL.
struct DialectSql
{
    const char *name; // the prepared statement's name where the engine keeps one
    const char *sqlite;
    const char *postgresql;

    const char *in(SqlDialect dialect) const { return dialect == SqlDialect::Sqlite ? sqlite : postgresql; }
};

// The cell cut to maxCellBytes at a character's start: a cell stored before the
// import bounded it cannot make every fetch of its chunk huge.
inline std::string_view boundedCell(std::string_view cell)
{
    if (cell.size() <= maxCellBytes)
        return cell;
    std::size_t end = maxCellBytes;
    while (end > 0 && (static_cast<unsigned char>(cell[end]) & 0xC0) == 0x80)
        --end;
    return cell.substr(0, end);
}

// A reply row from one result row: `cellAt(column)` gives the stored value, nullopt
// for NULL (an empty cell); dates are stored ISO and go out as dd.MM.yyyy.
template <typename CellAt>
Row listRow(const contract::ListContract &list, CellAt cellAt)
{
    const int cellCount = list.cellCount();
    Row row;
    row.reserve(static_cast<std::size_t>(cellCount));
    for (int column = 0; column < cellCount; ++column) {
        const std::optional<std::string_view> value = cellAt(column);
        if (!value)
            row.emplace_back();
        else if (list.isDateCell(column + 1))
            row.push_back(germanFromIso(*value));
        else
            row.emplace_back(boundedCell(*value));
    }
    return row;
}

// What the service needs of its database, on one connection used by one thread
// at a time. Both backends give the same rows for the same data: text keys
// ordered bytewise, text filters as folded prefixes, rows without a date kept
// by every date range.
//
// Schema, migrations and import are written once here; a backend supplies the
// statements' execution, its transactions and its reads.
class Store
{
protected:
    static bool checkAgainst(const std::optional<PasswordHash> &stored, std::string_view customer,
                             std::string_view password, VerifiedCredentials &verified);

    // Writes that must not run at once in instances sharing one database.
    enum class WriteLock { Schema, Import };

    virtual SqlDialect dialect() const = 0;
    // A write transaction holding `lock`; nested in a caller's transaction where the engine allows.
    virtual void beginWrite(WriteLock lock) = 0;
    virtual void commitWrite() = 0;
    virtual void rollbackWrite() noexcept = 0;
    // A fixed statement without parameters (schema texts).
    virtual void execute(const char *sql) = 0;
    // Runs the statement with its parameters in order: the first column of the
    // first row as an integer, nullopt when there is no row.
    virtual std::optional<std::int64_t> runStep(const DialectSql &statement,
                                                std::initializer_list<SqlValue> values) = 0;
    // Runs after every schema check inside its transaction (what follows the program, not the version).
    virtual void refreshSchemaFunctions() { }
    // Adds the records or replaces those with the same key inside importRecords()'s
    // transaction, the customer known to exist; row by row through runStep() unless
    // the backend loads them faster. Raises what importRecords() raises, naming the
    // first line in the file's order that refers to a missing wearer or item.
    virtual ImportCounts importRows(std::string_view customer, const ImportRecords &records);

private:
    class WriteTransaction;

public:
    virtual ~Store() = default;

    // Creates the tables on an empty database and migrates an older schema to
    // currentSchemaVersion, in one transaction; a no-op on a current database.
    // A newer schema is refused (EDatabaseError), never changed.
    void createSchema();
    // 0 for an empty database; 1 for one made before the version was recorded.
    virtual int schemaVersion() = 0;

    // Adds the records or replaces those with the same key (wearer number, item
    // identifier, item and pass number), in one transaction: all or nothing.
    // Raises EImportError naming the record's line when one refers to a wearer
    // or item the customer lacks, or when the customer does not exist.
    ImportCounts importRecords(std::string_view customer, const ImportRecords &records);

    virtual void setCustomer(std::string_view number, const PasswordHash &password) = 0;
    virtual std::optional<PasswordHash> passwordOf(std::string_view customer) = 0;
    // An unknown customer costs the work of a wrong password on either backend.
    bool checkCredentials(std::string_view customer, std::string_view password, VerifiedCredentials &verified);
    // The same check around `read`, which makes the request's queries. `read` may run
    // even when the check fails (the caller uses what it read only when this returns
    // true), so that a backend can send the password lookup with read's first query;
    // and it may run a second time when the connection was lost before any result.
    virtual bool checkCredentialsAround(std::string_view customer, std::string_view password,
                                        VerifiedCredentials &verified, const std::function<void()> &read);
    virtual std::int64_t customerCount() = 0;

    virtual std::int64_t count(ListKind list, std::string_view customer) = 0;

    virtual std::vector<Row> wearerChunk(std::string_view customer, std::int64_t after, const WearerFilter &filter,
                                         int limit) = 0;
    virtual std::vector<Row> itemChunk(std::string_view customer, std::string_view after, const ItemFilter &filter,
                                       int limit) = 0;
    virtual std::vector<Row> washChunk(std::string_view customer, std::int64_t after, const ItemFilter &filter,
                                       int limit) = 0;

    // The engine's plan for the list's chunk query, one step per line (for
    // checking that paging stays a range scan of the list's key).
    virtual std::string chunkQueryPlan(ListKind list) = 0;
};

// "postgresql://..." and "postgres://..." (libpq connection URIs) name a
// PostgreSQL database; anything else is the path of an SQLite file.
bool isPostgresUri(std::string_view database);

// The database as it may be shown in messages: a URI without its password.
std::string displayName(const std::string &database);

// The messages of an import that refers to what the database lacks, the same on both backends.
[[noreturn]] void raiseNoSuchCustomer(std::string_view customer);
[[noreturn]] void raiseNoSuchWearer(int line, std::int64_t wearer, std::string_view customer);
[[noreturn]] void raiseNoSuchItem(int line, std::string_view item, std::string_view customer);
// Raises EDatabaseError when `found` is newer than this program knows.
void refuseNewerSchema(int found);

enum class StoreAccess { ReadOnly, ReadWrite, Existing };

// Opens the backend the name selects. For SQLite, ReadWrite creates the file
// when missing and Existing (read-write) refuses a missing one.
std::unique_ptr<Store> openStore(const std::string &database, StoreAccess access);

} // namespace service
