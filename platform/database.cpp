#include "platform/database.h"

#include <sqlite3.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "platform/format_settings.h"

namespace {

constexpr int kBusyTimeoutMs = 5000;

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
double read_number(const std::string& text, char separator) {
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
    if (ok && i < text.size() && text[i] == separator) {
        plain += '.';
        ++i;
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

// strptime knows no '-' flag ("%-H"); its numbers take one or two digits anyway.
std::string without_flags(const std::string& format) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        out += format[i];
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '-' && i + 2 < format.size()) ++i;
            out += format[++i];
        }
    }
    return out;
}

bool read_moment(const std::string& text, const std::string& format, std::tm& tm) {
    tm = std::tm{};
    const char* end = ::strptime(text.c_str(), without_flags(format).c_str(), &tm);
    if (end == nullptr || *end != '\0') return false;
    // A real calendar moment: no 31 February, no hour 24.
    std::tm check = tm;
    check.tm_isdst = 0;
    if (::timegm(&check) == -1) return false;
    return check.tm_year == tm.tm_year && check.tm_mon == tm.tm_mon &&
           check.tm_mday == tm.tm_mday && check.tm_hour == tm.tm_hour &&
           check.tm_min == tm.tm_min && check.tm_sec == tm.tm_sec;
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

std::string AccessDateTimeToIso(const std::string& text) {
    std::tm tm{};
    const std::string& date = FormatSettings.ShortDateFormat;
    if (!read_moment(text, date + " " + FormatSettings.LongTimeFormat, tm) &&
        !read_moment(text, date, tm)) {
        throw EDatabaseError("'" + text + "' is not a date and time");
    }
    char iso[64];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return iso;
}

// ---- The connection ---------------------------------------------------------------------------

struct TFDConnection::Impl {
    std::mutex mutex;  // one statement at a time
    sqlite3* db = nullptr;
    // The prepared INSERTs by their SQLite text: the ports write the same few again and again.
    std::unordered_map<std::string, sqlite3_stmt*> inserts;
    static constexpr std::size_t kMaxInserts = 256;

    [[noreturn]] void fail() const { throw EDatabaseError(sqlite3_errmsg(db)); }

    void forget_inserts() {
        for (auto& entry : inserts) sqlite3_finalize(entry.second);
        inserts.clear();
    }

    void close() {
        forget_inserts();
        if (db != nullptr) sqlite3_close(db);
        db = nullptr;
    }

    // Runs one statement to its end; the first column of its last row, if it has one.
    std::string step(sqlite3_stmt* stmt) const {
        std::string first;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            first = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        }
        if (rc != SQLITE_DONE) fail();
        return first;
    }

    StatementPtr prepare(const std::string& sql, const char** tail = nullptr,
                         unsigned flags = 0) const {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), flags, &raw, tail) !=
            SQLITE_OK) {
            fail();
        }
        if (raw == nullptr) throw EDatabaseError("empty statement");
        return StatementPtr(raw);
    }

    std::string pragma(const std::string& sql) const { return step(prepare(sql).get()); }

    void open(const std::string& path) {
        if (path.empty()) throw EDatabaseError("no database file given");
        // Without SQLITE_OPEN_CREATE: a missing file stays missing.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
            close();
            throw EDatabaseError("cannot open " + path + ": " + message);
        }
        try {
            sqlite3_busy_timeout(db, kBusyTimeoutMs);
            // Reading the schema reads the file's header: a file that is not a database fails
            // here, before anything is written.
            pragma("PRAGMA schema_version");
            // A write-protected file stays connected: each statement then fails on its own and
            // is dropped like any failed row, and the start-up goes on with the database.
            if (sqlite3_db_readonly(db, "main") == 0) {
                // WAL, so that a reader never makes a row fail. Where the folder cannot hold the
                // WAL files the rollback journal stays, slower but just as safe.
                try {
                    pragma("PRAGMA journal_mode=WAL");
                } catch (const EDatabaseError&) {
                }
                pragma("PRAGMA synchronous=NORMAL");
            }
        } catch (const EDatabaseError& e) {
            close();
            throw EDatabaseError("cannot open " + path + ": " + e.what());
        }
    }

    void run(const Statement& st) {
        std::lock_guard<std::mutex> lock(mutex);
        if (db == nullptr) throw EDatabaseError("the connection is not open");
        if (!st.values.empty()) {
            run_insert(st);
            return;
        }
        const char* tail = nullptr;
        StatementPtr stmt = prepare(st.sql, &tail);
        for (; *tail != '\0'; ++tail) {
            if (!is_blank(*tail) && *tail != ';') throw EDatabaseError("more than one statement");
        }
        step(stmt.get());
        // The connection is shared: a transaction left open would swallow the statements of
        // every other command.
        if (sqlite3_get_autocommit(db) == 0) {
            stmt.reset();
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw EDatabaseError("transactions are not supported on the shared connection");
        }
    }

    void run_insert(const Statement& st) {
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
        for (std::size_t i = 0; i < st.values.size(); ++i) bind(rewind.stmt, st, i);
        step(rewind.stmt);
    }

    void bind(sqlite3_stmt* stmt, const Statement& st, std::size_t i) const {
        const char* declared = nullptr;
        if (sqlite3_table_column_metadata(db, nullptr, st.table.c_str(), st.columns[i].c_str(),
                                          &declared, nullptr, nullptr, nullptr,
                                          nullptr) != SQLITE_OK) {
            fail();
        }
        const int index = static_cast<int>(i) + 1;
        const std::string& text = st.values[i];
        int rc;
        switch (column_kind(declared)) {
            case ColumnKind::Number:
                rc = sqlite3_bind_double(stmt, index,
                                         read_number(text, FormatSettings.DecimalSeparator));
                break;
            case ColumnKind::Moment: {
                const std::string iso = AccessDateTimeToIso(text);
                rc = sqlite3_bind_text(stmt, index, iso.data(), static_cast<int>(iso.size()),
                                       SQLITE_TRANSIENT);
                break;
            }
            default:
                rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                                       SQLITE_TRANSIENT);
                break;
        }
        if (rc != SQLITE_OK) fail();
    }
};

TFDConnection::TFDConnection() : impl_(std::make_unique<Impl>()) {}

TFDConnection::~TFDConnection() { impl_->close(); }

void TFDConnection::SetConnected(bool connected) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!connected) {
        impl_->close();
    } else if (impl_->db == nullptr) {
        impl_->open(Params.Database);
    }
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
    const Statement st = adapt(command_text_);
    Connection->impl()->run(st);
}
