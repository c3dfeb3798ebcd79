// The SQLite side of the database connection: the open file, its statements, and the values that
// the texts of an INSERT are stored as (by the declared type of their column, as database.h
// says). Texts are bound as values, never spliced into SQL.
//
// Nothing here waits: a statement that meets another program's lock raises EDatabaseBusy at
// once, one that the file cannot take now (a full disk, a read-only file, an input/output error)
// EDatabaseUnwritable, and one that can never be written to this file (it is damaged or no
// database, or the table is gone) EDatabaseGone. Not safe for use by two threads at a time: the
// connection's mutex guards it.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/access_sql.h"
#include "platform/database.h"
#include "platform/format_settings.h"

struct sqlite3;
struct sqlite3_stmt;

// Why a statement that may be written later cannot be written now.
enum class WaitReason { kLocked, kFull, kReadOnly, kIoError, kCantOpen };

// A statement that may be written once the file takes it again.
class EDatabaseWait : public EDatabaseError {
public:
    EDatabaseWait(const std::string& message, WaitReason reason)
        : EDatabaseError(message), reason(reason) {}
    WaitReason reason;
};

// Another connection holds the lock that the statement needs.
class EDatabaseBusy : public EDatabaseWait {
public:
    explicit EDatabaseBusy(const std::string& message)
        : EDatabaseWait(message, WaitReason::kLocked) {}
};

// The file cannot take the statement now: its disk is full, it is read-only or immutable, or
// reading or writing it (or a side file) failed.
class EDatabaseUnwritable : public EDatabaseWait {
public:
    using EDatabaseWait::EDatabaseWait;
};

// The statement cannot be written to this file at all: the file is damaged or no database (then
// table is empty), or the statement's table is gone (then table is its name).
class EDatabaseGone : public EDatabaseError {
public:
    EDatabaseGone(const std::string& message, std::string table)
        : EDatabaseError(message), table(std::move(table)) {}
    std::string table;
};

class SqliteStore {
public:
    SqliteStore() = default;
    ~SqliteStore() { close(); }
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // Opens the file read-write (never creating it), reads its schema and sets a WAL journal
    // (held to kJournalSizeLimit once reset) and synchronous=NORMAL. false: another program holds
    // the lock over the start and the file is empty or begins like a database; it stays open and
    // set_up() is still to succeed. Throws EDatabaseError (and stays closed) on any other failure.
    bool open(const std::string& file);
    // Where the file was moved, replaced or deleted while open, its rows are first all copied into
    // it from the side file (so the file is whole wherever it now is), and the side files left at
    // the old name are removed once closed.
    void close();
    bool is_open() const { return db_ != nullptr; }
    // Open, but the schema is still to be read and the journal set: no statement can run yet.
    bool setup_pending() const { return setup_pending_; }
    // The step open() could not finish; EDatabaseBusy while the lock is still held, and
    // EDatabaseError when the file turns out to be no database (then the setup is no longer
    // pending all the same, and each statement fails on its own).
    void set_up();
    const std::string& path() const { return path_; }

    // One statement outside any transaction, with the texts of its placeholders; a plain
    // statement that leaves a transaction open is undone and raises, since the connection is
    // shared.
    void run(const AccessStatement& st, const std::vector<std::string>& values,
             const TFormatSettings& formats);
    // The same inside the transaction that begin() opened.
    void run_in_transaction(const AccessStatement& st, const std::vector<std::string>& values,
                            const TFormatSettings& formats);

    // BEGIN IMMEDIATE.
    void begin();
    // Raises as a statement does; on EDatabaseBusy the transaction stays open, to be committed
    // again, on any other failure it is undone.
    void commit();
    void rollback();
    bool in_transaction() const;

    // Copies the rows committed so far from the WAL into the file itself, as far as readers allow,
    // waiting for nothing. true when the file now holds all of them (or there is no WAL); raises
    // as a statement does, and EDatabaseGone where the file was emptied or cut short since the
    // last whole copy.
    bool checkpoint();
    // The file is no longer at its path: moved, replaced or deleted.
    bool has_moved() const;
    // The file that was opened has no name left: deleted, its rows lost at the close.
    bool is_deleted() const;
    // Opened read-only (the file was write-protected) and now writable: opened again, read-write,
    // with the setup pending. true when it was.
    bool reopen_writable();

    static constexpr long long kJournalSizeLimit = 4 * 1024 * 1024;

    // Device and inode of a file; 0 0 where there is none.
    struct FileId {
        unsigned long long dev = 0, ino = 0;
    };

private:
    // How the text given for a column is read, by the column's declared type.
    enum class ColumnKind { kNumber, kMoment, kText };
    struct PreparedInsert {
        sqlite3_stmt* stmt = nullptr;
        std::vector<ColumnKind> kinds;   // of the columns, in the order of the placeholders
        std::size_t schema_changes = 0;  // schema_changes_ when the kinds were read
        int reprepares = 0;              // times SQLite had compiled the statement again by then
    };

    [[noreturn]] void fail(int rc) const;
    void setup();
    sqlite3_stmt* prepare(const std::string& sql, const char** tail = nullptr,
                          unsigned flags = 0) const;
    std::string step(sqlite3_stmt* stmt) const;
    std::string pragma(const std::string& sql) const;
    void run_insert(const AccessStatement& st, const std::vector<std::string>& values,
                    const TFormatSettings& formats);
    PreparedInsert& prepared_insert(const AccessStatement& st);
    void read_kinds(const AccessStatement& st, PreparedInsert& insert) const;
    void bind(sqlite3_stmt* stmt, int index, ColumnKind kind, const std::string& text,
              const TFormatSettings& formats);
    const std::string& moment(const std::string& text, const TFormatSettings& formats);
    void forget_inserts();
    void note_side_files();
    bool side_files_unused() const;
    // The byte of "-shm" that every connection using it holds a read lock on.
    static constexpr long long kShmDeadManByte = 128;
    // What the opened file holds now, by its size and its header.
    enum class FileState { kUnknown, kEmptied, kShort, kWhole };
    FileState file_state() const;

    sqlite3* db_ = nullptr;
    std::string path_;
    bool setup_pending_ = false;
    // The side files that this connection opened ("-wal" and "-shm"), once seen at its path.
    FileId side_files_[2];
    bool side_files_noted_ = false;
    bool was_whole_ = false;    // a copy into the file left it a whole database
    bool short_seen_ = false;   // the last look found it shorter than its header says
    bool copy_failed_ = false;  // the last copy into the file failed, perhaps half-way
    // The file that was opened, held to tell whether it still has a name; closed only after the
    // connection is (closing a descriptor of the file gives up the process's locks on it).
    int own_fd_ = -1;

    // The prepared INSERTs by their SQLite text: the ports write the same few again and again.
    std::unordered_map<std::string, PreparedInsert> inserts_;
    // Statements other than INSERTs run so far: any of them may have changed a column's type.
    std::size_t schema_changes_ = 0;

    // The last date-time text read, with what it gave: many rows share one second.
    std::string moment_text_;
    TFormatSettings moment_formats_;
    DateTimeReading moment_reading_ = DateTimeReading::kNoMatch;
    std::string moment_iso_;
};
