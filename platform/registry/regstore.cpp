#include "platform/registry/regstore.h"

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "platform/base/textconv.h"

namespace qrm::reg {
namespace {

// Marks a database as ours, so that some other program's SQLite file is refused, not altered.
constexpr int kApplicationId = 0x51524D52;
constexpr int kSchemaVersion = 1;
// Long enough that several processes writing at full speed never see a spurious failure.
constexpr int kBusyTimeoutMs = 30000;

const char* const kSchema = R"sql(
CREATE TABLE keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,  -- never reused: a stale handle must not find a new key
    parent INTEGER NOT NULL,
    name BLOB NOT NULL,                    -- UTF-16LE as written
    fold BLOB NOT NULL,                    -- case-folded UTF-16BE: sorts in code-unit order
    written INTEGER NOT NULL,
    UNIQUE(parent, fold));
CREATE TABLE vals(
    id INTEGER PRIMARY KEY,                -- order of first write
    key INTEGER NOT NULL,
    name BLOB NOT NULL,
    fold BLOB NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, fold));
CREATE INDEX vals_order ON vals(key, id);  -- enumeration in write order without sorting
INSERT INTO keys(id, parent, name, fold, written) VALUES
    (1, 0, x'', x'01', 0), (2, 0, x'', x'02', 0), (3, 0, x'', x'03', 0), (4, 0, x'', x'04', 0);
)sql";

struct State {
    sqlite3* db = nullptr;
    std::string path;
    pid_t pid = 0;
    uint64_t generation = 0;
    int depth = 0; // open transaction levels
    // What the last flush covered: a write transaction of this connection since then, or a
    // change of the data version (commits of other connections), needs another.
    bool written = true;
    int64_t flushedVersion = -1;
    bool synced = false;               // the folder was synced on this connection
    std::vector<std::string> madeDirs; // folders this open created, outermost first, unsynced
    std::unordered_map<const char*, sqlite3_stmt*> stmts;
    // Resolved paths: held while the file is as it was when they were resolved (the header of
    // the log's index, else the data version for other connections' commits; this connection's
    // own writes empty it).
    std::unordered_map<std::string, KeyId> paths;
    int64_t pathsVersion = -1; // when the pragma was asked last
    std::array<unsigned char, 48> pathsLog{};
    bool pathsLogKnown = false; // when the log index was read last
    bool pathsFresh = false;    // the version was checked since the last write began
};

State& S() {
    static State state;
    return state;
}

LONG MapSqlite(int rc) {
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_NOMEM:
        return ERROR_OUTOFMEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
        return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOTADB:
        return ERROR_BADDB;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_TOOBIG:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_IOERR:
        return ERROR_REGISTRY_IO_FAILED;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

int64_t NowFileTime() {
    using namespace std::chrono;
    // FILETIME counts 100 ns ticks since 1601-01-01.
    constexpr int64_t kEpochDelta = 116444736000000000LL;
    return kEpochDelta +
           duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

std::string NameBlob(std::u16string_view s) {
    std::string b(s.size() * 2, '\0');
    for (size_t i = 0; i < s.size(); ++i) {
        b[2 * i] = static_cast<char>(s[i] & 0xff);
        b[2 * i + 1] = static_cast<char>(s[i] >> 8);
    }
    return b;
}

std::string FoldBlob(std::u16string_view s) {
    std::u16string f = FoldCase(s);
    std::string b(f.size() * 2, '\0');
    for (size_t i = 0; i < f.size(); ++i) {
        b[2 * i] = static_cast<char>(f[i] >> 8);
        b[2 * i + 1] = static_cast<char>(f[i] & 0xff);
    }
    return b;
}

std::u16string BlobName(const void* p, int n) {
    const auto* b = static_cast<const unsigned char*>(p);
    std::u16string s(static_cast<size_t>(n) / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return s;
}

// A cached prepared statement, reset and unbound when it goes out of scope.
class Stmt {
public:
    explicit Stmt(const char* sql) {
        State& st = S();
        auto it = st.stmts.find(sql);
        if (it != st.stmts.end()) {
            m_stmt = it->second;
        } else {
            m_rc = sqlite3_prepare_v3(st.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
            if (m_rc == SQLITE_OK)
                st.stmts.emplace(sql, m_stmt);
        }
    }
    ~Stmt() {
        if (m_stmt) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return m_stmt != nullptr; }
    LONG error() const { return MapSqlite(m_rc); }
    Stmt& Int(int i, int64_t v) {
        if (m_stmt)
            sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Stmt& Blob(int i, const std::string& v) {
        if (m_stmt)
            sqlite3_bind_blob(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Blob(int i, const BYTE* p, DWORD n) {
        // A zero-length blob, not NULL, so that the NOT NULL column accepts empty data.
        if (m_stmt)
            sqlite3_bind_blob64(m_stmt, i, n ? p : reinterpret_cast<const BYTE*>(""), n,
                                SQLITE_TRANSIENT);
        return *this;
    }
    // Steps once: SQLITE_ROW, SQLITE_DONE or an error, kept for error().
    int Step() {
        if (!m_stmt)
            return m_rc;
        m_rc = sqlite3_step(m_stmt);
        return m_rc;
    }
    // Runs a statement that returns no rows.
    LONG Run() {
        int rc = Step();
        return rc == SQLITE_DONE || rc == SQLITE_ROW ? ERROR_SUCCESS : MapSqlite(rc);
    }
    int64_t ColInt(int c) const { return sqlite3_column_int64(m_stmt, c); }
    std::u16string ColName(int c) const {
        return BlobName(sqlite3_column_blob(m_stmt, c), sqlite3_column_bytes(m_stmt, c));
    }
    std::string ColBlob(int c) const {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, c));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, c))) : "";
    }
    std::string ColText(int c) const {
        const auto* p = sqlite3_column_text(m_stmt, c);
        return p ? reinterpret_cast<const char*>(p) : "";
    }
    std::vector<BYTE> ColData(int c) const {
        const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(m_stmt, c));
        return std::vector<BYTE>(p, p + sqlite3_column_bytes(m_stmt, c));
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

LONG ExecSql(const char* sql) {
    return MapSqlite(sqlite3_exec(S().db, sql, nullptr, nullptr, nullptr));
}

void CloseDb() {
    State& st = S();
    for (auto& [sql, stmt] : st.stmts)
        sqlite3_finalize(stmt);
    st.stmts.clear();
    st.paths.clear();
    st.pathsFresh = false;
    if (st.db)
        sqlite3_close_v2(st.db);
    st.db = nullptr;
    st.depth = 0;
    st.written = true;
    st.synced = false;
    st.madeDirs.clear();
}

std::string ParentDir(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

LONG MakeParentDirs(const std::string& path) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string dir = path.substr(0, pos);
        if (mkdir(dir.c_str(), 0700) == 0)
            S().madeDirs.push_back(dir);
        else if (errno != EEXIST)
            return ERROR_CANTOPEN;
    }
    return ERROR_SUCCESS;
}

int PragmaInt(const char* sql, LONG& err) {
    Stmt s(sql);
    int rc = s.Step();
    if (rc != SQLITE_ROW) {
        err = rc == SQLITE_DONE ? ERROR_BADDB : MapSqlite(rc);
        return 0;
    }
    err = ERROR_SUCCESS;
    return static_cast<int>(s.ColInt(0));
}

enum class FileKind { Empty, Ours, Foreign };

// What the open file holds, by reading only: with WAL a read never waits for a writer, so a
// program starting while another one writes is not held up.
LONG Inspect(FileKind& kind) {
    LONG err;
    int appId = PragmaInt("PRAGMA application_id", err);
    int version = err == ERROR_SUCCESS ? PragmaInt("PRAGMA user_version", err) : 0;
    int tables = 0;
    if (err == ERROR_SUCCESS) {
        Stmt s("SELECT count(*) FROM sqlite_master");
        if (s.Step() == SQLITE_ROW)
            tables = static_cast<int>(s.ColInt(0));
        else
            err = s.error();
    }
    if (err != ERROR_SUCCESS)
        return err;
    if (appId == 0 && version == 0 && tables == 0)
        kind = FileKind::Empty;
    else if (appId == kApplicationId && version == kSchemaVersion)
        kind = FileKind::Ours;
    else
        kind = FileKind::Foreign;
    return ERROR_SUCCESS;
}

// Creates the schema in a file found empty; another process may have done so meanwhile.
LONG CreateSchema() {
    LONG err = ExecSql("BEGIN IMMEDIATE");
    if (err != ERROR_SUCCESS)
        return err;
    FileKind kind = FileKind::Foreign;
    err = Inspect(kind);
    if (err == ERROR_SUCCESS && kind == FileKind::Empty) {
        err = ExecSql(kSchema);
        if (err == ERROR_SUCCESS)
            err = ExecSql("PRAGMA application_id = 1364348242");
        if (err == ERROR_SUCCESS)
            err = ExecSql("PRAGMA user_version = 1");
    } else if (err == ERROR_SUCCESS && kind == FileKind::Foreign) {
        err = ERROR_BADDB;
    }
    if (err == ERROR_SUCCESS)
        return ExecSql("COMMIT");
    ExecSql("ROLLBACK");
    return err;
}

// WAL: readers never block writers, and a commit that returned is in the log even if the
// process is killed right after. Switching a file to WAL needs it to itself and fails at once,
// without the busy handler, while another process is opening it too: retry for as long as a
// lock may take. A file already in WAL is left as it is.
LONG UseWal() {
    {
        Stmt mode("PRAGMA journal_mode");
        if (mode.Step() == SQLITE_ROW && mode.ColText(0) == "wal")
            return ERROR_SUCCESS;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    int rc;
    for (int attempt = 0;; ++attempt) {
        Stmt wal("PRAGMA journal_mode=WAL");
        rc = wal.Step();
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + attempt % 8));
    }
    return rc == SQLITE_ROW ? ERROR_SUCCESS : MapSqlite(rc);
}

// At the process's end (exit, or ExitProcess's quick_exit) the connection is closed, so that the
// last program to close the file checkpoints the log into it and removes the log: the file alone
// is then the whole registry. A thread still inside a registry call keeps the connection open
// (its commits are safe in the log; the next program's close merges them).
void CloseAtProcessEnd() {
    std::unique_lock lock(StoreMutex(), std::try_to_lock);
    if (lock.owns_lock() && S().db && S().pid == getpid() && S().depth == 0)
        CloseDb();
}

LONG OpenDb(const std::string& path) {
    State& st = S();
    LONG err = MakeParentDirs(path);
    if (err != ERROR_SUCCESS)
        return err;
    int rc =
        sqlite3_open_v2(path.c_str(), &st.db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        CloseDb();
        return MapSqlite(rc);
    }
    sqlite3_extended_result_codes(st.db, 1);
    sqlite3_busy_timeout(st.db, kBusyTimeoutMs);
    // Some other program's file is refused before anything in it changes, its journal mode too.
    // The three reads of Inspect see one state: one read transaction, which never waits.
    FileKind kind = FileKind::Foreign;
    err = ExecSql("BEGIN");
    if (err == ERROR_SUCCESS) {
        err = Inspect(kind);
        ExecSql("COMMIT");
    }
    if (err == ERROR_SUCCESS && kind == FileKind::Foreign)
        err = ERROR_BADDB;
    if (err == ERROR_SUCCESS)
        err = UseWal();
    // NORMAL syncs at checkpoints; RegFlushKey syncs explicitly.
    if (err == ERROR_SUCCESS)
        err = ExecSql("PRAGMA synchronous=NORMAL");
    if (err == ERROR_SUCCESS && kind == FileKind::Empty)
        err = CreateSchema();
    if (err != ERROR_SUCCESS) {
        CloseDb();
        return err;
    }
    static std::once_flag registered;
    std::call_once(registered, [] {
        std::atexit(CloseAtProcessEnd);
        std::at_quick_exit(CloseAtProcessEnd);
    });
    return ERROR_SUCCESS;
}

LONG Touch(KeyId key, int64_t now) {
    Stmt s("UPDATE keys SET written = ?2 WHERE id = ?1");
    return s.Int(1, key).Int(2, now).Run();
}

// What a lookup that found no row means: 'absent' while the key exists, else why not.
LONG Missing(int rc, KeyId key, LONG absent) {
    if (rc != SQLITE_DONE)
        return MapSqlite(rc);
    LONG err = KeyExists(key);
    return err == ERROR_SUCCESS ? absent : err;
}

LONG SyncFile(const std::string& file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ERROR_REGISTRY_IO_FAILED;
    int rc = fsync(fd);
    close(fd);
    return rc == 0 ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

// Makes every commit so far durable. Commits are frames in the log (synchronous=NORMAL writes
// them unsynced), so the log is synced; the main file needs nothing, since SQLite syncs it
// itself at the end of each checkpoint, before the log's frames may be reused. The log stays
// the same file while this connection is open (only the last connection to close removes
// it), so the folder, which must hold the log's and the main file's names after a crash, is
// synced once per connection; so is each folder this open created, in the folder holding it,
// or a crash could lose the new folder with the file in it. Without a log (another journal
// mode) the main file is synced.
LONG SyncCommits() {
    State& st = S();
    const std::string log = st.path + "-wal";
    LONG err = SyncFile(log);
    if (err != ERROR_SUCCESS && access(log.c_str(), F_OK) != 0)
        err = SyncFile(st.path);
    if (err != ERROR_SUCCESS || st.synced)
        return err;
    err = SyncFile(ParentDir(st.path));
    while (err == ERROR_SUCCESS && !st.madeDirs.empty()) {
        err = SyncFile(ParentDir(st.madeDirs.back()));
        if (err == ERROR_SUCCESS)
            st.madeDirs.pop_back();
    }
    return err;
}

} // namespace

std::recursive_mutex& StoreMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::string RegistryFilePath() {
    const char* reg = std::getenv("QRM_REGISTRY");
    if (reg && *reg)
        return reg;
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : "/tmp";
        }
        base = std::string(home) + "/.local/share";
    }
    return base + "/qrm/registry.db";
}

LONG EnsureOpen() {
    State& st = S();
    if (st.db && st.pid != getpid()) {
        // A connection must not cross fork(); the child leaves the parent's alone and opens its
        // own.
        st.stmts.clear();
        st.paths.clear();
        st.pathsFresh = false;
        st.db = nullptr;
        st.depth = 0;
        st.written = true;
        st.synced = false;
    }
    std::string path = RegistryFilePath();
    if (st.db && (st.path == path || st.depth > 0))
        return ERROR_SUCCESS;
    CloseDb();
    LONG err = OpenDb(path);
    if (err != ERROR_SUCCESS)
        return err;
    st.path = path;
    st.pid = getpid();
    ++st.generation;
    return ERROR_SUCCESS;
}

uint64_t Generation() {
    return S().generation;
}

KeyId RootKeyId(HKEY root) {
    auto v = reinterpret_cast<uintptr_t>(root);
    if (v >= 0x80000000u && v <= 0x80000003u)
        return static_cast<KeyId>(v - 0x80000000u + 1);
    return 0;
}

LONG Begin() {
    State& st = S();
    if (st.depth > 0) {
        LONG err = ExecSql("SAVEPOINT nested");
        if (err == ERROR_SUCCESS)
            ++st.depth;
        return err;
    }
    // Another process's write transaction is waited out here, not in SQLite's busy handler:
    // between attempts the store is free, so this process's readers (which WAL never makes
    // wait) go on meanwhile. The caller holds StoreMutex() once, as every Reg* call does.
    const uint64_t generation = st.generation;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (int attempt = 0;; ++attempt) {
        sqlite3_busy_timeout(st.db, 0);
        int rc = sqlite3_exec(st.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(st.db, kBusyTimeoutMs);
        if (rc == SQLITE_OK) {
            st.depth = 1;
            st.written = true;
            st.paths.clear(); // a key this transaction deletes must not be found afterwards
            st.pathsFresh = false;
            return ERROR_SUCCESS;
        }
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
            return MapSqlite(rc);
        StoreMutex().unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + attempt % 8));
        StoreMutex().lock();
        // Another thread switched to another file meanwhile: what the caller resolved is stale.
        if (!st.db || st.generation != generation || st.pid != getpid())
            return ERROR_INVALID_HANDLE;
    }
}

LONG BeginRead() {
    State& st = S();
    if (st.depth > 0)
        return ERROR_INVALID_FUNCTION;
    LONG err = ExecSql("BEGIN");
    if (err != ERROR_SUCCESS)
        return err;
    // The snapshot starts with the first read, so read at once.
    Stmt first("SELECT 1 FROM keys LIMIT 1");
    int rc = first.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        ExecSql("ROLLBACK");
        return MapSqlite(rc);
    }
    st.depth = 1;
    return ERROR_SUCCESS;
}

LONG Commit() {
    State& st = S();
    LONG err = ExecSql(st.depth == 1 ? "COMMIT" : "RELEASE nested");
    if (err != ERROR_SUCCESS) {
        Rollback();
        return err;
    }
    --st.depth;
    return ERROR_SUCCESS;
}

void Rollback() {
    State& st = S();
    if (st.depth == 0)
        return;
    if (st.depth == 1)
        ExecSql("ROLLBACK");
    else
        ExecSql("ROLLBACK TO nested; RELEASE nested");
    --st.depth;
}

namespace {

// The cache's name of a path below a key: the start key and the folded components joined by a
// folded backslash (which no component holds), so spellings that differ only in case share it.
std::string PathName(KeyId start, const std::vector<std::u16string_view>& parts) {
    std::string name(reinterpret_cast<const char*>(&start), sizeof start);
    for (std::u16string_view part : parts) {
        name += FoldBlob(u"\\");
        name += FoldBlob(part);
    }
    return name;
}

// The header of the log's index (its first copy), which every commit to the file rewrites, by
// any connection, this one's too: read where SQLite keeps it mapped, it costs nanoseconds where
// PRAGMA data_version costs a read transaction. False while it is not mapped yet.
bool ReadLogIndexHeader(std::array<unsigned char, 48>& header) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(S().db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
        return false;
    void volatile* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || !region)
        return false;
    // As SQLite reads it: a commit that ended before this read is seen whole; one under way
    // reads as a change.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    const auto* bytes = static_cast<const volatile unsigned char*>(region);
    for (size_t i = 0; i < header.size(); ++i)
        header[i] = bytes[i];
    return true;
}

// Empties the cache when the file has changed since it was filled. Outside transactions only:
// inside one, what it resolves may be rolled back.
bool PathsUsable() {
    State& st = S();
    st.pathsFresh = false;
    if (st.depth > 0)
        return false;
    std::array<unsigned char, 48> header;
    if (ReadLogIndexHeader(header)) {
        if (!st.pathsLogKnown || header != st.pathsLog) {
            st.paths.clear();
            st.pathsLog = header;
            st.pathsLogKnown = true;
            st.pathsVersion = -1;
        }
    } else {
        LONG err;
        const int64_t version = PragmaInt("PRAGMA data_version", err);
        if (err != ERROR_SUCCESS)
            return false;
        if (version != st.pathsVersion) {
            st.paths.clear();
            st.pathsVersion = version;
            st.pathsLogKnown = false;
        }
    }
    st.pathsFresh = true;
    return true;
}

} // namespace

bool CachedPath(KeyId start, const std::vector<std::u16string_view>& parts, KeyId& key) {
    if (!PathsUsable())
        return false;
    State& st = S();
    auto it = st.paths.find(PathName(start, parts));
    if (it == st.paths.end())
        return false;
    key = it->second;
    return true;
}

void RememberPath(KeyId start, const std::vector<std::u16string_view>& parts, KeyId key) {
    State& st = S();
    // Only what was resolved against the version checked last, outside transactions.
    if (st.depth > 0 || !st.pathsFresh)
        return;
    constexpr size_t kMaxPaths = 4096; // a program resolves a few dozen; a tool may walk all
    if (st.paths.size() >= kMaxPaths)
        st.paths.clear();
    st.paths.emplace(PathName(start, parts), key);
}

LONG KeyExists(KeyId id) {
    Stmt s("SELECT 1 FROM keys WHERE id = ?1");
    int rc = s.Int(1, id).Step();
    if (rc == SQLITE_ROW)
        return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : MapSqlite(rc);
}

LONG FindChild(KeyId parent, std::u16string_view name, KeyId& child) {
    Stmt s("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
    int rc = s.Int(1, parent).Blob(2, FoldBlob(name)).Step();
    if (rc == SQLITE_ROW) {
        child = s.ColInt(0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : MapSqlite(rc);
}

LONG CreateChild(KeyId parent, std::u16string_view name, KeyId& child) {
    int64_t now = NowFileTime();
    Stmt s("INSERT INTO keys(parent, name, fold, written) VALUES (?1, ?2, ?3, ?4)");
    LONG err = s.Int(1, parent).Blob(2, NameBlob(name)).Blob(3, FoldBlob(name)).Int(4, now).Run();
    if (err != ERROR_SUCCESS)
        return err;
    child = sqlite3_last_insert_rowid(S().db);
    return Touch(parent, now);
}

LONG DeleteTree(KeyId id) {
    Stmt vals("WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL "
              "SELECT k.id FROM keys k JOIN t ON k.parent = t.id) "
              "DELETE FROM vals WHERE key IN t");
    LONG err = vals.Int(1, id).Run();
    if (err != ERROR_SUCCESS)
        return err;
    Stmt keys("WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL "
              "SELECT k.id FROM keys k JOIN t ON k.parent = t.id) "
              "DELETE FROM keys WHERE id IN t");
    return keys.Int(1, id).Run();
}

LONG GetValue(KeyId key, std::u16string_view name, DWORD& type, std::vector<BYTE>& data) {
    Stmt s("SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
    int rc = s.Int(1, key).Blob(2, FoldBlob(name)).Step();
    if (rc == SQLITE_ROW) {
        type = static_cast<DWORD>(s.ColInt(0));
        data = s.ColData(1);
        return ERROR_SUCCESS;
    }
    return Missing(rc, key, ERROR_FILE_NOT_FOUND);
}

LONG SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, DWORD cb) {
    LONG err = KeyExists(key);
    if (err != ERROR_SUCCESS)
        return err;
    // An existing value keeps its name's case and its place in the enumeration order.
    Stmt s("INSERT INTO vals(key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
           "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    err = s.Int(1, key)
              .Blob(2, NameBlob(name))
              .Blob(3, FoldBlob(name))
              .Int(4, type)
              .Blob(5, data, cb)
              .Run();
    if (err != ERROR_SUCCESS)
        return err;
    return Touch(key, NowFileTime());
}

LONG DeleteValue(KeyId key, std::u16string_view name) {
    Stmt s("DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    LONG err = s.Int(1, key).Blob(2, FoldBlob(name)).Run();
    if (err != ERROR_SUCCESS)
        return err;
    if (sqlite3_changes(S().db) == 0) {
        return Missing(SQLITE_DONE, key, ERROR_FILE_NOT_FOUND);
    }
    return Touch(key, NowFileTime());
}

// Continues from the cursor when the caller asks for the same or the next index.
bool FromCursor(const EnumCursor* cursor, DWORD index) {
    return cursor && cursor->valid && (index == cursor->index || index == cursor->index + 1);
}

LONG EnumValue(KeyId key, DWORD index, ValueRecord& out, EnumCursor* cursor) {
    const bool step = FromCursor(cursor, index);
    Stmt byOffset("SELECT id, name, type, data FROM vals WHERE key = ?1 ORDER BY id "
                  "LIMIT 1 OFFSET ?2");
    Stmt byCursor("SELECT id, name, type, data FROM vals WHERE key = ?1 AND id >= ?2 ORDER BY id "
                  "LIMIT 1");
    Stmt& s = step ? byCursor : byOffset;
    s.Int(1, key).Int(2, step ? cursor->lastId + (index == cursor->index ? 0 : 1) : index);
    int rc = s.Step();
    if (cursor)
        cursor->valid = rc == SQLITE_ROW;
    if (rc != SQLITE_ROW)
        return Missing(rc, key, ERROR_NO_MORE_ITEMS);
    out.name = s.ColName(1);
    out.type = static_cast<DWORD>(s.ColInt(2));
    out.data = s.ColData(3);
    if (cursor) {
        cursor->index = index;
        cursor->lastId = s.ColInt(0);
    }
    return ERROR_SUCCESS;
}

LONG EnumKey(KeyId key, DWORD index, std::u16string& name, int64_t& written, EnumCursor* cursor) {
    const bool step = FromCursor(cursor, index);
    Stmt byOffset("SELECT fold, name, written FROM keys WHERE parent = ?1 ORDER BY fold "
                  "LIMIT 1 OFFSET ?2");
    Stmt same("SELECT fold, name, written FROM keys WHERE parent = ?1 AND fold >= ?2 "
              "ORDER BY fold LIMIT 1");
    Stmt next("SELECT fold, name, written FROM keys WHERE parent = ?1 AND fold > ?2 "
              "ORDER BY fold LIMIT 1");
    Stmt& s = !step ? byOffset : index == cursor->index ? same : next;
    s.Int(1, key);
    if (step)
        s.Blob(2, cursor->lastFold);
    else
        s.Int(2, index);
    int rc = s.Step();
    if (cursor)
        cursor->valid = rc == SQLITE_ROW;
    if (rc != SQLITE_ROW)
        return Missing(rc, key, ERROR_NO_MORE_ITEMS);
    name = s.ColName(1);
    written = s.ColInt(2);
    if (cursor) {
        cursor->index = index;
        cursor->lastFold = s.ColBlob(0);
    }
    return ERROR_SUCCESS;
}

LONG QueryInfo(KeyId key, KeyInfo& info) {
    Stmt k("SELECT written FROM keys WHERE id = ?1");
    int rc = k.Int(1, key).Step();
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? ERROR_KEY_DELETED : MapSqlite(rc);
    info.written = k.ColInt(0);
    Stmt sub("SELECT count(*), coalesce(max(length(name)), 0) / 2 FROM keys WHERE parent = ?1");
    rc = sub.Int(1, key).Step();
    if (rc != SQLITE_ROW)
        return MapSqlite(rc);
    info.subKeys = static_cast<DWORD>(sub.ColInt(0));
    info.maxSubKeyLen = static_cast<DWORD>(sub.ColInt(1));
    Stmt val("SELECT count(*), coalesce(max(length(name)), 0) / 2, coalesce(max(length(data)), 0) "
             "FROM vals WHERE key = ?1");
    rc = val.Int(1, key).Step();
    if (rc != SQLITE_ROW)
        return MapSqlite(rc);
    info.values = static_cast<DWORD>(val.ColInt(0));
    info.maxValueNameLen = static_cast<DWORD>(val.ColInt(1));
    info.maxValueLen = static_cast<DWORD>(val.ColInt(2));
    return ERROR_SUCCESS;
}

LONG Flush() {
    // Commits of other connections change the data version; this connection's own do not, so
    // its write transactions are counted apart. Read before syncing: a commit after the read
    // is covered by the next flush.
    State& st = S();
    LONG err;
    const int64_t version = PragmaInt("PRAGMA data_version", err);
    if (err != ERROR_SUCCESS)
        return err;
    if (!st.written && version == st.flushedVersion)
        return ERROR_SUCCESS;
    err = SyncCommits();
    if (err != ERROR_SUCCESS)
        return err;
    st.written = st.depth > 0; // what this transaction writes next is not yet committed
    st.flushedVersion = version;
    st.synced = true;
    return ERROR_SUCCESS;
}

LONG Backup(const std::string& file) {
    if (S().depth > 0)
        return ERROR_BUSY; // a copy inside a transaction would hold its uncommitted writes
    // The copy is renamed over FILE: over the open registry or its log it would replace the live
    // file under every program that has it open (their log then belongs to another file).
    struct stat target {};
    if (stat(file.c_str(), &target) == 0) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat own {};
            if (stat((S().path + suffix).c_str(), &own) == 0 && own.st_dev == target.st_dev &&
                own.st_ino == target.st_ino)
                return ERROR_INVALID_PARAMETER;
        }
    }
    // One consistent snapshot, written whole under a temporary name beside the target and then
    // renamed over it: a reader of FILE never sees half a copy.
    std::string temp = file + ".tmp-" + std::to_string(getpid());
    unlink(temp.c_str());
    // Not kept prepared: a prepared VACUUM would hold the file's schema lock between uses.
    sqlite3_stmt* vacuum = nullptr;
    int rc = sqlite3_prepare_v2(S().db, "VACUUM INTO ?1", -1, &vacuum, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(vacuum, 1, temp.c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(vacuum);
    }
    sqlite3_finalize(vacuum);
    LONG err = rc == SQLITE_DONE ? ERROR_SUCCESS : MapSqlite(rc);
    if (err == ERROR_SUCCESS)
        err = SyncFile(temp);
    if (err == ERROR_SUCCESS && rename(temp.c_str(), file.c_str()) != 0)
        err = errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
    if (err == ERROR_SUCCESS)
        err = SyncFile(ParentDir(file));
    if (err != ERROR_SUCCESS)
        unlink(temp.c_str());
    return err;
}

LONG CheckIntegrity() {
    Stmt s("PRAGMA integrity_check");
    int rc = s.Step();
    if (rc != SQLITE_ROW)
        return MapSqlite(rc);
    return s.ColText(0) == "ok" ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
}

} // namespace qrm::reg
