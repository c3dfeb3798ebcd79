#include <gtest/gtest.h>

#include <filesystem>

#include "engine/owcomport.h"
#include "platform/database.h"
#include "tests/support/engine_fixture.h"

namespace {

const std::vector<std::string> kTwoDeviceTrace = {
    "TOWComPort::SearchSensors() [INPUT]", "TOWComPort::SearchSensors() [1]",
    "TOWComPort::SearchSensors() [2]",     "TOWComPort::SearchSensors() [3]",
    "TOWComPort::SearchSensors() [2]",     "TOWComPort::SearchSensors() [3]",
    "TOWComPort::SearchSensors() [2]",     "TOWComPort::SearchSensors() [OUTPUT]"};

}  // namespace

class PortScan : public EngineFixture {
protected:
    std::size_t files_here() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                      std::filesystem::directory_iterator()));
    }
    TFDConnection connection;
};

TEST_F(PortScan, NoAdapterAnywhere) {
    EXPECT_EQ(SearchComPorts(&connection), 0);
    EXPECT_TRUE(ComPorts.empty());
    EXPECT_EQ(files_here(), 0u);
    const auto calls = fake_owire::calls();
    ASSERT_EQ(calls.size(), 30u);
    EXPECT_EQ(calls.front(), "OW_OpenPort(COM1,1)");
    EXPECT_EQ(calls.back(), "OW_OpenPort(COM30,30)");
}

TEST_F(PortScan, ThermometerAndOtherFamilyOnCom3) {
    const auto thermometer = fake_owire::make_device(0x28, 0x05B51168);
    const auto other = fake_owire::make_device(0x01, 0x0A);
    fake_owire::add_device(3, thermometer);
    fake_owire::add_device(3, other);
    fake_owire::port(3).handle = 77;

    EXPECT_EQ(SearchComPorts(&connection), 1);
    ASSERT_EQ(ComPorts.size(), 1u);
    TOWComPort* port = ComPorts[0];
    EXPECT_EQ(port->port_name, "COM3");
    EXPECT_EQ(port->port_number, 3);
    EXPECT_EQ(port->port_handle, 77);
    EXPECT_EQ(port->port_command->Connection, &connection);
    EXPECT_TRUE(port->Suspended());
    ASSERT_EQ(port->sensors.size(), 2u);
    EXPECT_EQ(port->sensors[0].sensor_type, "DS18B20");
    EXPECT_EQ(port->sensors[0].serial_number, "28-000005B51168-E8");
    EXPECT_EQ(port->sensors[1].sensor_type, "Unknow");
    EXPECT_EQ(port->sensors[1].serial_number, "01-00000000000A-F2");
    for (const auto& s : port->sensors) EXPECT_EQ(s.port_name, "COM3");
    EXPECT_EQ(read_texts("_COM3.debug"), kTwoDeviceTrace);
    EXPECT_EQ(files_here(), 1u);  // the trace file alone
}

TEST_F(PortScan, PortWithOtherFamiliesOnlyIsNotKept) {
    fake_owire::add_device(4, fake_owire::make_device(0x01, 1));
    fake_owire::add_device(4, fake_owire::make_device(0x22, 2));
    fake_owire::add_device(6, fake_owire::make_device(0x10, 3));
    EXPECT_EQ(SearchComPorts(&connection), 1);
    ASSERT_EQ(ComPorts.size(), 1u);
    EXPECT_EQ(ComPorts[0]->port_name, "COM6");
    EXPECT_EQ(ComPorts[0]->sensors[0].sensor_type, sensor_type_name(0x10));
    EXPECT_FALSE(file_exists("_COM4.debug"));
}

TEST_F(PortScan, PortsInAscendingOrder) {
    fake_owire::add_device(12, fake_owire::make_device(0x28, 12));
    fake_owire::add_device(2, fake_owire::make_device(0x28, 2));
    EXPECT_EQ(SearchComPorts(&connection), 2);
    ASSERT_EQ(ComPorts.size(), 2u);
    EXPECT_EQ(ComPorts[0]->port_name, "COM2");
    EXPECT_EQ(ComPorts[1]->port_name, "COM12");
}

TEST_F(PortScan, SecondEnumerationThatDiffersWins) {
    auto& p = fake_owire::port(5);
    p.present = true;
    p.enumerations = {{fake_owire::make_device(0x28, 1)},
                      {fake_owire::make_device(0x10, 2), fake_owire::make_device(0x28, 3)}};
    EXPECT_EQ(SearchComPorts(&connection), 1);
    ASSERT_EQ(ComPorts[0]->sensors.size(), 2u);
    EXPECT_EQ(ComPorts[0]->sensors[0].rom[0], 0x10);
    EXPECT_EQ(ComPorts[0]->sensors[1].rom[0], 0x28);
}

TEST_F(PortScan, KeptPortWhoseSecondEnumerationIsEmpty) {
    auto& p = fake_owire::port(8);
    p.present = true;
    p.enumerations = {{fake_owire::make_device(0x28, 1)}, {}};
    EXPECT_EQ(SearchComPorts(&connection), 1);
    EXPECT_TRUE(ComPorts[0]->sensors.empty());
    EXPECT_EQ(read_texts("_COM8.debug"),
              (std::vector<std::string>{
                  "TOWComPort::SearchSensors() [INPUT]", "TOWComPort::SearchSensors() [1]",
                  "TOWComPort::SearchSensors() [2]", "TOWComPort::SearchSensors() [OUTPUT]"}));
}

TEST_F(PortScan, EnumerationThatCannotStart) {
    fake_owire::add_device(3, fake_owire::make_device(0x28, 1));
    fake_owire::set_search_reset_ok(false);
    EXPECT_EQ(SearchComPorts(&connection), 0);
    EXPECT_EQ(count_temperature_sensors(3), 0);
    TOWComPort port(true, "COM3", 3, 1);
    port.SearchSensors();
    EXPECT_EQ(read_texts("_COM3.debug"),
              (std::vector<std::string>{"TOWComPort::SearchSensors() [INPUT]",
                                        "TOWComPort::SearchSensors() [OUTPUT]"}));
}
