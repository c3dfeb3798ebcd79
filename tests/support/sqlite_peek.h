// A second, plain SQLite connection to a database file, to look at what the program wrote.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

class SqlitePeek {
public:
    explicit SqlitePeek(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
        }
        sqlite3_busy_timeout(db_, 5000);
    }
    ~SqlitePeek() { sqlite3_close(db_); }
    SqlitePeek(const SqlitePeek&) = delete;
    SqlitePeek& operator=(const SqlitePeek&) = delete;

    // Every row, each column as its text ("NULL" for null), columns joined by '|'.
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                if (i > 0) row += '|';
                row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
            }
            out.push_back(row);
        }
        if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
        return out;
    }

    // The one value of a one-row, one-column query.
    std::string value(const std::string& sql) {
        const auto r = rows(sql);
        return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " rows>";
    }

private:
    sqlite3* db_ = nullptr;
};
