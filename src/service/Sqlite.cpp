/*
 * Wraps the SQLite C API in three RAII classes. SqliteDatabase owns one connection opened in a
 * chosen mode. SqliteStatement owns one statement compiled on that connection and reports engine
 * failures through the connection's raise(). SqliteTransaction brackets work in BEGIN IMMEDIATE
 * and rolls back unless commit() ran. Every failure surfaces as EDatabaseError with the engine's
 * message, and statements and transactions keep a pointer or reference to their database, so it
 * must outlive them.
 */
#include "service/Sqlite.h"

#include <sqlite3.h>

#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace service {

namespace {

// SQLite would create the file with the umask's mode, often world-readable; the
// file holds password hashes. Its journal and WAL files take the file's mode.
void createPrivately(const std::string &path)
{
    // O_EXCL makes the call fail with EEXIST when the file already exists, so an existing database
    // keeps its mode and content; only a new file gets 0600, and it is left empty for SQLite to
    // fill.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    // An existing file is not an error, because Create mode also opens a database made earlier.
    if (errno != EEXIST)
        throw EDatabaseError(QStringLiteral("Cannot create database \"%1\": %2")
                                 .arg(QString::fromStdString(path), QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

SqliteDatabase::SqliteDatabase(const std::string &path, Mode mode)
{
    int flags = SQLITE_OPEN_NOMUTEX; // every connection stays on the thread that made it
    switch (mode) {
    case Mode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    case Mode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case Mode::Create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    }
    // The empty path and ":memory:" name no file on disk, so there is nothing to create.
    if (mode == Mode::Create && !path.empty() && path != ":memory:")
        createPrivately(path);
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // With a handle, sqlite3_errmsg gives the specific reason; without one, only the generic
        // text for the code is available.
        const QString message =
            QStringLiteral("Cannot open database \"%1\": %2")
                .arg(QString::fromStdString(path), QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc)));
        // The handle is closed here because the destructor never runs when a constructor throws.
        sqlite3_close(m_db);
        m_db = nullptr;
        throw EDatabaseError(message);
    }
    sqlite3_extended_result_codes(m_db, 1);
    // A locked database is retried for up to 5000 ms before SQLITE_BUSY reaches the caller as an
    // error.
    sqlite3_busy_timeout(m_db, 5000);
    // Readers never wait for a writer (an import while serving), and a backup
    // can be taken while the service runs. The mode stays with the file.
    if (mode != Mode::ReadOnly) {
        // The same cleanup as above: a failed WAL switch must not leak the open handle.
        try {
            exec("PRAGMA journal_mode = WAL");
        } catch (...) {
            sqlite3_close(m_db);
            m_db = nullptr;
            throw;
        }
    }
}

SqliteDatabase::~SqliteDatabase()
{
    // Unlike sqlite3_close, sqlite3_close_v2 does not fail while statements are still unfinalized;
    // the connection is freed once the last one is finalized.
    sqlite3_close_v2(m_db);
}

void SqliteDatabase::exec(const char *sql)
{
    char *error = nullptr;
    // sqlite3_exec runs each statement of the text in turn and stops at the first error; the error
    // text it allocates is copied and then released with sqlite3_free.
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : sqlite3_errmsg(m_db));
        sqlite3_free(error);
        throw EDatabaseError(QStringLiteral("Database error: %1").arg(message));
    }
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql)
{
    return SqliteStatement(*this, sql);
}

void SqliteDatabase::raise(const char *context) const
{
    throw EDatabaseError(QStringLiteral("Database error (%1): %2")
                             .arg(QString::fromUtf8(context), QString::fromUtf8(sqlite3_errmsg(m_db))));
}

SqliteStatement::SqliteStatement(SqliteDatabase &db, std::string_view sql) : m_db(&db)
{
    // Passing the length means the text need not be null-terminated. PERSISTENT hints that the
    // statement will be reused many times. Any text after the first statement is ignored.
    if (sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &m_stmt,
                           nullptr)
        != SQLITE_OK)
        db.raise("prepare");
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

// The moved-from object keeps a null handle, so its destructor's sqlite3_finalize does nothing.
SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

int SqliteStatement::index(const char *name) const
{
    // The name includes its prefix, for example ":customer"; 0 means the statement has no such
    // parameter.
    const int i = sqlite3_bind_parameter_index(m_stmt, name);
    if (i == 0)
        throw EDatabaseError(QStringLiteral("Database error: unknown parameter %1").arg(QString::fromUtf8(name)));
    return i;
}

void SqliteStatement::check(int rc, const char *context) const
{
    if (rc != SQLITE_OK)
        m_db->raise(context);
}

void SqliteStatement::bind(const char *name, std::int64_t value)
{
    check(sqlite3_bind_int64(m_stmt, index(name), value), "bind");
}

void SqliteStatement::bind(const char *name, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the view need not outlive the
    // call.
    check(sqlite3_bind_text64(m_stmt, index(name), text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), "bind");
}

void SqliteStatement::bindBlob(const char *name, std::string_view bytes)
{
    check(sqlite3_bind_blob64(m_stmt, index(name), bytes.data(), bytes.size(), SQLITE_TRANSIENT), "bind");
}

void SqliteStatement::bindNull(const char *name)
{
    check(sqlite3_bind_null(m_stmt, index(name)), "bind");
}

void SqliteStatement::bind(int position, std::int64_t value)
{
    check(sqlite3_bind_int64(m_stmt, position, value), "bind");
}

void SqliteStatement::bind(int position, std::string_view text)
{
    check(sqlite3_bind_text64(m_stmt, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), "bind");
}

void SqliteStatement::bindNull(int position)
{
    check(sqlite3_bind_null(m_stmt, position), "bind");
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any other code, such as busy after the timeout or a constraint violation, throws; raise()
    // never returns.
    m_db->raise("step");
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_stmt);
    // Without clearing, values from the previous use would stay bound to parameters the next use
    // leaves unset.
    sqlite3_clear_bindings(m_stmt);
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::string_view SqliteStatement::text(int column) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!p)
        return {};
    // NULL gives an empty view. The length is read after the text so that it matches the converted
    // UTF-8. The view points into the statement and is valid only until the next step, reset or
    // finalize.
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column))};
}

SqliteTransaction::SqliteTransaction(SqliteDatabase &db) : m_db(db)
{
    // IMMEDIATE takes the write lock at once, so a competing writer waits out the busy timeout
    // here instead of failing later.
    m_db.exec("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction()
{
    // m_open is still true if COMMIT threw, so that transaction is rolled back here; the result is
    // ignored because a destructor must not throw.
    if (m_open)
        sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit()
{
    m_db.exec("COMMIT");
    m_open = false;
}

std::string_view SqliteStatement::blob(int column) const
{
    const auto *p = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    // A zero-length blob also gives a null pointer, and it is returned as an empty view.
    if (!p)
        return {};
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column))};
}

} // namespace service
