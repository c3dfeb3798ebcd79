/*
 * Turns an Access CREATE TABLE or INSERT INTO text into SQLite text, and passes any other text
 * through unchanged as a plain statement. tokenize splits the text into bare words, bracketed
 * names, quoted texts, digit runs and punctuation, and always ends the list with a kEnd token.
 * Parser walks those tokens with accept and expect calls, and the first mismatch throws
 * EDatabaseError naming the token where it stopped. Every name in the output is double-quoted. An
 * INSERT puts one ? per value into its SQL and keeps the texts in values, so they are bound later
 * rather than spliced into the SQL.
 */
#include "platform/access_sql.h"

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// b must already be upper case, since only a is folded. Both must end together, so "inserts" does
// not match "INSERT".
bool same_word(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return i == a.size() && b[i] == '\0';
}

struct Token {
    enum Kind { kWord, kName, kText, kNumber, kPunct, kEnd } kind;
    std::string text;
};

bool is_word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_word_char(char c) {
    return is_word_start(c) || std::isdigit(static_cast<unsigned char>(c));
}

// A run that starts with a digit takes digits only, so "12ab" gives the number "12" followed by
// the word "ab". The final kEnd token keeps peek inside the vector however far a parse reaches.
std::vector<Token> tokenize(const std::string& sql) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (is_statement_blank(c)) {
            ++i;
        } else if (is_word_start(c) || std::isdigit(static_cast<unsigned char>(c))) {
            const bool word = is_word_start(c);
            const std::size_t start = i;
            while (i < sql.size() &&
                   (word ? is_word_char(sql[i])
                         : std::isdigit(static_cast<unsigned char>(sql[i])) != 0)) {
                ++i;
            }
            tokens.push_back({word ? Token::kWord : Token::kNumber, sql.substr(start, i - start)});
        } else if (c == '[') {
            // A missing ']' or an empty "[]" raises. The name may hold blanks and quotes but not
            // '[' or a control character.
            const std::size_t end = sql.find(']', i + 1);
            if (end == std::string::npos || end == i + 1)
                throw EDatabaseError("bad name in brackets");
            std::string name = sql.substr(i + 1, end - i - 1);
            for (const char n : name) {
                if (n == '[' || static_cast<unsigned char>(n) < 0x20) {
                    throw EDatabaseError("bad name in brackets");
                }
            }
            tokens.push_back({Token::kName, std::move(name)});
            i = end + 1;
        } else if (c == '\'') {
            std::string text;
            ++i;
            for (;;) {
                if (i >= sql.size()) throw EDatabaseError("unterminated text literal");
                // Two quotes inside a literal stand for one, so 'it''s' yields it's.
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
            tokens.push_back({Token::kText, std::move(text)});
        } else if (c == '(' || c == ')' || c == ',' || c == ';') {
            tokens.push_back({Token::kPunct, std::string(1, c)});
            ++i;
        } else {
            // Any other character, such as '*', '=', '-' or a double quote, stops the reading.
            throw EDatabaseError(std::string("unexpected character '") + c + "' in the statement");
        }
    }
    tokens.push_back({Token::kEnd, {}});
    return tokens;
}

class Parser {
public:
    explicit Parser(const std::string& sql) : tokens_(tokenize(sql)) {}

    bool accept_word(const char* keyword) {
        if (peek().kind != Token::kWord || !same_word(peek().text, keyword)) return false;
        ++pos_;
        return true;
    }
    void expect_word(const char* keyword) {
        if (!accept_word(keyword)) fail(std::string("expected ") + keyword);
    }
    bool accept(char punct) {
        if (peek().kind != Token::kPunct || peek().text[0] != punct) return false;
        ++pos_;
        return true;
    }
    void expect(char punct) {
        if (!accept(punct)) fail(std::string("expected '") + punct + "'");
    }
    std::string name() { return take(Token::kWord, Token::kName, "expected a name"); }
    std::string text() { return take(Token::kText, Token::kText, "expected a quoted text"); }
    std::string number() { return take(Token::kNumber, Token::kNumber, "expected a number"); }
    // Looks two tokens ahead without consuming either one, so a PRIMARY KEY clause is told apart
    // from a column that is named PRIMARY.
    bool peek_words(const char* first, const char* second) const {
        return pos_ + 1 < tokens_.size() && tokens_[pos_].kind == Token::kWord &&
               tokens_[pos_ + 1].kind == Token::kWord && same_word(tokens_[pos_].text, first) &&
               same_word(tokens_[pos_ + 1].text, second);
    }
    // Allows one optional ';', after which only the end may follow.
    void finish() {
        accept(';');
        if (peek().kind != Token::kEnd) fail("unexpected text after the statement");
    }
    [[noreturn]] void fail(const std::string& what) const {
        const Token& t = peek();
        throw EDatabaseError("cannot read the statement: " + what +
                             (t.kind == Token::kEnd ? " at its end" : " at '" + t.text + "'"));
    }

private:
    const Token& peek() const { return tokens_[pos_]; }
    // Accepts either of two kinds, so a name may be a bare word or a bracketed name.
    std::string take(Token::Kind a, Token::Kind b, const char* what) {
        if (peek().kind != a && peek().kind != b) fail(what);
        return tokens_[pos_++].text;
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

// Doubles each embedded double quote, so a"b becomes "a""b".
std::string quote_name(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

AccessStatement read_create_table(Parser& p) {
    AccessStatement st;
    st.kind = AccessStatement::Kind::kCreateTable;
    const std::string table = p.name();
    p.expect('(');
    std::string counter;      // the AUTOINCREMENT column
    std::string primary_key;  // the column of PRIMARY KEY (...)
    std::string columns;
    do {
        // The clause may stand anywhere in the list. continue goes straight to the loop test, so a
        // comma after the clause carries on with the next column.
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
            // The length is kept as its digits were written, so CHAR(20) stays "CHAR(20)".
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
    // This check is reached only when the list held nothing but a PRIMARY KEY clause, as in
    // "CREATE TABLE t (PRIMARY KEY (a))".
    if (columns.empty()) p.fail("no column");
    // The row key is the one column that SQLite can count; a key on any other column has no
    // counterpart here.
    if (!primary_key.empty() && upper(primary_key) != upper(counter)) {
        // The names are compared without regard to case, so PRIMARY KEY (id) with an ID
        // AUTOINCREMENT column passes. Without any AUTOINCREMENT column, counter is empty and
        // every PRIMARY KEY lands here.
        throw EDatabaseError("cannot adapt PRIMARY KEY (" + primary_key + ")");
    }
    st.sql = "CREATE TABLE " + quote_name(table) + " (" + columns + ")";
    return st;
}

AccessStatement read_insert(Parser& p) {
    AccessStatement st;
    st.kind = AccessStatement::Kind::kInsert;
    st.table = p.name();
    p.expect('(');
    do st.columns.push_back(p.name());
    while (p.accept(','));
    p.expect(')');
    p.expect_word("VALUES");
    p.expect('(');
    // Each value must be a quoted text, so a bare 5 raises "expected a quoted text".
    do st.values.push_back(p.text());
    while (p.accept(','));
    p.expect(')');
    p.finish();
    // The count check runs only after the whole statement has been read. A syntax error is
    // therefore reported before a count mismatch.
    if (st.columns.size() != st.values.size()) {
        throw EDatabaseError("the INSERT names " + std::to_string(st.columns.size()) +
                             " columns but gives " + std::to_string(st.values.size()) + " values");
    }
    st.sql = "INSERT INTO " + quote_name(st.table) + " (";
    for (std::size_t i = 0; i < st.columns.size(); ++i) {
        st.sql += (i == 0 ? "" : ", ") + quote_name(st.columns[i]);
    }
    st.sql += ") VALUES (";
    // Puts one placeholder per value, in order, so three values give "?, ?, ?".
    for (std::size_t i = 0; i < st.values.size(); ++i) st.sql += i == 0 ? "?" : ", ?";
    st.sql += ")";
    return st;
}

// The first two words of the text, upper case ("" when there are fewer).
std::pair<std::string, std::string> leading_words(const std::string& sql) {
    // Each word stops at the first character that is not a word character. For "INSERT(" the first
    // word is INSERT and the second is "", because '(' is skipped by neither loop.
    std::string words[2];
    std::size_t i = 0;
    for (auto& word : words) {
        while (i < sql.size() && is_statement_blank(sql[i])) ++i;
        const std::size_t start = i;
        while (i < sql.size() && is_word_char(sql[i])) ++i;
        word = upper(sql.substr(start, i - start));
    }
    return {words[0], words[1]};
}

}  // namespace

// The check on the leading words is case-blind, so "insert into" also takes the parsed path. Other
// texts never reach tokenize, so characters it rejects are fine there.
AccessStatement read_access_statement(const std::string& command_text) {
    const auto [first, second] = leading_words(command_text);
    const bool create = first == "CREATE" && second == "TABLE";
    if (!create && !(first == "INSERT" && second == "INTO")) {
        AccessStatement st;
        st.sql = command_text;
        return st;
    }
    // Building the parser tokenizes the whole text first, so a bad character anywhere raises here.
    Parser p(command_text);
    // These calls consume the two words already matched, so the shape readers start at the table
    // name.
    p.expect_word(first.c_str());
    p.expect_word(second.c_str());
    return create ? read_create_table(p) : read_insert(p);
}
