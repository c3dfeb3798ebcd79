// A working folder with an empty "kelvara.mdb" and a connected data module on it.
#pragma once

#include <string>

#include "engine/datamodule.h"
#include "engine/owsensor.h"
#include "platform/format_settings.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_dir.h"

class DatabaseFixture : public TestDir {
protected:
    void SetUp() override {
        TestDir::SetUp();
        path = dir + "/kelvara.mdb";
        write_file(path, "");
        module.FDConnection.Params.Database = path;
        ASSERT_NO_THROW(module.FDConnection.SetConnected(true));
        command.Connection = &module.FDConnection;
    }

    static TOWSensor make_sensor(const std::string& serial, float temperature = 0.0f) {
        TOWSensor sensor;
        sensor.serial_number = serial;
        sensor.temperature = temperature;
        return sensor;
    }

    std::string path;
    TmyDataModule module;
    TFDCommand command;  // bound to module.FDConnection
};

// 19 February 2016, 22:05:46.000.
inline SYSTEMTIME fixed_moment() { return SYSTEMTIME{2016, 2, 19, 22, 5, 46, 0}; }
