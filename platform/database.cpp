#include "platform/database.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/format_settings.h"

namespace {

// Rows that wait while another program holds the database's lock: at most this many (well over
// a minute of rows of 30 ports with several sensors each); later ones are dropped.
constexpr std::size_t kMaxQueued = 100000;
// The writer tries the lock again after this pause.
constexpr auto kRetryInterval = std::chrono::milliseconds(50);
// Statements written in one transaction once the lock is free.
constexpr std::size_t kBatch = 500;
// How long closing the connection goes on trying to write the rows that still wait.
constexpr auto kCloseFlushBound = std::chrono::seconds(2);

// Another connection holds the lock that the statement needs.
class EDatabaseBusy : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool same_word(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return i == a.size() && b[i] == '\0';
}

// ---- The Access statements -------------------------------------------------------------------

struct Token {
    enum Kind { Word, Name, Text, Number, Punct, End } kind;
    std::string text;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_word_char(char c) { return is_word_start(c) || std::isdigit(static_cast<unsigned char>(c)); }

std::vector<Token> tokenize(const std::string& sql) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (is_blank(c)) {
            ++i;
        } else if (is_word_start(c) || std::isdigit(static_cast<unsigned char>(c))) {
            const bool word = is_word_start(c);
            const std::size_t start = i;
            while (i < sql.size() && (word ? is_word_char(sql[i])
                                           : std::isdigit(static_cast<unsigned char>(sql[i])) != 0)) {
                ++i;
            }
            tokens.push_back({word ? Token::Word : Token::Number, sql.substr(start, i - start)});
        } else if (c == '[') {
            const std::size_t end = sql.find(']', i + 1);
            if (end == std::string::npos || end == i + 1) throw EDatabaseError("bad name in brackets");
            std::string name = sql.substr(i + 1, end - i - 1);
            for (const char n : name) {
                if (n == '[' || static_cast<unsigned char>(n) < 0x20) {
                    throw EDatabaseError("bad name in brackets");
                }
            }
            tokens.push_back({Token::Name, std::move(name)});
            i = end + 1;
        } else if (c == '\'') {
            std::string text;
            ++i;
            for (;;) {
                if (i >= sql.size()) throw EDatabaseError("unterminated text literal");
                if (sql[i] == '\'') {
                    if (i + 1 < sql.size() && sql[i + 1] == '\'') {
                        text += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += sql[i++];
            }
            tokens.push_back({Token::Text, std::move(text)});
        } else if (c == '(' || c == ')' || c == ',' || c == ';') {
            tokens.push_back({Token::Punct, std::string(1, c)});
            ++i;
        } else {
            throw EDatabaseError(std::string("unexpected character '") + c + "' in the statement");
        }
    }
    tokens.push_back({Token::End, {}});
    return tokens;
}

class Parser {
public:
    explicit Parser(const std::string& sql) : tokens_(tokenize(sql)) {}

    bool accept_word(const char* keyword) {
        if (peek().kind != Token::Word || !same_word(peek().text, keyword)) return false;
        ++pos_;
        return true;
    }
    void expect_word(const char* keyword) {
        if (!accept_word(keyword)) fail(std::string("expected ") + keyword);
    }
    bool accept(char punct) {
        if (peek().kind != Token::Punct || peek().text[0] != punct) return false;
        ++pos_;
        return true;
    }
    void expect(char punct) {
        if (!accept(punct)) fail(std::string("expected '") + punct + "'");
    }
    std::string name() { return take(Token::Word, Token::Name, "expected a name"); }
    std::string text() { return take(Token::Text, Token::Text, "expected a quoted text"); }
    std::string number() { return take(Token::Number, Token::Number, "expected a number"); }
    bool peek_words(const char* first, const char* second) const {
        return pos_ + 1 < tokens_.size() && tokens_[pos_].kind == Token::Word &&
               tokens_[pos_ + 1].kind == Token::Word && same_word(tokens_[pos_].text, first) &&
               same_word(tokens_[pos_ + 1].text, second);
    }
    void finish() {
        accept(';');
        if (peek().kind != Token::End) fail("unexpected text after the statement");
    }
    [[noreturn]] void fail(const std::string& what) const {
        const Token& t = peek();
        throw EDatabaseError("cannot read the statement: " + what +
                             (t.kind == Token::End ? " at its end" : " at '" + t.text + "'"));
    }

private:
    const Token& peek() const { return tokens_[pos_]; }
    std::string take(Token::Kind a, Token::Kind b, const char* what) {
        if (peek().kind != a && peek().kind != b) fail(what);
        return tokens_[pos_++].text;
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

std::string quote_name(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// What a command text becomes: SQLite SQL, and for an INSERT the table, columns and texts.
struct Statement {
    std::string sql;
    bool plain = false;  // run as it is
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> values;
};

Statement adapt_create_table(Parser& p) {
    Statement st;
    const std::string table = p.name();
    p.expect('(');
    std::string counter;      // the AUTOINCREMENT column
    std::string primary_key;  // the column of PRIMARY KEY (...)
    std::string columns;
    do {
        if (p.peek_words("PRIMARY", "KEY")) {
            p.expect_word("PRIMARY");
            p.expect_word("KEY");
            if (!primary_key.empty()) p.fail("a second PRIMARY KEY");
            p.expect('(');
            primary_key = p.name();
            p.expect(')');
            continue;
        }
        const std::string column = p.name();
        std::string type;
        if (p.accept_word("AUTOINCREMENT")) {
            if (!counter.empty()) p.fail("a second AUTOINCREMENT column");
            counter = column;
            type = "INTEGER PRIMARY KEY AUTOINCREMENT";
        } else if (p.accept_word("REAL")) {
            type = "REAL";
        } else if (p.accept_word("DATETIME")) {
            type = "DATETIME";
        } else if (p.accept_word("CHAR")) {
            p.expect('(');
            type = "CHAR(" + p.number() + ")";
            p.expect(')');
        } else {
            p.fail("a column type AUTOINCREMENT, REAL, DATETIME or CHAR(n)");
        }
        if (!columns.empty()) columns += ", ";
        columns += quote_name(column) + " " + type;
    } while (p.accept(','));
    p.expect(')');
    p.finish();
    if (columns.empty()) p.fail("no column");
    // The row key is the one column that SQLite can count; a key on any other column has no
    // counterpart here.
    if (!primary_key.empty() && upper(primary_key) != upper(counter)) {
        throw EDatabaseError("cannot adapt PRIMARY KEY (" + primary_key + ")");
    }
    st.sql = "CREATE TABLE " + quote_name(table) + " (" + columns + ")";
    return st;
}

Statement adapt_insert(Parser& p) {
    Statement st;
    st.table = p.name();
    p.expect('(');
    do st.columns.push_back(p.name());
    while (p.accept(','));
    p.expect(')');
    p.expect_word("VALUES");
    p.expect('(');
    do st.values.push_back(p.text());
    while (p.accept(','));
    p.expect(')');
    p.finish();
    if (st.columns.size() != st.values.size()) {
        throw EDatabaseError("the INSERT names " + std::to_string(st.columns.size()) +
                             " columns but gives " + std::to_string(st.values.size()) + " values");
    }
    st.sql = "INSERT INTO " + quote_name(st.table) + " (";
    for (std::size_t i = 0; i < st.columns.size(); ++i) {
        st.sql += (i == 0 ? "" : ", ") + quote_name(st.columns[i]);
    }
    st.sql += ") VALUES (";
    for (std::size_t i = 0; i < st.values.size(); ++i) st.sql += i == 0 ? "?" : ", ?";
    st.sql += ")";
    return st;
}

// The first two words of the text, upper case ("" when there are fewer).
std::pair<std::string, std::string> leading_words(const std::string& sql) {
    std::string words[2];
    std::size_t i = 0;
    for (auto& word : words) {
        while (i < sql.size() && is_blank(sql[i])) ++i;
        const std::size_t start = i;
        while (i < sql.size() && is_word_char(sql[i])) ++i;
        word = upper(sql.substr(start, i - start));
    }
    return {words[0], words[1]};
}

Statement adapt(const std::string& command_text) {
    const auto [first, second] = leading_words(command_text);
    const bool create = first == "CREATE" && second == "TABLE";
    if (!create && !(first == "INSERT" && second == "INTO")) {
        Statement st;
        st.sql = command_text;
        st.plain = true;
        return st;
    }
    Parser p(command_text);
    p.expect_word(first.c_str());
    p.expect_word(second.c_str());
    return create ? adapt_create_table(p) : adapt_insert(p);
}

// ---- Values -----------------------------------------------------------------------------------

// [-+]digits[<separator>digits], nothing else.
double read_number(const std::string& text, const std::string& separator) {
    std::string plain;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        if (text[i] == '-') plain += '-';
        ++i;
    }
    auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) plain += text[i++];
        return i > start;
    };
    bool ok = digits();
    if (ok && !separator.empty() && text.compare(i, separator.size(), separator) == 0) {
        plain += '.';
        i += separator.size();
        ok = digits();
    }
    double value = 0.0;
    ok = ok && i == text.size();
    if (ok) {
        const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
        ok = ec == std::errc() && end == plain.data() + plain.size();
    }
    if (!ok) throw EDatabaseError("'" + text + "' is not a number");
    return value;
}

// The declared type of a column decides how Access reads the text given for it.
enum class ColumnKind { Number, Moment, Text };

ColumnKind column_kind(const char* declared) {
    if (declared == nullptr) return ColumnKind::Text;
    const std::string type = upper(declared);
    if (type == "DATETIME") return ColumnKind::Moment;
    // SQLite's rule for REAL affinity.
    auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
    if (!has("INT") && !has("CHAR") && !has("CLOB") && !has("TEXT") && !has("BLOB") &&
        (has("REAL") || has("FLOA") || has("DOUB"))) {
        return ColumnKind::Number;
    }
    return ColumnKind::Text;
}

struct StatementCloser {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementCloser>;

}  // namespace

namespace {

std::string iso_text(const SYSTEMTIME& m) {
    char iso[64];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d %02d:%02d:%02d", m.wYear, m.wMonth, m.wDay,
                  m.wHour, m.wMinute, m.wSecond);
    return iso;
}

// A file that SQLite may hold a lock on: empty, or beginning with the SQLite header.
bool looks_like_database(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char header[16];
    const ssize_t n = ::read(fd, header, sizeof header);
    ::close(fd);
    return n == 0 || (n == sizeof header && std::memcmp(header, "SQLite format 3", 16) == 0);
}

}  // namespace

std::string AccessDateTimeToIso(const std::string& text) {
    SYSTEMTIME moment;
    if (ReadDateTimeText(text, FormatSettings, moment) != TDateTimeReading::Read) {
        throw EDatabaseError("'" + text + "' is not a date and time");
    }
    return iso_text(moment);
}

// ---- The connection ---------------------------------------------------------------------------

// Statements run at once while the database is free. A statement that meets the lock of
// another program (SQLITE_BUSY) is not waited for: it joins a queue, and every later statement
// queues behind it, so that rows keep their order and their IDs count in it. A writer thread
// tries the lock every kRetryInterval and writes the queue in transactions of kBatch statements
// once it is free. Nobody waits on the lock while holding the connection's mutex, so a port
// thread never stalls on another program. A queued statement that fails for any other reason is
// dropped, as it would have failed at once.
struct TFDConnection::Impl {
    // A waiting statement, kept small: its shape (text, table, columns) is shared with the
    // others of the same text, its values are packed into one string, each after its length.
    struct Queued {
        std::shared_ptr<const Statement> shape;
        std::string values;
        std::shared_ptr<const TFormatSettings> formats;  // those under which its texts were made
    };

    std::mutex mutex;  // the connection, the queue and the writer's state
    sqlite3* db = nullptr;
    std::string path;
    // Opened while another program held the lock: the schema and journal are still to be read
    // and set, and every statement queues until then.
    bool setup_pending = false;
    std::deque<Queued> queue;
    std::size_t batch_open = 0;  // queued statements inside the open transaction
    std::shared_ptr<const TFormatSettings> queue_formats;
    std::unordered_map<std::string, std::shared_ptr<const Statement>> shapes;  // by SQLite text
    std::vector<std::string> unpacked;  // the values of the queued statement being run
    bool overflow_said = false;
    std::thread writer;
    std::condition_variable wake;
    bool stopping = false;

    // The prepared INSERTs by their SQLite text: the ports write the same few again and again.
    std::unordered_map<std::string, sqlite3_stmt*> inserts;
    static constexpr std::size_t kMaxInserts = 256;

    // The last date-time text read, with what it gave: many rows share one second.
    std::string moment_text;
    TFormatSettings moment_formats;
    TDateTimeReading moment_reading = TDateTimeReading::NoMatch;
    std::string moment_iso;

    [[noreturn]] void fail(int rc) const {
        if ((rc & 0xff) == SQLITE_BUSY) throw EDatabaseBusy(sqlite3_errmsg(db));
        throw EDatabaseError(sqlite3_errmsg(db));
    }

    void forget_inserts() {
        for (auto& entry : inserts) sqlite3_finalize(entry.second);
        inserts.clear();
    }

    void close_db() {
        forget_inserts();
        if (db != nullptr) sqlite3_close(db);
        db = nullptr;
        setup_pending = false;
    }

    // Runs one statement to its end; the first column of its last row, if it has one.
    std::string step(sqlite3_stmt* stmt) const {
        std::string first;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            first = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        }
        if (rc != SQLITE_DONE) fail(rc);
        return first;
    }

    StatementPtr prepare(const std::string& sql, const char** tail = nullptr,
                         unsigned flags = 0) const {
        sqlite3_stmt* raw = nullptr;
        const int rc =
            sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), flags, &raw, tail);
        if (rc != SQLITE_OK) fail(rc);
        if (raw == nullptr) throw EDatabaseError("empty statement");
        return StatementPtr(raw);
    }

    std::string pragma(const std::string& sql) const { return step(prepare(sql).get()); }

    // Reads the schema and sets the journal; EDatabaseBusy while another program holds the lock.
    void setup() {
        // Reading the schema reads the file's header: a file that is not a database fails
        // here, before anything is written.
        pragma("PRAGMA schema_version");
        // A write-protected file stays connected: each statement then fails on its own and
        // is dropped like any failed row, and the start-up goes on with the database.
        if (sqlite3_db_readonly(db, "main") == 0) {
            // WAL, so that a reader never makes a row wait. Where the folder cannot hold the
            // WAL files the rollback journal stays, slower but just as safe.
            try {
                pragma("PRAGMA journal_mode=WAL");
            } catch (const EDatabaseBusy&) {
                throw;
            } catch (const EDatabaseError&) {
            }
            pragma("PRAGMA synchronous=NORMAL");
        }
        setup_pending = false;
    }

    void open(const std::string& file) {
        if (file.empty()) throw EDatabaseError("no database file given");
        // Without SQLITE_OPEN_CREATE: a missing file stays missing.
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
            close_db();
            throw EDatabaseError("cannot open " + file + ": " + message);
        }
        path = file;
        // No busy handler: a lock is never waited for (see above).
        sqlite3_busy_timeout(db, 0);
        try {
            setup();
        } catch (const EDatabaseBusy& e) {
            // Another program holds the lock over the start: the connection is handed over and
            // its statements wait for the lock, unless the file is plainly no database.
            if (!looks_like_database(file)) {
                close_db();
                throw EDatabaseError("cannot open " + file + ": " + e.what());
            }
            setup_pending = true;
            start_writer();
        } catch (const EDatabaseError& e) {
            close_db();
            throw EDatabaseError("cannot open " + file + ": " + e.what());
        }
    }

    // A statement given to the connection: run now, or queued behind those that wait.
    void execute(Statement st) {
        std::lock_guard<std::mutex> lock(mutex);
        if (db == nullptr) throw EDatabaseError("the connection is not open");
        if (setup_pending || !queue.empty()) {
            enqueue(std::move(st));
            return;
        }
        try {
            run(st, st.values, FormatSettings);
        } catch (const EDatabaseBusy&) {
            enqueue(std::move(st));
        }
    }

    void enqueue(Statement st) {
        if (queue.size() >= kMaxQueued) {
            if (!overflow_said) {
                std::fprintf(stderr,
                             "database: %s stays locked by another program; %zu rows wait, "
                             "further rows are dropped until it is free\n",
                             path.c_str(), queue.size());
                overflow_said = true;
            }
            return;
        }
        if (!queue_formats || !(*queue_formats == FormatSettings)) {
            queue_formats = std::make_shared<const TFormatSettings>(FormatSettings);
        }
        std::string values;
        for (const std::string& value : st.values) {
            const auto size = static_cast<std::uint32_t>(value.size());
            values.append(reinterpret_cast<const char*>(&size), sizeof size);
            values += value;
        }
        st.values.clear();
        auto it = shapes.find(st.sql);
        if (it == shapes.end()) {
            if (shapes.size() >= kMaxInserts) shapes.clear();
            std::string key = st.sql;
            it = shapes.emplace(std::move(key), std::make_shared<const Statement>(std::move(st))).first;
        }
        queue.push_back({it->second, std::move(values), queue_formats});
        start_writer();
        wake.notify_one();
    }

    void start_writer() {
        if (!writer.joinable()) writer = std::thread([this] { write_queued(); });
    }

    void write_queued() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            if (queue.empty() && !setup_pending) {
                wake.wait(lock);
            } else if (flush_step()) {
                // Let the ports add their rows between two batches.
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            } else {
                wake.wait_for(lock, kRetryInterval);
            }
        }
    }

    // One step of writing the queue, under the mutex; false when the lock is still taken.
    bool flush_step() {
        if (setup_pending) {
            try {
                setup();
            } catch (const EDatabaseBusy&) {
                return false;
            } catch (const EDatabaseError& e) {
                // The statements now fail on their own, as on any broken file.
                std::fprintf(stderr, "database: %s: %s\n", path.c_str(), e.what());
                setup_pending = false;
            }
            return true;
        }
        if (queue.empty()) return true;
        if (batch_open == 0) {
            if (queue.front().shape->plain) return run_front_alone();
            try {
                pragma("BEGIN IMMEDIATE");
            } catch (const EDatabaseBusy&) {
                return false;
            } catch (const EDatabaseError&) {
                return run_front_alone();
            }
            bool busy = false;
            while (!busy && batch_open < queue.size() && batch_open < kBatch &&
                   !queue[batch_open].shape->plain) {
                try {
                    run_one(*queue[batch_open].shape, unpack(queue[batch_open]),
                            *queue[batch_open].formats);
                    ++batch_open;
                } catch (const EDatabaseBusy&) {
                    busy = true;
                } catch (const EDatabaseError&) {
                    // Dropped, as a failing row is. Where the failure ended the transaction,
                    // the statements before it are undone and written again.
                    drop(batch_open, 1);
                    if (sqlite3_get_autocommit(db) != 0) {
                        batch_open = 0;
                        return true;
                    }
                }
            }
            if (batch_open == 0) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                return !busy;
            }
        }
        const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if ((rc & 0xff) == SQLITE_BUSY) return false;  // the transaction stays open; tried again
        if (rc != SQLITE_OK && sqlite3_get_autocommit(db) == 0) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        pop(batch_open);
        batch_open = 0;
        return true;
    }

    // The first queued statement on its own, outside a transaction.
    bool run_front_alone() {
        try {
            run(*queue.front().shape, unpack(queue.front()), *queue.front().formats);
        } catch (const EDatabaseBusy&) {
            return false;
        } catch (const EDatabaseError&) {
        }
        pop(1);
        return true;
    }

    void pop(std::size_t n) { drop(0, n); }

    void drop(std::size_t first, std::size_t n) {
        const auto begin = queue.begin() + static_cast<std::ptrdiff_t>(first);
        queue.erase(begin, begin + static_cast<std::ptrdiff_t>(n));
        if (queue.empty()) {
            overflow_said = false;
            std::deque<Queued>().swap(queue);  // give the memory of a long wait back
            shapes.clear();
        }
    }

    // Stops the writer, writes what waits for at most kCloseFlushBound (a lock still held, or a
    // disk too slow for a long queue, leaves the rest unwritten, said on standard error) and
    // closes. Called without the mutex.
    void shutdown() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (writer.joinable()) writer.join();
        std::unique_lock<std::mutex> lock(mutex);
        stopping = false;
        const auto deadline = std::chrono::steady_clock::now() + kCloseFlushBound;
        while (db != nullptr && (setup_pending || !queue.empty()) &&
               std::chrono::steady_clock::now() < deadline) {
            if (!flush_step()) {
                lock.unlock();
                std::this_thread::sleep_for(kRetryInterval);
                lock.lock();
            }
        }
        if (!queue.empty()) {
            if (batch_open > 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            std::fprintf(stderr, "database: %s: %zu rows not written before the close\n",
                         path.c_str(), queue.size());
            batch_open = 0;
            queue.clear();
        }
        close_db();
    }

    // The statement on its own: a plain one must leave no transaction behind.
    const std::vector<std::string>& unpack(const Queued& q) {
        unpacked.clear();
        for (std::size_t i = 0; i + sizeof(std::uint32_t) <= q.values.size();) {
            std::uint32_t size;
            std::memcpy(&size, q.values.data() + i, sizeof size);
            i += sizeof size;
            unpacked.emplace_back(q.values, i, size);
            i += size;
        }
        return unpacked;
    }

    void run(const Statement& st, const std::vector<std::string>& values,
             const TFormatSettings& formats) {
        run_one(st, values, formats);
        // The connection is shared: a transaction left open would swallow the statements of
        // every other command.
        if (st.plain && sqlite3_get_autocommit(db) == 0) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw EDatabaseError("transactions are not supported on the shared connection");
        }
    }

    void run_one(const Statement& st, const std::vector<std::string>& values,
                 const TFormatSettings& formats) {
        if (!values.empty()) {
            run_insert(st, values, formats);
            return;
        }
        const char* tail = nullptr;
        StatementPtr stmt = prepare(st.sql, &tail);
        for (; *tail != '\0'; ++tail) {
            if (!is_blank(*tail) && *tail != ';') throw EDatabaseError("more than one statement");
        }
        step(stmt.get());
    }

    void run_insert(const Statement& st, const std::vector<std::string>& values,
                    const TFormatSettings& formats) {
        auto it = inserts.find(st.sql);
        if (it == inserts.end()) {
            if (inserts.size() >= kMaxInserts) forget_inserts();
            StatementPtr fresh = prepare(st.sql, nullptr, SQLITE_PREPARE_PERSISTENT);
            it = inserts.emplace(st.sql, fresh.release()).first;
        }
        struct Rewind {
            sqlite3_stmt* stmt;
            ~Rewind() {
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt);
            }
        } rewind{it->second};
        for (std::size_t i = 0; i < values.size(); ++i) bind(rewind.stmt, st, i, values[i], formats);
        step(rewind.stmt);
    }

    void bind(sqlite3_stmt* stmt, const Statement& st, std::size_t i, const std::string& text,
              const TFormatSettings& formats) {
        const char* declared = nullptr;
        int rc = sqlite3_table_column_metadata(db, nullptr, st.table.c_str(),
                                               st.columns[i].c_str(), &declared, nullptr, nullptr,
                                               nullptr, nullptr);
        if (rc != SQLITE_OK) fail(rc);
        const int index = static_cast<int>(i) + 1;
        switch (column_kind(declared)) {
            case ColumnKind::Number:
                rc = sqlite3_bind_double(stmt, index, read_number(text, formats.DecimalSeparator));
                break;
            case ColumnKind::Moment: {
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

    // What a DATETIME column stores for the text: its moment as ISO 8601 text; the text itself
    // where the regional formats make texts that do not tell their moment, so the row is kept.
    const std::string& moment(const std::string& text, const TFormatSettings& formats) {
        if (text != moment_text || !(formats == moment_formats)) {
            SYSTEMTIME m;
            moment_reading = ReadDateTimeText(text, formats, m);
            moment_iso = moment_reading == TDateTimeReading::Read ? iso_text(m) : text;
            moment_text = text;
            moment_formats = formats;
            if (moment_reading == TDateTimeReading::Unreadable) say_unreadable(text, formats);
        }
        if (moment_reading == TDateTimeReading::NoMatch) {
            throw EDatabaseError("'" + text + "' is not a date and time");
        }
        return moment_iso;
    }

    static void say_unreadable(const std::string& text, const TFormatSettings& formats) {
        static std::once_flag said;
        std::call_once(said, [&] {
            std::fprintf(stderr,
                         "database: date and time texts such as '%s' (formats '%s' '%s') do not "
                         "tell their moment; they are stored as they are\n",
                         text.c_str(), formats.ShortDateFormat.c_str(),
                         formats.LongTimeFormat.c_str());
        });
    }
};

TFDConnection::TFDConnection() : impl_(std::make_unique<Impl>()) {}

TFDConnection::~TFDConnection() { impl_->shutdown(); }

void TFDConnection::SetConnected(bool connected) {
    if (!connected) {
        impl_->shutdown();
        return;
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->db == nullptr) impl_->open(Params.Database);
}

bool TFDConnection::Connected() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->db != nullptr;
}

// ---- The command ------------------------------------------------------------------------------

void TFDCommand::SetCommandText(const TStringList& lines) {
    command_text_.clear();
    for (const auto& line : lines) {
        command_text_ += line;
        command_text_ += "\r\n";
    }
}

void TFDCommand::Execute() {
    if (BeforeExecute) BeforeExecute(*this);
    if (Connection == nullptr) throw EDatabaseError("the command has no connection");
    Connection->impl()->execute(adapt(command_text_));
}
