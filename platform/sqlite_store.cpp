#include "platform/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/decimal_text.h"

namespace {

struct StatementCloser {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// At most this many prepared INSERTs are kept; then they are all prepared afresh.
constexpr std::size_t kMaxInserts = 256;

// A file that SQLite may hold a lock on: empty, or beginning with the SQLite header. Read through
// a descriptor held open: closing one of the file while SQLite is connected would give up the
// process's locks on it.
bool looks_like_database(int fd) {
    char header[16];
    const ssize_t n = fd >= 0 ? ::pread(fd, header, sizeof header, 0) : -1;
    return n == 0 || (n == sizeof header && std::memcmp(header, "SQLite format 3", 16) == 0);
}

std::uint32_t big_endian(const unsigned char* bytes, int n) {
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = (value << 8) | bytes[i];
    return value;
}

std::string iso_text(const SYSTEMTIME& m) {
    char iso[64];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d %02d:%02d:%02d", m.wYear, m.wMonth, m.wDay,
                  m.wHour, m.wMinute, m.wSecond);
    return iso;
}

double read_number(const std::string& text, const std::string& separator) {
    double value = 0.0;
    if (!read_decimal_text(text, separator, DecimalSyntax::kPlain, value)) {
        throw EDatabaseError("'" + text + "' is not a number");
    }
    return value;
}

void say_unreadable(const std::string& text, const TFormatSettings& formats) {
    static std::once_flag said;
    std::call_once(said, [&] {
        std::fprintf(stderr,
                     "database: date and time texts such as '%s' (formats '%s' '%s') do not "
                     "tell their moment; they are stored as they are\n",
                     text.c_str(), formats.ShortDateFormat.c_str(), formats.LongTimeFormat.c_str());
    });
}

}  // namespace

std::string access_date_time_to_iso(const std::string& text) {
    SYSTEMTIME moment;
    if (read_date_time_text(text, FormatSettings, moment) != DateTimeReading::kRead) {
        throw EDatabaseError("'" + text + "' is not a date and time");
    }
    return iso_text(moment);
}

// ---- The file ---------------------------------------------------------------------------------

void SqliteStore::fail(int rc) const {
    const std::string message = sqlite3_errmsg(db_);
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            throw EDatabaseBusy(message);
        case SQLITE_FULL:
            throw EDatabaseUnwritable(message, WaitReason::kFull);
        case SQLITE_READONLY:
        case SQLITE_PERM:
            throw EDatabaseUnwritable(message, WaitReason::kReadOnly);
        case SQLITE_IOERR:
            throw EDatabaseUnwritable(message, WaitReason::kIoError);
        case SQLITE_CANTOPEN:
            throw EDatabaseUnwritable(message, WaitReason::kCantOpen);
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            throw EDatabaseGone(message, "");
        default:
            break;
    }
    static const std::string kNoTable = "no such table: ";
    if (message.rfind(kNoTable, 0) == 0)
        throw EDatabaseGone(message, message.substr(kNoTable.size()));
    throw EDatabaseError(message);
}

namespace {

SqliteStore::FileId file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

}  // namespace

bool SqliteStore::open(const std::string& file) {
    if (file.empty()) throw EDatabaseError("no database file given");
    // Without SQLITE_OPEN_CREATE: a missing file stays missing.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        close();
        throw EDatabaseError("cannot open " + file + ": " + message);
    }
    path_ = file;
    own_fd_ = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // No busy handler: a lock is never waited for.
    sqlite3_busy_timeout(db_, 0);
    try {
        setup();
    } catch (const EDatabaseBusy& e) {
        // Another program holds the lock over the start: the file stays open and its setup
        // waits for the lock, unless the file is plainly no database.
        if (!looks_like_database(own_fd_)) {
            close();
            throw EDatabaseError("cannot open " + file + ": " + e.what());
        }
        setup_pending_ = true;
        return false;
    } catch (const EDatabaseError& e) {
        close();
        throw EDatabaseError("cannot open " + file + ": " + e.what());
    }
    return true;
}

void SqliteStore::close() {
    forget_inserts();
    if (db_ != nullptr) {
        // SQLite copies the side file into a moved file no more at the close, and leaves the side
        // files at the old name: copied here, and removed below once all is in the file.
        const bool moved = has_moved();
        bool whole = false;
        if (moved) {
            try {
                whole = checkpoint();
            } catch (const EDatabaseError&) {
            }
        }
        sqlite3_close(db_);
        if (own_fd_ >= 0) ::close(own_fd_);
        own_fd_ = -1;
        if (whole && side_files_unused()) {
            const char* const suffixes[] = {"-wal", "-shm"};
            for (int i = 0; i < 2; ++i) {
                const std::string side = path_ + suffixes[i];
                const FileId now = file_id(side);
                if (now.ino != 0 && now.dev == side_files_[i].dev && now.ino == side_files_[i].ino)
                    ::unlink(side.c_str());
            }
        }
    }
    db_ = nullptr;
    setup_pending_ = false;
    side_files_[0] = side_files_[1] = FileId{};
    side_files_noted_ = false;
    was_whole_ = false;
    short_seen_ = false;
}

// Nobody has the side files at the path open: every connection that uses them holds a read lock
// on one byte of "-shm" (SQLite's dead-man switch) for as long as it is open. Asked once this
// connection is closed: the descriptor opened here can give up no lock of it.
bool SqliteStore::side_files_unused() const {
    const int fd = ::open((path_ + "-shm").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kShmDeadManByte;
    lock.l_len = 1;
    const bool unused = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
    ::close(fd);
    return unused;
}

bool SqliteStore::has_moved() const {
    int moved = 0;
    return db_ != nullptr &&
           sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved != 0;
}

bool SqliteStore::is_deleted() const {
    struct stat st {};
    return own_fd_ >= 0 && ::fstat(own_fd_, &st) == 0 && st.st_nlink == 0;
}

SqliteStore::FileState SqliteStore::file_state() const {
    struct stat st {};
    unsigned char header[100];
    if (own_fd_ < 0 || ::fstat(own_fd_, &st) != 0) return FileState::kUnknown;
    if (st.st_size < static_cast<off_t>(sizeof header) ||
        ::pread(own_fd_, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, "SQLite format 3", 16) != 0) {
        return FileState::kEmptied;
    }
    // The page count of the header holds where the change counter matches its copy.
    std::uint32_t page_size = big_endian(header + 16, 2);
    if (page_size == 1) page_size = 65536;
    const std::uint32_t pages = big_endian(header + 28, 4);
    if (std::memcmp(header + 24, header + 92, 4) == 0 &&
        st.st_size < static_cast<off_t>(page_size) * pages) {
        return FileState::kShort;
    }
    return FileState::kWhole;
}

bool SqliteStore::checkpoint() {
    // Once a copy made the file whole, it stays a database as long as its header says (another
    // program's VACUUM may make it shorter, with a header to match). Emptied or cut short under
    // the connection, it is damaged; shorter than its header is judged only when seen twice, since
    // another program's copy into it writes the first page before the pages that make it longer,
    // and not at all after a copy of this connection failed half-way (a full disk leaves the
    // first page written and the file not grown; the side file still holds every row).
    if (was_whole_) {
        const FileState state = file_state();
        const bool short_now = state == FileState::kShort && !copy_failed_;
        const bool cut = short_now && short_seen_;
        short_seen_ = short_now;
        if (state == FileState::kEmptied || cut) {
            was_whole_ = false;
            short_seen_ = false;
            throw EDatabaseGone("it was emptied or cut short while open", "");
        }
    }
    int frames = -1;
    int copied = -1;
    const int rc =
        sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    copy_failed_ = rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY;
    if (rc != SQLITE_OK) fail(rc);
    if (frames != copied) return false;
    // A whole copy of pages leaves a whole database (not looked at in the file: it may be emptied
    // the next moment, which the next look is to tell).
    if (frames > 0) was_whole_ = true;
    return true;
}

bool SqliteStore::reopen_writable() {
    if (db_ == nullptr || sqlite3_db_readonly(db_, "main") != 1 ||
        ::access(path_.c_str(), W_OK) != 0 || has_moved()) {
        return false;
    }
    sqlite3* fresh = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &fresh, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        sqlite3_db_readonly(fresh, "main") != 0) {
        sqlite3_close(fresh);
        return false;
    }
    forget_inserts();
    sqlite3_close(db_);
    db_ = fresh;
    was_whole_ = false;
    short_seen_ = false;
    sqlite3_busy_timeout(db_, 0);
    ++schema_changes_;
    setup_pending_ = true;
    return true;
}

void SqliteStore::set_up() {
    try {
        setup();
    } catch (const EDatabaseBusy&) {
        throw;
    } catch (const EDatabaseError&) {
        setup_pending_ = false;
        throw;
    }
}

// Reads the schema and sets the journal; EDatabaseBusy while another program holds the lock.
void SqliteStore::setup() {
    // Reading the schema reads the file's header: a file that is not a database fails here,
    // before anything is written.
    pragma("PRAGMA schema_version");
    // A write-protected file stays connected: each statement then fails on its own and is
    // dropped like any failed row, and the start-up goes on with the database.
    if (sqlite3_db_readonly(db_, "main") == 0) {
        // WAL, so that a reader never makes a row wait. Where the folder cannot hold the WAL
        // files the rollback journal stays, slower but just as safe.
        try {
            pragma("PRAGMA journal_mode=WAL");
        } catch (const EDatabaseBusy&) {
            throw;
        } catch (const EDatabaseError&) {
        }
        pragma("PRAGMA synchronous=NORMAL");
        // A WAL that a long reader made large shrinks back to this once it is reset.
        pragma("PRAGMA journal_size_limit=" + std::to_string(kJournalSizeLimit));
    }
    setup_pending_ = false;
}

// ---- Statements -------------------------------------------------------------------------------

// The statement compiled from sql (with the rest of the text in *tail); raises where it does not
// compile.
sqlite3_stmt* SqliteStore::prepare(const std::string& sql, const char** tail,
                                   unsigned flags) const {
    sqlite3_stmt* raw = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), flags, &raw, tail);
    if (rc != SQLITE_OK) fail(rc);
    if (raw == nullptr) throw EDatabaseError("empty statement");
    return raw;
}

// Runs one statement to its end; the first column of its last row, if it has one.
std::string SqliteStore::step(sqlite3_stmt* stmt) const {
    std::string first;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        first = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
    if (rc != SQLITE_DONE) fail(rc);
    return first;
}

std::string SqliteStore::pragma(const std::string& sql) const {
    return step(StatementPtr(prepare(sql)).get());
}

void SqliteStore::run(const AccessStatement& st, const std::vector<std::string>& values,
                      const TFormatSettings& formats) {
    run_in_transaction(st, values, formats);
    // The connection is shared: a transaction left open would swallow the statements of every
    // other command.
    if (st.kind == AccessStatement::Kind::kPlain && in_transaction()) {
        rollback();
        throw EDatabaseError("transactions are not supported on the shared connection");
    }
}

void SqliteStore::run_in_transaction(const AccessStatement& st,
                                     const std::vector<std::string>& values,
                                     const TFormatSettings& formats) {
    if (st.kind == AccessStatement::Kind::kInsert) {
        run_insert(st, values, formats);
    } else {
        ++schema_changes_;
        const char* tail = nullptr;
        const StatementPtr stmt(prepare(st.sql, &tail));
        for (; *tail != '\0'; ++tail) {
            if (!is_statement_blank(*tail) && *tail != ';') {
                throw EDatabaseError("more than one statement");
            }
        }
        step(stmt.get());
    }
    if (!side_files_noted_) note_side_files();
}

// The side files are there once a statement has run (noted once; none where the file keeps a
// rollback journal): those at the path are this connection's, unless the file was moved before.
void SqliteStore::note_side_files() {
    side_files_noted_ = true;
    if (has_moved()) return;
    side_files_[0] = file_id(path_ + "-wal");
    side_files_[1] = file_id(path_ + "-shm");
}

void SqliteStore::begin() { pragma("BEGIN IMMEDIATE"); }

void SqliteStore::commit() {
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    if ((rc & 0xff) == SQLITE_BUSY) fail(rc);  // the transaction stays open
    try {
        fail(rc);
    } catch (const EDatabaseError&) {
        if (in_transaction()) rollback();
        throw;
    }
}

void SqliteStore::rollback() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

bool SqliteStore::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- INSERTs and their values -----------------------------------------------------------------

void SqliteStore::forget_inserts() {
    for (auto& entry : inserts_) sqlite3_finalize(entry.second.stmt);
    inserts_.clear();
}

SqliteStore::PreparedInsert& SqliteStore::prepared_insert(const AccessStatement& st) {
    auto it = inserts_.find(st.sql);
    if (it == inserts_.end()) {
        if (inserts_.size() >= kMaxInserts) forget_inserts();
        StatementPtr fresh(prepare(st.sql, nullptr, SQLITE_PREPARE_PERSISTENT));
        PreparedInsert insert;
        insert.stmt = fresh.get();
        read_kinds(st, insert);
        it = inserts_.emplace(st.sql, std::move(insert)).first;
        fresh.release();
    } else if (it->second.schema_changes != schema_changes_ ||
               sqlite3_stmt_status(it->second.stmt, SQLITE_STMTSTATUS_REPREPARE, 0) !=
                   it->second.reprepares) {
        // The schema may have changed since: the kinds are read again.
        read_kinds(st, it->second);
    }
    return it->second;
}

void SqliteStore::read_kinds(const AccessStatement& st, PreparedInsert& insert) const {
    std::vector<ColumnKind> kinds;
    kinds.reserve(st.columns.size());
    for (const std::string& column : st.columns) {
        const char* declared = nullptr;
        const int rc = sqlite3_table_column_metadata(db_, nullptr, st.table.c_str(), column.c_str(),
                                                     &declared, nullptr, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) fail(rc);
        ColumnKind kind = ColumnKind::kText;
        if (declared != nullptr) {
            std::string type = declared;
            for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // SQLite's rule for REAL affinity.
            auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
            if (type == "DATETIME") {
                kind = ColumnKind::kMoment;
            } else if (!has("INT") && !has("CHAR") && !has("CLOB") && !has("TEXT") &&
                       !has("BLOB") && (has("REAL") || has("FLOA") || has("DOUB"))) {
                kind = ColumnKind::kNumber;
            }
        }
        kinds.push_back(kind);
    }
    insert.kinds = std::move(kinds);
    insert.schema_changes = schema_changes_;
    insert.reprepares = sqlite3_stmt_status(insert.stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
}

void SqliteStore::run_insert(const AccessStatement& st, const std::vector<std::string>& values,
                             const TFormatSettings& formats) {
    PreparedInsert& insert = prepared_insert(st);
    struct Rewind {
        sqlite3_stmt* stmt;
        ~Rewind() {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    } rewind{insert.stmt};
    for (std::size_t i = 0; i < values.size(); ++i) {
        bind(rewind.stmt, static_cast<int>(i) + 1, insert.kinds[i], values[i], formats);
    }
    step(rewind.stmt);
}

void SqliteStore::bind(sqlite3_stmt* stmt, int index, ColumnKind kind, const std::string& text,
                       const TFormatSettings& formats) {
    int rc;
    switch (kind) {
        case ColumnKind::kNumber:
            rc = sqlite3_bind_double(stmt, index, read_number(text, formats.DecimalSeparator));
            break;
        case ColumnKind::kMoment: {
            const std::string& iso = moment(text, formats);
            rc = sqlite3_bind_text(stmt, index, iso.data(), static_cast<int>(iso.size()),
                                   SQLITE_TRANSIENT);
            break;
        }
        default:
            rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
            break;
    }
    if (rc != SQLITE_OK) fail(rc);
}

// What a DATETIME column stores for the text: its moment as ISO 8601 text; the text itself where
// the regional formats make texts that do not tell their moment, so the row is kept.
const std::string& SqliteStore::moment(const std::string& text, const TFormatSettings& formats) {
    if (text != moment_text_ || !(formats == moment_formats_)) {
        SYSTEMTIME m;
        moment_reading_ = read_date_time_text(text, formats, m);
        moment_iso_ = moment_reading_ == DateTimeReading::kRead ? iso_text(m) : text;
        moment_text_ = text;
        moment_formats_ = formats;
        if (moment_reading_ == DateTimeReading::kUnreadable) say_unreadable(text, formats);
    }
    if (moment_reading_ == DateTimeReading::kNoMatch) {
        throw EDatabaseError("'" + text + "' is not a date and time");
    }
    return moment_iso_;
}
