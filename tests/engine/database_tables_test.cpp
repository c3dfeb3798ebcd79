/*
 * Tests the statements that create the tables. For each sensor of a port, create_sensors_tables
 * runs CREATE TABLE for the sensor's own table and then for SENSORS through port_command. The
 * Tables fixture points that command at the module's connection and records every text through
 * BeforeExecute. A second start runs the same texts and leaves schema and rows unchanged; a port
 * without sensors runs nothing.
 */
#include <gtest/gtest.h>

#include "engine/datamodule.h"
#include "engine/owcomport.h"
#include "tests/support/database_fixture.h"
#include "tests/support/sqlite_peek.h"

namespace {

std::string own_table_text(const std::string& serial) {
    return "CREATE TABLE [" + serial +
           "]    \r\n"
           "(                    \r\n"
           "[ID] AUTOINCREMENT,  \r\n"
           "[VALUE] REAL,        \r\n"
           "[DATETIME] DATETIME, \r\n"
           "PRIMARY KEY ([ID])   \r\n"
           ");                   \r\n";
}

const std::string kSensorsTableText =
    "CREATE TABLE SENSORS \r\n"
    "(                    \r\n"
    "[ID] AUTOINCREMENT,  \r\n"
    "[VALUE] REAL,        \r\n"
    "[DATETIME] DATETIME, \r\n"
    "[SN] CHAR(20),       \r\n"
    "PRIMARY KEY ([ID])   \r\n"
    ");                   \r\n";

}  // namespace

class Tables : public DatabaseFixture {
protected:
    // Every command text that the port runs from now on.
    void record(TOWComPort& port) {
        // Without this connection the port's statements would not reach the test database at path.
        port.port_command->Connection = &module.FDConnection;
        // The hook runs before execution, so statements that then fail are recorded too.
        port.port_command->BeforeExecute = [this](const TFDCommand& c) {
            texts.push_back(c.CommandText());
        };
    }
    std::vector<std::string> texts;
};

TEST(DataModule, CreatingItOpensNothing) {
    TmyDataModule module;
    EXPECT_FALSE(module.FDConnection.Connected());
    EXPECT_EQ(module.FDConnection.Params.DriverID, "MSAcc");
    EXPECT_FALSE(module.FDConnection.LoginPrompt);
    EXPECT_EQ(module.FDPhysMSAccessDriverLink.ODBCDriver, "Microsoft Access Driver (*.mdb)");
}

TEST_F(Tables, FirstStartCreatesThemAndASecondStartChangesNothing) {
    TOWComPort port(true, "COM3", 3, 103);
    port.sensors = {make_sensor("28-000005B51168-E8"), make_sensor("22-00000000AB01-7F")};
    record(port);

    port.create_sensors_tables();
    const std::vector<std::string> expected = {
        own_table_text("28-000005B51168-E8"), kSensorsTableText,
        own_table_text("22-00000000AB01-7F"), kSensorsTableText};
    // SENSORS is created once per sensor; only the first attempt can succeed.
    EXPECT_EQ(texts, expected);
    SqlitePeek peek(path);
    EXPECT_EQ(peek.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                        "name <> 'sqlite_sequence' ORDER BY name"),
              (std::vector<std::string>{"22-00000000AB01-7F", "28-000005B51168-E8", "SENSORS"}));
    // The fourth statement failed, and the failure was dropped.
    command.SetCommandText({kSensorsTableText});
    EXPECT_THROW(command.Execute(), Exception);
    // The table creation writes no trace.
    EXPECT_FALSE(file_exists("28-000005B51168-E8.debug"));

    // A stored row before the second start shows that the repeated CREATE statements leave
    // existing data alone.
    port.sensors[0].insert_into_table(port.port_command);
    const auto schema = peek.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    texts.clear();
    port.create_sensors_tables();
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(peek.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema);
    EXPECT_EQ(peek.value("SELECT count(*) FROM [28-000005B51168-E8]"), "1");
}

TEST_F(Tables, APortWithoutSensorsRunsNoStatement) {
    TOWComPort port(true, "COM4", 4, 104);
    record(port);
    port.create_sensors_tables();
    EXPECT_TRUE(texts.empty());
}
