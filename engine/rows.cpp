#include "engine/datamodule.h"
#include "engine/owsensor.h"
#include "platform/format_settings.h"

void TOWSensor::insert_into_table(TFDCommand* fdc) {
    if (!measure_database_output) return;
    write_debug_log("void TOWSensor::insert_into_table(TFDCommand *fdc)");
    TStringList lines = {
        "INSERT INTO [%s]     ", "(                    ", "[VALUE], [DATETIME]  ",
        ")                    ", "VALUES               ", "('%f', '%s')         ",
        ";                    ",
    };
    lines[0] = format_statement_line(lines[0], {serial_number});
    lines[5] =
        format_statement_line(lines[5], {double{temperature}, DateTimeToStr(GetLocalTime())});
    run_statement(fdc, lines);
}

void TOWSensor::save_measure_to_common_database_table(TFDCommand* FDCommand) {
    if (!measure_common_database_output) return;
    write_debug_log(
        "void TOWSensor::save_measure_to_common_database_table(TFDCommand *FDCommand) [INPUT]");
    TStringList lines = {
        "INSERT INTO SENSORS        ", "(                          ", "[VALUE], [DATETIME], [SN]  ",
        ")                          ", "VALUES                     ", "('%f', '%s', '%s')         ",
        ";                          ",
    };
    lines[5] = format_statement_line(
        lines[5], {double{temperature}, DateTimeToStr(GetLocalTime()), serial_number});
    run_statement(FDCommand, lines);
    write_debug_log(
        "void TOWSensor::save_measure_to_common_database_table(TFDCommand *FDCommand) [OUTPUT]");
}
