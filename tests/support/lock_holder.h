// Another program on a database file, in a process of its own (fork it before this process opens
// the file: no SQLite connection may be open across fork()).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Opens the file, runs `begin` (a transaction that takes its lock, or a read transaction:
// "BEGIN; SELECT ..."), says so, holds the lock until told to let go (or 120 s at most), then
// commits.
class LockHolder {
public:
    LockHolder(const std::string& path, const std::string& begin) {
        if (::pipe(ready_) != 0 || ::pipe(release_) != 0) ADD_FAILURE() << "pipe";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready_[0]);
            ::close(release_[1]);
            ::alarm(120);
            sqlite3* db = nullptr;
            bool ok =
                sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, begin.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
            // "y" when the lock is held, "n" when the transaction could not begin.
            ok = ::write(ready_[1], ok ? "y" : "n", 1) == 1 && ok;
            char byte;
            ok = ::read(release_[0], &byte, 1) == 1 && ok;
            ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
            sqlite3_close(db);
            ::_exit(ok ? 0 : 1);
        }
        ::close(ready_[1]);
        ::close(release_[0]);
        char byte = 0;
        held_ = pid_ > 0 && ::read(ready_[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready_[0]);
    }
    ~LockHolder() { release(); }

    bool held() const { return held_; }

    // Lets go of the lock and waits for the program to end; true when all it did worked.
    bool release() {
        if (pid_ <= 0) return false;
        const bool told = ::write(release_[1], "x", 1) == 1;
        ::close(release_[1]);
        int status = -1;
        const bool ended = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return told && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool held_ = false;
};
