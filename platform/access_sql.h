// Reading the Access statements that the commands take (the shapes database.h gives): tokens to
// a statement, and the statement to the SQLite text that stands for it. Nothing here touches a
// database. A text that cannot be read raises EDatabaseError.
#pragma once

#include <string>
#include <vector>

#include "platform/database.h"

struct AccessStatement {
    enum class Kind {
        kCreateTable,
        kInsert,
        kPlain,  // any other text: run as it is
    };
    Kind kind = Kind::kPlain;
    std::string sql;                   // the SQLite text
    std::string table;                 // kInsert: the table ...
    std::vector<std::string> columns;  // ... its columns, in the order of the placeholders ...
    std::vector<std::string> values;   // ... and the text given for each
};

AccessStatement read_access_statement(const std::string& command_text);

// The characters that separate the words of a statement.
inline bool is_statement_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
