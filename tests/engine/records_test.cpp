#include <gtest/gtest.h>

#include <cstring>

#include "engine/owcomport.h"
#include "platform/database.h"
#include "tests/support/test_dir.h"

TEST(Records, NewSensorHasItsInitialValues) {
    TOWSensor s;
    EXPECT_TRUE(s.sensor_type.empty());
    EXPECT_TRUE(s.serial_number.empty());
    EXPECT_TRUE(s.port_name.empty());
    EXPECT_EQ(s.temperature, 0.0f);
    EXPECT_EQ(s.min_gui, 0.0f);
    EXPECT_EQ(s.max_gui, 100.0f);
    EXPECT_EQ(s.min_alarm, 20.0f);
    EXPECT_EQ(s.max_alarm, 30.0f);
    EXPECT_EQ(s.alarm_file_name, u"default.wav");
    EXPECT_EQ(s.Caption, "You super/best caption... See [\"serial_number_sensor\".ini\"]");
    EXPECT_EQ(s.Caption.size(), 59u);
    EXPECT_TRUE(s.debug_log_output && s.measure_log_output && s.measure_database_output &&
                s.measure_common_database_output && s.measure_common_txt_output);
    EXPECT_EQ(s.hwndGui, nullptr);
}

TEST(Records, SerialNumberText) {
    const uint8_t a[8] = {0x28, 0x68, 0x11, 0xB5, 0x05, 0x00, 0x00, 0xE8};
    const uint8_t b[8] = {0x01, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF2};
    EXPECT_EQ(serial_number_text(a), "28-000005B51168-E8");
    EXPECT_EQ(serial_number_text(b), "01-00000000000A-F2");
}

TEST(Records, SensorTypeNameKeepsItsBytes) {
    EXPECT_EQ(sensor_type_name(0x28), "DS18B20");
    const std::string ds1820 = sensor_type_name(0x10);
    const unsigned char expected[] = {0x44, 0x53, 0x31, 0x38, 0x32, 0x30, 0x20, 0xE8, 0xEB,
                                      0xE8, 0x20, 0x44, 0x53, 0x31, 0x38, 0x53, 0x32, 0x30};
    ASSERT_EQ(ds1820.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(ds1820.data(), expected, sizeof expected), 0);
    EXPECT_EQ(sensor_type_name(0x01), "Unknow");
    EXPECT_EQ(sensor_type_name(0x22), "Unknow");
}

TEST(Records, ACopySharesNothing) {
    TOWSensor original;
    original.serial_number = "28-000005B51168-E8";
    original.temperature = 21.5f;
    original.hwndGui = reinterpret_cast<HWND>(0x1234);
    original.rom[0] = 0x28;
    TOWSensor copy = original;
    copy.serial_number[0] = 'X';
    copy.Caption += "!";
    copy.alarm_file_name += u"x";
    copy.rom[0] = 0x10;
    EXPECT_EQ(original.serial_number, "28-000005B51168-E8");
    EXPECT_EQ(original.Caption.size(), 59u);
    EXPECT_EQ(original.alarm_file_name, u"default.wav");
    EXPECT_EQ(original.rom[0], 0x28);
    EXPECT_EQ(copy.hwndGui, original.hwndGui);
    EXPECT_EQ(copy.temperature, 21.5f);
    TOWSensor assigned;
    assigned = original;
    EXPECT_EQ(assigned.serial_number, original.serial_number);
}

class PortRecord : public TestDir {};

TEST_F(PortRecord, NewPortIsSuspendedWithItsInitialValues) {
    auto* port = new TOWComPort(true, "COM3", 3, 103);
    EXPECT_EQ(port->port_name, "COM3");
    EXPECT_EQ(port->port_number, 3);
    EXPECT_EQ(port->port_handle, 103);
    EXPECT_EQ(port->Timeout, 750);
    EXPECT_TRUE(port->common_log_output);
    EXPECT_TRUE(port->debug_log_output);
    EXPECT_TRUE(port->sensors.empty());
    ASSERT_NE(port->port_command, nullptr);
    EXPECT_EQ(port->port_command->Connection, nullptr);
    EXPECT_TRUE(port->FreeOnTerminate);
    EXPECT_TRUE(port->Suspended());
    delete port;  // a suspended port that never ran is destroyed without running its cycle
    EXPECT_FALSE(file_exists("_COM3.debug"));
}

TEST_F(PortRecord, DestroyingAPortTakesItOutOfTheList) {
    auto* port = new TOWComPort(true, "COM4", 4, 104);
    port->sensors.resize(3);
    ComPorts.push_back(port);
    delete port;
    EXPECT_TRUE(ComPorts.empty());
}

TEST_F(PortRecord, TraceFollowsTheFlag) {
    TOWComPort port(true, "COM7", 7, 107);
    port.debug_log_output = false;
    port.write_debug_log("off");
    EXPECT_FALSE(file_exists("_COM7.debug"));
    port.debug_log_output = true;
    port.write_debug_log("on");
    EXPECT_EQ(read_texts("_COM7.debug"), std::vector<std::string>{"on"});

    TOWSensor sensor;
    sensor.serial_number = "28-000005B51168-E8";
    sensor.debug_log_output = false;
    sensor.write_debug_log("off");
    EXPECT_FALSE(file_exists("28-000005B51168-E8.debug"));
    sensor.debug_log_output = true;
    sensor.write_debug_log("on");
    EXPECT_EQ(read_texts("28-000005B51168-E8.debug"), std::vector<std::string>{"on"});
}
