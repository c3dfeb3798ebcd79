// The database connection and command objects, over SQLite.
//
// The database file is an SQLite 3 file (an empty file is a valid empty database). The commands
// take the Access SQL that the engine builds and give it the meaning Access would:
//
//   CREATE TABLE <name> ( <column> <type>, ... [, PRIMARY KEY (<column>)] ) [;]
//       types AUTOINCREMENT, REAL, DATETIME, CHAR(n); the AUTOINCREMENT column becomes the
//       table's integer row key, so it counts 1, 2, 3 ...
//   INSERT INTO <name> ( <column>, ... ) VALUES ( '<text>', ... ) [;]
//       a text for a REAL column is read under FormatSettings.DecimalSeparator and stored as a
//       number; a text for a DATETIME column is read under the short date and long time formats
//       and stored as ISO 8601 text ("2016-02-19 22:05:46"), or as it is where those formats make
//       texts that do not tell their moment (said once on standard error); any other text is
//       stored as it is. The texts are bound as values, never spliced into SQL.
//
// Names are bare words or in square brackets. A statement that begins with CREATE TABLE or
// INSERT INTO must have one of these shapes; any other statement is one plain SQLite statement,
// run as it is. Whatever cannot be adapted, converted or run raises EDatabaseError.
//
// Inside: access_sql reads the statements (no SQLite there), sqlite_store runs them on the file
// and converts the texts, database_queue keeps those that wait for another program's lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/exception.h"

using TStringList = std::vector<std::string>;

class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// One connection to the database file, shared by any number of commands in any threads: each
// statement runs on its own (autocommit) under the connection's mutex. No statement waits for
// the file: while another program holds its lock, or the file cannot take rows (a full disk, a
// read-only or immutable file, an input/output error), statements wait in a bounded queue (a full
// one drops later rows, counted) and a writer thread of the connection writes them in their order
// once the file takes them, saying on standard error when rows start and stop waiting. Such a
// statement no longer raises; one that then fails for another reason is dropped. The writer also
// copies the rows written into the file itself within about half a second, so that the file alone
// holds them while the program runs.
class TFDConnection {
public:
    TFDConnection();
    ~TFDConnection();
    TFDConnection(const TFDConnection&) = delete;
    TFDConnection& operator=(const TFDConnection&) = delete;

    struct TParams {
        std::string DriverID;
        std::string Database;
    } Params;
    bool LoginPrompt = true;

    // true opens Params.Database, which must exist and be a database, read-write, with a WAL
    // journal (so that readers never make a statement wait) and synchronous=NORMAL. Throws
    // EDatabaseError on any failure and then stays closed; a file held locked by another program
    // is connected at once if it is empty or begins like a database, and its schema is read once
    // the lock ends; a write-protected file is connected read-only, its statements wait, and it
    // is opened again read-write once it may be written. false writes what waits (for at most 2 s,
    // then saying on standard error how many rows stay unwritten) and closes it, leaving the file
    // whole and without side files where no other program has it open.
    void SetConnected(bool connected);
    bool Connected() const;

private:
    friend class TFDCommand;  // runs its statements through impl_
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class TFDCommand {
public:
    TFDCommand() = default;
    TFDCommand(const TFDCommand&) = delete;
    TFDCommand& operator=(const TFDCommand&) = delete;

    TFDConnection* Connection = nullptr;

    // Called with the command at the start of every Execute, before anything is checked or run.
    std::function<void(const TFDCommand&)> BeforeExecute;

    // The text run is the lines, each followed by CR LF.
    void SetCommandText(const TStringList& lines);
    const std::string& CommandText() const { return command_text_; }

    // Runs the command once; any failure throws an Exception.
    void Execute();

private:
    std::string command_text_;
};

// For an end at once (_exit in a signal handler): writes to standard error how many rows of the
// open connections wait or were dropped and are not written, if any. Async-signal-safe.
void say_unwritten_database_rows();

// Reads a date-time text made by DateTimeToStr under FormatSettings (the date alone stands for
// midnight) and gives it as ISO 8601 text "YYYY-MM-DD HH:MM:SS"; throws EDatabaseError when the
// text does not convert.
std::string access_date_time_to_iso(const std::string& text);
