/*
 * Implements the backend-independent half of Store: creating and migrating the schema, importing
 * CSV records, checking credentials, the shared error messages, and choosing a backend from a
 * database name. Each write runs inside a WriteTransaction, which opens it through the backend's
 * beginWrite() and rolls it back through rollbackWrite() unless commit() ran. Statements are
 * DialectSql pairs; the backend picks its text through dialect() and runs it with execute() or
 * runStep(). createSchema() reads the version, refuses a newer one, runs each later migration and
 * records the version. importRecords() checks the customer, then importRows() queries for each
 * record whether it exists before upserting it, which yields the added and replaced counts.
 */
#include "service/Store.h"

#include "service/PgStore.h"
#include "service/SqliteStore.h"

#include <libpq-fe.h>

#include <QString>

#include <variant>

namespace service {

namespace {

// The schema's versions in order; a database at version N runs every later step.
struct Migration
{
    // A migration runs only when this is greater than the version schemaVersion() found. The IF
    // NOT EXISTS in version 1 lets it run again without harm over tables that are already there.
    int version;
    // Both dialects' texts are kept; only the one dialect() selects is passed whole to execute(),
    // without parameters.
    DialectSql sql;
};

// Order matters: createSchema() runs the entries in array order. Version 2's unique index allows
// at most one wash process per customer, item and pass number, which is the row washOfPass looks
// up.
const Migration migrations[] = {
    // Version 1: the tables as the first release made them, without a version record.
    // PostgreSQL's text keys use the collation "C" so that they compare bytewise as in SQLite.
    {1,
     {"schema_v1", R"sql(
CREATE TABLE IF NOT EXISTS customer (
    number     TEXT    NOT NULL PRIMARY KEY,
    salt       BLOB    NOT NULL,
    digest     BLOB    NOT NULL,
    iterations INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS wearer (
    customer      TEXT    NOT NULL REFERENCES customer(number),
    traeger_nr    INTEGER NOT NULL,
    name          TEXT    NOT NULL,
    vorname       TEXT    NOT NULL,
    zimmernummer  TEXT    NOT NULL,
    liefer_adr_id INTEGER NOT NULL,
    wohnbereich   TEXT    NOT NULL,
    PRIMARY KEY (customer, traeger_nr)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS item (
    customer      TEXT    NOT NULL,
    waesche_id    TEXT    NOT NULL,
    traeger_nr    INTEGER NOT NULL,
    art_nr        TEXT    NOT NULL,
    artikel       TEXT    NOT NULL,
    ort           TEXT    NOT NULL,
    anz_eingang   INTEGER NOT NULL,
    angelegt      TEXT,
    eingang       TEXT,
    ausgang       TEXT,
    letzte_charge TEXT    NOT NULL,
    groesse       TEXT    NOT NULL,
    max_wasch     INTEGER NOT NULL,
    PRIMARY KEY (customer, waesche_id),
    FOREIGN KEY (customer, traeger_nr) REFERENCES wearer(customer, traeger_nr)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS wash_process (
    customer    TEXT    NOT NULL,
    wash_id     INTEGER NOT NULL,
    waesche_id  TEXT    NOT NULL,
    anz_eingang INTEGER NOT NULL,
    eingang     TEXT,
    ausgang     TEXT,
    charge      TEXT    NOT NULL,
    PRIMARY KEY (customer, wash_id),
    FOREIGN KEY (customer, waesche_id) REFERENCES item(customer, waesche_id)
) WITHOUT ROWID;
)sql",
      R"sql(
CREATE TABLE IF NOT EXISTS customer (
    number     text COLLATE "C" NOT NULL PRIMARY KEY,
    salt       bytea   NOT NULL,
    digest     bytea   NOT NULL,
    iterations integer NOT NULL
);
CREATE TABLE IF NOT EXISTS wearer (
    customer      text COLLATE "C" NOT NULL REFERENCES customer(number),
    traeger_nr    bigint NOT NULL,
    name          text   NOT NULL,
    vorname       text   NOT NULL,
    zimmernummer  text   NOT NULL,
    liefer_adr_id bigint NOT NULL,
    wohnbereich   text   NOT NULL,
    PRIMARY KEY (customer, traeger_nr)
);
CREATE TABLE IF NOT EXISTS item (
    customer      text COLLATE "C" NOT NULL,
    waesche_id    text COLLATE "C" NOT NULL,
    traeger_nr    bigint NOT NULL,
    art_nr        text   NOT NULL,
    artikel       text   NOT NULL,
    ort           text   NOT NULL,
    anz_eingang   bigint NOT NULL,
    angelegt      date,
    eingang       date,
    ausgang       date,
    letzte_charge text   NOT NULL,
    groesse       text   NOT NULL,
    max_wasch     bigint NOT NULL,
    PRIMARY KEY (customer, waesche_id),
    FOREIGN KEY (customer, traeger_nr) REFERENCES wearer(customer, traeger_nr)
);
CREATE TABLE IF NOT EXISTS wash_process (
    customer    text COLLATE "C" NOT NULL,
    wash_id     bigint NOT NULL,
    waesche_id  text COLLATE "C" NOT NULL,
    anz_eingang bigint NOT NULL,
    eingang     date,
    ausgang     date,
    charge      text   NOT NULL,
    PRIMARY KEY (customer, wash_id),
    FOREIGN KEY (customer, waesche_id) REFERENCES item(customer, waesche_id)
);
)sql"}},
    // Version 2: the key of a wash process on import, the item and its pass number.
    {2,
     {"schema_v2",
      "CREATE UNIQUE INDEX IF NOT EXISTS wash_process_pass ON wash_process (customer, waesche_id, anz_eingang)",
      "CREATE UNIQUE INDEX IF NOT EXISTS wash_process_pass ON wash_process (customer, waesche_id, anz_eingang)"}},
};

// Adding a migration without raising currentSchemaVersion, or the reverse, fails to compile. Only
// the count is checked, not that the versions run 1..N in order.
static_assert(std::size(migrations) == currentSchemaVersion);

// The statements of the import, parameters in the same order in both dialects.
const DialectSql wearerExists{"import_wearer_exists", "SELECT 1 FROM wearer WHERE customer = ?1 AND traeger_nr = ?2",
                              "SELECT 1 FROM wearer WHERE customer = $1 AND traeger_nr = $2::bigint"};

// On a conflicting key every non-key column takes the new value ("excluded" is the row that was
// offered). The PostgreSQL casts give the integer parameters their column type.
const DialectSql wearerUpsert{
    "import_wearer",
    "INSERT INTO wearer (customer, traeger_nr, name, vorname, zimmernummer, liefer_adr_id, wohnbereich)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
    " ON CONFLICT (customer, traeger_nr) DO UPDATE SET name = excluded.name,"
    " vorname = excluded.vorname, zimmernummer = excluded.zimmernummer,"
    " liefer_adr_id = excluded.liefer_adr_id, wohnbereich = excluded.wohnbereich",
    "INSERT INTO wearer (customer, traeger_nr, name, vorname, zimmernummer, liefer_adr_id, wohnbereich)"
    " VALUES ($1, $2::bigint, $3, $4, $5, $6::bigint, $7)"
    " ON CONFLICT (customer, traeger_nr) DO UPDATE SET name = excluded.name,"
    " vorname = excluded.vorname, zimmernummer = excluded.zimmernummer,"
    " liefer_adr_id = excluded.liefer_adr_id, wohnbereich = excluded.wohnbereich"};

// Used both to decide whether an item counts as added or replaced, and to reject a wash process
// whose item is missing.
const DialectSql itemExists{"import_item_exists", "SELECT 1 FROM item WHERE customer = ?1 AND waesche_id = ?2",
                            "SELECT 1 FROM item WHERE customer = $1 AND waesche_id = $2"};

// The shared ON CONFLICT tail, joined to both dialects' texts by string-literal concatenation, so
// that both update the same columns: every column except the key (customer, waesche_id).
#define PLV_ITEM_UPSERT_TAIL \
    " ON CONFLICT (customer, waesche_id) DO UPDATE SET traeger_nr = excluded.traeger_nr," \
    " art_nr = excluded.art_nr, artikel = excluded.artikel, ort = excluded.ort," \
    " anz_eingang = excluded.anz_eingang, angelegt = excluded.angelegt, eingang = excluded.eingang," \
    " ausgang = excluded.ausgang, letzte_charge = excluded.letzte_charge," \
    " groesse = excluded.groesse, max_wasch = excluded.max_wasch"

// Thirteen parameters in the order importRows() passes them. An empty optional date becomes a NULL
// parameter through SqlValue's optional constructor.
const DialectSql itemUpsert{
    "import_item",
    "INSERT INTO item (customer, waesche_id, traeger_nr, art_nr, artikel, ort, anz_eingang, angelegt,"
    " eingang, ausgang, letzte_charge, groesse, max_wasch)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)" PLV_ITEM_UPSERT_TAIL,
    "INSERT INTO item (customer, waesche_id, traeger_nr, art_nr, artikel, ort, anz_eingang, angelegt,"
    " eingang, ausgang, letzte_charge, groesse, max_wasch)"
    " VALUES ($1, $2, $3::bigint, $4, $5, $6, $7::bigint, $8::date, $9::date, $10::date, $11, $12,"
    " $13::bigint)" PLV_ITEM_UPSERT_TAIL};

// coalesce makes a customer without wash processes yield 0, so the first new identifier is 1.
const DialectSql lastWashId{"import_wash_last",
                            "SELECT coalesce(max(wash_id), 0) FROM wash_process WHERE customer = ?1",
                            "SELECT coalesce(max(wash_id), 0) FROM wash_process WHERE customer = $1"};

const DialectSql washOfPass{
    "import_wash_existing",
    "SELECT wash_id FROM wash_process WHERE customer = ?1 AND waesche_id = ?2 AND anz_eingang = ?3",
    "SELECT wash_id FROM wash_process WHERE customer = $1 AND waesche_id = $2 AND anz_eingang = $3::bigint"};

// wash_id comes from importRows()'s counter, not from the engine.
const DialectSql washInsert{
    "import_wash_insert",
    "INSERT INTO wash_process (customer, wash_id, waesche_id, anz_eingang, eingang, ausgang, charge)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "INSERT INTO wash_process (customer, wash_id, waesche_id, anz_eingang, eingang, ausgang, charge)"
    " VALUES ($1, $2::bigint, $3, $4::bigint, $5::date, $6::date, $7)"};

// Only the dates and the batch change; the item and the pass number form the lookup key and stay
// as they are. Numbered placeholders let the value list keep the order customer, id, received,
// dispatched, batch in both dialects.
const DialectSql washUpdate{
    "import_wash_update",
    "UPDATE wash_process SET eingang = ?3, ausgang = ?4, charge = ?5 WHERE customer = ?1 AND wash_id = ?2",
    "UPDATE wash_process SET eingang = $3::date, ausgang = $4::date, charge = $5"
    " WHERE customer = $1 AND wash_id = $2::bigint"};

} // namespace

// Rolls back unless committed, however the scope is left.
class Store::WriteTransaction
{
public:
    // If beginWrite() throws, the object is never constructed, so the destructor does not run and
    // no rollback is attempted.
    WriteTransaction(Store &store, WriteLock lock) : m_store(store) { m_store.beginWrite(lock); }
    ~WriteTransaction()
    {
        // m_open is still true when commitWrite() threw, so a failed commit is rolled back as
        // well.
        if (m_open)
            m_store.rollbackWrite();
    }
    // A copy would roll back or commit the same write twice.
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;
    void commit()
    {
        m_store.commitWrite();
        // Cleared only after commitWrite() returned.
        m_open = false;
    }

private:
    Store &m_store;
    bool m_open = true;
};

void Store::createSchema()
{
    // The Schema lock keeps two instances on one database from migrating at once. Reading the
    // version inside the transaction means it cannot change between the read and the migration.
    WriteTransaction transaction(*this, WriteLock::Schema);
    const int found = schemaVersion();
    // The throw unwinds through the transaction, so nothing is changed.
    refuseNewerSchema(found);
    // For example, found 1 runs only version 2; an empty database (0) runs 1 and then 2; found 2
    // runs nothing.
    for (const Migration &migration : migrations)
        if (migration.version > found)
            execute(migration.sql.in(dialect()));
    // The record is rewritten only when a migration ran. A version-1 database has no version table
    // yet, hence CREATE IF NOT EXISTS. The DELETE keeps exactly one row.
    if (found < currentSchemaVersion) {
        execute("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)");
        execute("DELETE FROM schema_version");
        // The value is a compile-time integer, so building the text by concatenation puts no
        // outside input into the SQL.
        execute(("INSERT INTO schema_version (version) VALUES (" + std::to_string(currentSchemaVersion) + ")").c_str());
    }
    // Called even when no migration ran.
    refreshSchemaFunctions();
    transaction.commit();
}

ImportCounts Store::importRecords(std::string_view customer, const ImportRecords &records)
{
    // The customer check shares the import's transaction, so the customer cannot disappear between
    // the check and the writes.
    WriteTransaction transaction(*this, WriteLock::Import);
    // passwordOf() serves as the existence check: nullopt means there is no customer row.
    if (!passwordOf(customer))
        raiseNoSuchCustomer(customer);
    // When importRows() raises, commit() is skipped and the destructor rolls back the rows already
    // written: all or nothing.
    const ImportCounts counts = importRows(customer, records);
    transaction.commit();
    return counts;
}

ImportCounts Store::importRows(std::string_view customer, const ImportRecords &records)
{
    ImportCounts counts;
    // For example, three wearers of which one already exists give added 2, replaced 1.
    const auto count = [&counts](bool existed) { ++(existed ? counts.replaced : counts.added); };
    // True when the statement produced a row.
    const auto found = [this](const DialectSql &statement, std::initializer_list<SqlValue> values) {
        return runStep(statement, values).has_value();
    };

    if (const auto *wearers = std::get_if<std::vector<ImportedWearer>>(&records)) {
        for (const ImportedWearer &w : *wearers) {
            // The check comes before the upsert; afterwards the row would always exist and every
            // record would count as replaced. A number repeated in one file counts as replaced on
            // its second occurrence.
            count(found(wearerExists, {customer, w.number}));
            runStep(wearerUpsert,
                    {customer, w.number, w.surname, w.firstName, w.room, w.deliveryAddress, w.livingArea});
        }
    } else if (const auto *items = std::get_if<std::vector<ImportedItem>>(&records)) {
        for (const ImportedItem &it : *items) {
            // Checking first yields the line-numbered message instead of a foreign-key error from
            // the engine.
            if (!found(wearerExists, {customer, it.wearer}))
                raiseNoSuchWearer(it.line, it.wearer, customer);
            count(found(itemExists, {customer, it.id}));
            runStep(itemUpsert, {customer, it.id, it.wearer, it.articleNumber, it.article, it.location, it.receipts,
                                 it.created, it.received, it.dispatched, it.lastBatch, it.size, it.maxWashes});
        }
    } else {
        // New passes follow the customer's highest identifier, in the file's order.
        std::int64_t nextId = runStep(lastWashId, {customer}).value_or(0) + 1;
        // The counter starts above the customer's highest wash_id. For example, with 40 present,
        // two new passes get 41 and 42; updated passes use no identifier.
        for (const ImportedWash &w : std::get<std::vector<ImportedWash>>(records)) {
            if (!found(itemExists, {customer, w.itemId}))
                raiseNoSuchItem(w.line, w.itemId, customer);
            // The wash_id already stored for this item and pass, if any.
            const std::optional<std::int64_t> existing = runStep(washOfPass, {customer, w.itemId, w.pass});
            count(existing.has_value());
            // An existing pass keeps its wash_id.
            if (existing)
                runStep(washUpdate, {customer, *existing, w.received, w.dispatched, w.batch});
            else
                runStep(washInsert, {customer, nextId++, w.itemId, w.pass, w.received, w.dispatched, w.batch});
        }
    }
    return counts;
}

bool Store::checkCredentials(std::string_view customer, std::string_view password, VerifiedCredentials &verified)
{
    // passwordOf() may return nullopt; checkAgainst() handles that case with the same hashing
    // cost.
    return checkAgainst(passwordOf(customer), customer, password, verified);
}

bool Store::checkCredentialsAround(std::string_view customer, std::string_view password, VerifiedCredentials &verified,
                                   const std::function<void()> &read)
{
    // Here `read` runs only after a successful check. A backend's override may run it earlier.
    if (!checkCredentials(customer, password, verified))
        return false;
    read();
    return true;
}

bool Store::checkAgainst(const std::optional<PasswordHash> &stored, std::string_view customer,
                         std::string_view password, VerifiedCredentials &verified)
{
    // For an unknown customer, any cached entry for the pair is dropped and the hash work still
    // runs, so the reply costs what a wrong password costs.
    if (!stored) {
        verified.forget(customer, password);
        return verifyAgainstNoRecord(password);
    }
    // A cache hit skips the hash computation. The cache is keyed by the stored hash as well, so
    // after a password change the entry no longer matches.
    if (verified.contains(customer, *stored, password))
        return true;
    // A wrong password also removes any cached entry for the pair.
    if (!verifyPassword(password, *stored)) {
        verified.forget(customer, password);
        return false;
    }
    verified.insert(customer, *stored, password);
    return true;
}

namespace {

QString quoted(std::string_view text)
{
    // The explicit length is needed because a string_view need not end in a null character.
    return QStringLiteral("\"%1\"").arg(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

} // namespace

void raiseNoSuchCustomer(std::string_view customer)
{
    throw EImportError(
        QStringLiteral("customer %1 does not exist; add it with --add-customer first").arg(quoted(customer)));
}

void raiseNoSuchWearer(int line, std::int64_t wearer, std::string_view customer)
{
    // The chained arg() calls fill %1 with the line, %2 with the wearer and %3 with the customer.
    throw EImportError(QStringLiteral("line %1: TraegerNr %2 is no wearer of customer %3; import the wearers first")
                           .arg(line)
                           .arg(wearer)
                           .arg(quoted(customer)));
}

void raiseNoSuchItem(int line, std::string_view item, std::string_view customer)
{
    // The two-string arg() fills %2 and %3 in one call.
    throw EImportError(QStringLiteral("line %1: WaescheID %2 is no laundry item of customer %3; import the items first")
                           .arg(line)
                           .arg(quoted(item), quoted(customer)));
}

void refuseNewerSchema(int found)
{
    // Equal and older versions pass without error.
    if (found > currentSchemaVersion)
        throw EDatabaseError(QStringLiteral("The database has schema version %1; this program knows up to %2."
                                            " Use a newer plivora-service.")
                                 .arg(found)
                                 .arg(currentSchemaVersion));
}

bool isPostgresUri(std::string_view database)
{
    // A case-sensitive prefix test only; the URI is not validated here.
    return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

std::string displayName(const std::string &database)
{
    if (!isPostgresUri(database))
        return database;
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(database.c_str(), &error);
    if (!options) {
        // The parse error text is freed rather than shown.
        PQfreemem(error);
        return "postgresql://(unreadable URI)";
    }
    std::string user, host, port, dbname;
    // The option array ends with an entry whose keyword is null. Only user, host, port and dbname
    // are kept, so the password and other options never reach the shown text.
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        const std::string_view key = o->keyword;
        const std::string value = o->val ? o->val : "";
        if (key == "user")
            user = value;
        else if (key == "host")
            host = value;
        else if (key == "port")
            port = value;
        else if (key == "dbname")
            dbname = value;
    }
    PQconninfoFree(options);
    std::string shown = "postgresql://";
    if (!user.empty())
        shown += user + "@";
    shown += host;
    if (!port.empty())
        shown += ":" + port;
    return shown + "/" + dbname;
}

std::unique_ptr<Store> openStore(const std::string &database, StoreAccess access)
{
    if (isPostgresUri(database))
        return std::make_unique<PgStore>(database);
    // The mapping is ReadOnly to ReadOnly, Existing to ReadWrite, and ReadWrite to Create. For
    // PostgreSQL, `access` is not used.
    const SqliteDatabase::Mode mode = access == StoreAccess::ReadOnly   ? SqliteDatabase::Mode::ReadOnly
                                      : access == StoreAccess::Existing ? SqliteDatabase::Mode::ReadWrite
                                                                        : SqliteDatabase::Mode::Create;
    return std::make_unique<SqliteStore>(database, mode);
}

} // namespace service
