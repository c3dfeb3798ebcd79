// The statements' reader on its own: the SQLite text and the parts each statement gives.
#include "platform/access_sql.h"

#include <gtest/gtest.h>

namespace {

using Kind = AccessStatement::Kind;

TEST(AccessSql, StatementsBecomeTheirSqliteTextWithTheTextsKeptApart) {
    struct Case {
        const char* text;
        Kind kind;
        const char* sql;
    };
    const Case cases[] = {
        {"create table [a\"b] ([ID] autoincrement, v Real, [d t] DateTime, s char (20), "
         "primary key (id));\r\n",
         Kind::kCreateTable,
         "CREATE TABLE \"a\"\"b\" (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"v\" REAL, "
         "\"d t\" DATETIME, \"s\" CHAR(20))"},
        {"\r\n INSERT\tINTO [t] ([x], y) VALUES ('it''s', ''); ", Kind::kInsert,
         "INSERT INTO \"t\" (\"x\", \"y\") VALUES (?, ?)"},
        // Anything else is passed on untouched, even what no SQLite would take.
        {"SELECT 'a' ; -- [", Kind::kPlain, "SELECT 'a' ; -- ["},
        {"INSERT OR REPLACE INTO t VALUES (1)", Kind::kPlain,
         "INSERT OR REPLACE INTO t VALUES (1)"},
        {"", Kind::kPlain, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const AccessStatement st = read_access_statement(c.text);
        EXPECT_EQ(st.kind, c.kind);
        EXPECT_EQ(st.sql, c.sql);
    }
    const AccessStatement insert = read_access_statement(cases[1].text);
    EXPECT_EQ(insert.table, "t");
    EXPECT_EQ(insert.columns, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(insert.values, (std::vector<std::string>{"it's", ""}));
}

}  // namespace
