#include "engine/datamodule.h"
#include "engine/owcomport.h"

void TOWSensor::create_tables(TFDCommand* fdc) {
    TStringList own = {
        "CREATE TABLE [%s]    ", "(                    ", "[ID] AUTOINCREMENT,  ",
        "[VALUE] REAL,        ", "[DATETIME] DATETIME, ", "PRIMARY KEY ([ID])   ",
        ");                   ",
    };
    own[0] = format_statement_line(own[0], {serial_number});
    run_statement(fdc, own);

    run_statement(fdc, {
                           "CREATE TABLE SENSORS ",
                           "(                    ",
                           "[ID] AUTOINCREMENT,  ",
                           "[VALUE] REAL,        ",
                           "[DATETIME] DATETIME, ",
                           "[SN] CHAR(20),       ",
                           "PRIMARY KEY ([ID])   ",
                           ");                   ",
                       });
}

void TOWComPort::create_sensors_tables() {
    for (TOWSensor& sensor : sensors) sensor.create_tables(port_command);
}
