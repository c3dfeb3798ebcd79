/*
 * Tests TFDConnection and TFDCommand against a SQLite file: connecting and closing, WAL mode, a
 * write-protected file, Access-style statements, and how value texts are converted under the
 * regional FormatSettings. The Database fixture makes an empty file in the test directory and
 * binds its command to its connection. Each test connects, runs SQL through run, and then checks
 * the file with a separate SqlitePeek reader, so results are seen as the stored file holds them.
 * The write-protected test forks a child that owns its own connection and works in step with the
 * parent over two pipes.
 */
#include "platform/database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/format_settings.h"
#include "tests/support/sensors_table.h"
#include "tests/support/sqlite_peek.h"
#include "tests/support/test_dir.h"
#include "tests/support/wait.h"

namespace {

// Sorting makes two listings comparable whatever order the directory iterator yields, so any file
// added by a failed connect shows up as a difference.
std::vector<std::string> folder_listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

class Database : public TestDir {
protected:
    // The database file exists but has zero bytes, so connect() opens an existing empty file
    // rather than a missing one.
    void SetUp() override {
        TestDir::SetUp();
        path = dir + "/kelvara.mdb";
        write_file(path, "");
        connection.Params.Database = path;
        command.Connection = &connection;
    }

    // A fatal assertion inside a helper only returns from the helper, so a failed connect here
    // does not stop the calling test by itself.
    void connect() { ASSERT_NO_THROW(connection.SetConnected(true)); }

    // Connected, with "SENSORS" made and a decimal comma with day-first formats.
    void open_sensors(const char* time_format) {
        connect();
        run(kCreateSensors);
        // These globals are set after the table is made; they decide how later INSERT value texts
        // are read.
        FormatSettings.DecimalSeparator = ',';
        FormatSettings.ShortDateFormat = "%d.%m.%Y";
        FormatSettings.LongTimeFormat = time_format;
    }

    // Each call replaces the whole command text with one statement; failures come out of Execute
    // as exceptions.
    void run(const std::string& sql) {
        command.SetCommandText({sql});
        command.Execute();
    }

    // Members are destroyed in reverse order, so command, which points at connection, goes first.
    std::string path;
    TFDConnection connection;
    TFDCommand command;
};

TEST_F(Database, ConnectRaisesAndTouchesNothingWhenTheFileIsNoDatabase) {
    std::filesystem::create_directory(dir + "/folder.mdb");
    write_file(dir + "/text.mdb", "not a database, just some text\n");
    const auto before = folder_listing(dir);
    // The four names are an absent file, a directory, a text file and an empty path, which leaves
    // the connection with no database at all.
    for (const std::string name : {"missing.mdb", "folder.mdb", "text.mdb", ""}) {
        SCOPED_TRACE(name);
        TFDConnection c;
        c.Params.Database = name.empty() ? "" : dir + "/" + name;
        try {
            c.SetConnected(true);
            ADD_FAILURE() << "connected";
        } catch (const Exception& e) {
            // Any Exception is caught, but it must be an EDatabaseError in particular.
            EXPECT_NE(dynamic_cast<const EDatabaseError*>(&e), nullptr);
        }
        EXPECT_FALSE(c.Connected());
    }
    // The listing is compared only after all four attempts, so a file left by any one of them
    // fails the test.
    EXPECT_EQ(folder_listing(dir), before);
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/folder.mdb"));
    EXPECT_EQ(read_file(dir + "/text.mdb"), "not a database, just some text\n");
}

TEST_F(Database, ConnectsToAnEmptyFileInWalModeAndCloses) {
    EXPECT_FALSE(connection.Connected());
    EXPECT_THROW(run("SELECT 1"), EDatabaseError);  // not connected yet
    connect();
    EXPECT_TRUE(connection.Connected());
    connection.SetConnected(true);  // already open: nothing happens
    run(kCreateSensors);
    // Read through a separate handle: WAL mode is stored in the file itself, so another reader
    // sees it.
    EXPECT_EQ(SqlitePeek(path).value("PRAGMA journal_mode"), "wal");
    connection.SetConnected(false);
    EXPECT_FALSE(connection.Connected());
    EXPECT_THROW(run("SELECT 1"), EDatabaseError);

    // A command with no Connection set must also refuse to run.
    TFDCommand unbound;
    EXPECT_THROW(unbound.Execute(), EDatabaseError);
}

// A write-protected database still connects: its statements wait, said once, and are written
// once the file may be written again. Run as an unprivileged user, since file modes do not stop
// root.
TEST_F(Database, WriteProtectedFileConnectsAndItsStatementsWaitUntilItIsWritable) {
    ::chmod(dir.c_str(), 0777);
    ::chmod(path.c_str(), 0444);
    // The child's stderr goes to this file so the parent can read what the connection reported.
    const std::string said_file = dir + "/said.txt";
    // ready carries a byte from child to parent once the statement has been accepted; go carries
    // one back once the file is writable again.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int said = ::open(said_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (said < 0 || ::dup2(said, STDERR_FILENO) < 0) ::_exit(9);
        // When run as root, the child switches to a non-root user id, because file modes do not
        // stop root; exit codes 9 to 14 tell which step failed.
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(10);
        TFDConnection c;
        c.Params.Database = path;
        try {
            c.SetConnected(true);
        } catch (...) {
            ::_exit(11);
        }
        TFDCommand cmd;
        cmd.Connection = &c;
        cmd.SetCommandText({kCreateSensors});
        try {
            // Execute must return although the file cannot be written: the statement is held, not
            // refused.
            cmd.Execute();
        } catch (const EDatabaseError&) {
            ::_exit(12);
        }
        char byte = 0;
        // Tells the parent the statement is held, then blocks until the parent has made the file
        // writable.
        if (::write(ready[1], "y", 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(13);
        // Two names in sqlite_master means SENSORS plus sqlite_sequence, which SQLite creates for
        // an AUTOINCREMENT table.
        const bool made = wait_until(
            [&] { return SqlitePeek(path).rows("SELECT name FROM sqlite_master").size() == 2; });
        // _exit runs no destructors, so the connection is closed explicitly first.
        c.SetConnected(false);
        ::_exit(made ? 0 : 14);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // The file is still zero bytes after the child's statement was accepted.
    EXPECT_EQ(read_file(path), "");  // nothing written while it is write-protected
    ::chmod(path.c_str(), 0666);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 0 means the held statement reached the file once it was writable.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string said = read_file(said_file);
    EXPECT_NE(said.find("cannot take rows now (the file is read-only)"), std::string::npos) << said;
    EXPECT_NE(said.find("takes rows again: 1 rows waited"), std::string::npos) << said;
    EXPECT_EQ(SqlitePeek(path).value("SELECT count(*) FROM sqlite_master WHERE name = 'SENSORS'"),
              "1");
}

TEST_F(Database, AccessTablesCountTheirIdsAndStoreTheValuesTheTextsDenote) {
    // The "%-H" format lets an hour without a leading zero, as in "9:05:07", be read.
    open_sensors("%-H:%M:%S");
    // Under the decimal comma, '24,63' is stored as real 24.63, and the day-first '19.02.2016
    // 22:05:46' becomes '2016-02-19 22:05:46'.
    run("INSERT INTO SENSORS ([VALUE], [DATETIME], [SN]) VALUES ('24,63', '19.02.2016 22:05:46', "
        "'28-000005B51168-E8');");
    // Lower-case keywords and table name are accepted; the doubled quote is stored as one, and the
    // semicolons inside the literal stay text.
    run("insert into [sensors] ([VALUE], [DATETIME], [SN]) values ('-0,50', '3.03.2016 9:05:07', "
        "'it''s; DROP TABLE SENSORS; --')");
    // Columns are listed in another order; a date with no time is stored as midnight, and '7'
    // becomes 7.0.
    run("INSERT INTO SENSORS ([SN], [VALUE], [DATETIME]) VALUES ('x', '7', '01.01.2017')");

    SqlitePeek peek(path);
    EXPECT_EQ(peek.rows("SELECT ID, typeof(VALUE), VALUE, DATETIME, SN FROM SENSORS ORDER BY ID"),
              (std::vector<std::string>{
                  "1|real|24.63|2016-02-19 22:05:46|28-000005B51168-E8",
                  "2|real|-0.5|2016-03-03 09:05:07|it's; DROP TABLE SENSORS; --",
                  "3|real|7.0|2017-01-01 00:00:00|x",
              }));
    // Shows the schema that SQLite actually stored for the adapted CREATE TABLE.
    EXPECT_EQ(peek.value("SELECT sql FROM sqlite_master WHERE name = 'SENSORS'"),
              "CREATE TABLE \"SENSORS\" (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"VALUE\" REAL, "
              "\"DATETIME\" DATETIME, \"SN\" CHAR(20))");
    EXPECT_THROW(run(kCreateSensors), EDatabaseError);  // exists
}

TEST_F(Database, StatementsThatCannotBeAdaptedOrConvertedFailAndStoreNothing) {
    // Each case below must throw and leave nothing behind, which is checked after both loops.
    open_sensors("%H:%M:%S");
    const std::string into = "INSERT INTO SENSORS ([VALUE], [DATETIME], [SN]) VALUES ";
    const char* const cases[] = {
        // values that do not convert
        "('24.63', '19.02.2016 22:05:46', 'a')",  // point under a decimal comma
        "('', '19.02.2016 22:05:46', 'a')",
        "('24,63x', '19.02.2016 22:05:46', 'a')",
        "('24,63', '31.02.2016 22:05:46', 'a')",  // no such day
        "('24,63', '19.02.2016 25:05:46', 'a')",
        "('24,63', '2016-02-19 22:05:46', 'a')",  // not the regional format
        "('24,63', '19.02.2016 22:05:46 and more', 'a')",
        // shapes that are not the Access statement
        "(24,63, '19.02.2016 22:05:46', 'a')",
        "('24,63', '19.02.2016 22:05:46')",
        "('24,63', '19.02.2016 22:05:46', 'a'); DELETE FROM SENSORS",
        "('24,63', '19.02.2016 22:05:46', 'a",
        "('24,63', '19.02.2016 22:05:46', \"a\")",
    };
    for (const char* values : cases) {
        SCOPED_TRACE(values);
        EXPECT_THROW(run(into + values), EDatabaseError);
    }
    // These cover an unknown table or column, an unsupported type, AUTOINCREMENT misused, a broken
    // or empty name, unbracketed DDL, two statements, transaction control and empty text.
    for (const char* sql : {
             "INSERT INTO [NOPE] ([VALUE]) VALUES ('1')",
             "INSERT INTO SENSORS ([NOPE]) VALUES ('1')",
             "CREATE TABLE [t] ([a] MEMO)",
             "CREATE TABLE [t] ([a] AUTOINCREMENT, [b] REAL, PRIMARY KEY ([b]))",
             "CREATE TABLE [t] ([a] AUTOINCREMENT, [b] AUTOINCREMENT)",
             "CREATE TABLE [t ([a] REAL)",
             "CREATE TABLE [] ([a] REAL)",
             "CREATE TABLE IF NOT EXISTS t (a REAL)",
             "SELECT 1; SELECT 2",
             "BEGIN",
             "",
         }) {
        SCOPED_TRACE(sql);
        EXPECT_THROW(run(sql), EDatabaseError);
    }
    SqlitePeek peek(path);
    // Read by a separate handle, so a row counts only if it was stored.
    EXPECT_EQ(peek.value("SELECT count(*) FROM SENSORS"), "0");
    EXPECT_EQ(peek.value("SELECT count(*) FROM sqlite_master WHERE name = 't'"), "0");
    // The rejected BEGIN left no transaction behind: a row takes effect at once.
    run(into + "('1', '19.02.2016 22:05:46', 'a')");
    // A count of 1 seen from the other handle shows the row was committed without any COMMIT.
    EXPECT_EQ(peek.value("SELECT count(*) FROM SENSORS"), "1");
}

TEST_F(Database, DateTimeTextsAreReadUnderTheRegionalFormats) {
    struct Case {
        const char* date;
        const char* time;
        const char* text;
        const char* iso;  // nullptr: does not convert
    };
    const Case cases[] = {
        {"%d.%m.%Y", "%H:%M:%S", "19.02.2016 22:05:46", "2016-02-19 22:05:46"},
        {"%d.%m.%Y", "%H:%M:%S", "19.02.2016", "2016-02-19 00:00:00"},
        {"%-d.%-m.%y", "%-H:%M:%S", "3.3.24 9:05:07", "2024-03-03 09:05:07"},
        {"%m/%d/%y", "%H:%M:%S", "02/29/24 23:59:59", "2024-02-29 23:59:59"},
        {"%m/%d/%y", "%H:%M:%S", "02/29/23 23:59:59", nullptr},
        {"%m/%d/%Y", "%I:%M:%S %p", "02/19/2016 10:05:46 PM", "2016-02-19 22:05:46"},
        {"%Y-%m-%d", "%T", "2016-02-19 22:05:46", "2016-02-19 22:05:46"},
        {"%d.%m.%Y", "%H:%M:%S", "19.02.2016 22:05", nullptr},
        {"%d.%m.%Y", "%H:%M:%S", "", nullptr},
        {"%A %d %B %Y", "%H:%M:%S", "Friday 19 February 2016 22:05:46", "2016-02-19 22:05:46"},
        {"%A %d %B %Y", "%H:%M:%S", "Monday 19 February 2016 22:05:46", nullptr},  // a Friday
        {"%d.%m.%Y", "kl. %H.%M", "19.02.2016 kl. 22.05", "2016-02-19 22:05:00"},
        {"%d.%m.%Y", "%I:%M:%S", "19.02.2016 10:05:46", nullptr},  // morning or evening
    };
    // Each case sets the global formats that access_date_time_to_iso reads.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FormatSettings.ShortDateFormat = c.date;
        FormatSettings.LongTimeFormat = c.time;
        if (c.iso != nullptr) {
            // For example, "02/29/23" fails because 2023 has no 29 February, and "Monday 19
            // February 2016" fails because the named weekday must match the date.
            EXPECT_EQ(access_date_time_to_iso(c.text), c.iso);
        } else {
            EXPECT_THROW(access_date_time_to_iso(c.text), EDatabaseError);
        }
    }
}

// A text of formats that do not tell its moment (a 12-hour clock without AM or PM) keeps its row,
// with the text as it is; a text that the formats do not make still fails.
TEST_F(Database, ARowWhoseTimeTextDoesNotTellItsMomentKeepsTheText) {
    // A 12-hour clock without %p, so no time text can tell morning from evening.
    open_sensors("%I:%M:%S");
    const std::string into = "INSERT INTO SENSORS ([VALUE], [DATETIME], [SN]) VALUES ";
    // This row is kept, with DATETIME stored as the unconverted text.
    run(into + "('24,63', '19.02.2016 10:05:46', 'a')");
    run(into + "('24,63', '19.02.2016', 'a')");  // midnight: the date alone tells it
    // "10:05" lacks the seconds the format asks for, so the text does not fit it and the row is
    // refused.
    EXPECT_THROW(run(into + "('24,63', '19.02.2016 10:05', 'a')"), EDatabaseError);
    EXPECT_EQ(SqlitePeek(path).rows("SELECT DATETIME FROM SENSORS ORDER BY ID"),
              (std::vector<std::string>{"19.02.2016 10:05:46", "2016-02-19 00:00:00"}));
}

// The texts of an INSERT are read by the types their columns have now: a table made again with
// other types, through this connection or by another program, changes how the same INSERT is
// stored (by the next row, where another program made it).
TEST_F(Database, InsertTextsFollowTheColumnTypesOfATableMadeAgain) {
    open_sensors("%H:%M:%S");
    const std::string insert =
        "INSERT INTO SENSORS ([VALUE], [DATETIME], [SN]) VALUES ('24,63', '19.02.2016 22:05:46', "
        "'7,5')";
    // Builds plain SQLite DDL for the other handle, with no Access adaptation.
    auto remake = [](const char* value, const char* datetime, const char* sn) {
        return std::string("DROP TABLE SENSORS; CREATE TABLE SENSORS (ID INTEGER PRIMARY KEY ") +
               "AUTOINCREMENT, VALUE " + value + ", DATETIME " + datetime + ", SN " + sn + ")";
    };
    const char* const stored =
        "SELECT typeof(VALUE), VALUE, DATETIME, typeof(SN), SN FROM SENSORS ORDER BY ID DESC "
        "LIMIT 1";
    // A second raw sqlite3 handle changes the schema outside TFDConnection.
    auto remake_elsewhere = [&](const std::string& sql) {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
    };
    // With VALUE REAL and SN CHAR, '24,63' becomes real 24.63 and '7,5' stays text; swapping the
    // types gives text '24,63' and real 7.5.
    const std::string as_declared = "real|24.63|2016-02-19 22:05:46|text|7,5";
    const std::string as_texts = "text|24,63|19.02.2016 22:05:46|real|7.5";

    run(insert);
    EXPECT_EQ(SqlitePeek(path).value(stored), as_declared);

    run("DROP TABLE SENSORS");
    // A change made through this connection affects the very next INSERT.
    run("CREATE TABLE SENSORS ([ID] AUTOINCREMENT, [VALUE] CHAR(10), [DATETIME] CHAR(20), "
        "[SN] REAL)");
    run(insert);
    EXPECT_EQ(SqlitePeek(path).value(stored), as_texts);

    remake_elsewhere(remake("REAL", "DATETIME", "CHAR(20)"));
    run(insert);
    // Two inserts are run after the outside change, and only the last stored row is checked.
    run(insert);
    EXPECT_EQ(SqlitePeek(path).value(stored), as_declared);

    remake_elsewhere(remake("CHAR(10)", "CHAR(20)", "REAL"));
    run(insert);
    run(insert);
    EXPECT_EQ(SqlitePeek(path).value(stored), as_texts);
}
