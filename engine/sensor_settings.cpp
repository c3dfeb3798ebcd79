#include <cfloat>
#include <cmath>

#include "engine/owsensor.h"
#include "platform/application.h"
#include "platform/ini_file.h"
#include "platform/text.h"

namespace {

const char* const kIO = "I/O";
const char* const kGUI = "GUI";
const char* const kAlarms = "Alarms";
const std::string kGetIniFile = "AnsiString TOWSensor::get_ini_file() [";
const std::string kSave = "void TOWSensor::save_setting_to_ini_file() [";
const std::string kLoad = "bool TOWSensor::load_setting_from_ini_file() [";

// A number beyond single precision does not convert: the key takes its default.
float read_single(const TIniFile& ini, const char* section, const char* key, float default_value) {
    const double value = ini.ReadFloat(section, key, default_value);
    return std::fabs(value) <= FLT_MAX ? static_cast<float>(value) : default_value;
}

}  // namespace

std::string TOWSensor::get_ini_file() {
    write_debug_log(kGetIniFile + "INPUT]");
    const std::string exe = ExeName();
    const std::string folder = ExtractFilePath(exe);
    const std::string path = folder + "/" + serial_number + ".ini";
    write_debug_log(kGetIniFile + "INPUT], Application->ExeName = " + exe);
    write_debug_log(kGetIniFile + "INPUT], ExtractFilePath(Application->ExeName) = " + folder);
    write_debug_log(kGetIniFile + "INPUT], _ini_file_name = " + path);
    write_debug_log(kGetIniFile + "OUTPUT]");
    return path;
}

void TOWSensor::save_setting_to_ini_file() {
    write_debug_log(kSave + "INPUT]");
    TIniFile ini(get_ini_file());
    ini.BeginUpdate();  // the file gets all the keys or none of them
    ini.WriteBool(kIO, "debug_log_output", debug_log_output);
    ini.WriteBool(kIO, "measure_log_output", measure_log_output);
    ini.WriteBool(kIO, "measure_database_output", measure_database_output);
    ini.WriteBool(kIO, "measure_common_database_output", measure_common_database_output);
    ini.WriteBool(kIO, "measure_common_txt_output", measure_common_txt_output);
    ini.WriteFloat(kGUI, "min_gui", min_gui);
    ini.WriteFloat(kGUI, "max_gui", max_gui);
    ini.WriteString(kGUI, "Caption", Caption);
    ini.WriteFloat(kAlarms, "min", min_alarm);
    ini.WriteFloat(kAlarms, "max", max_alarm);
    ini.WriteString(kAlarms, "alarm_file_name", to_utf8(alarm_file_name));
    ini.UpdateFile();
    write_debug_log(kSave + "OUTPUT]");
}

bool TOWSensor::load_setting_from_ini_file() {
    write_debug_log(kLoad + "INPUT]");
    if (!FileExists(get_ini_file())) {
        save_setting_to_ini_file();
        write_debug_log(kLoad + "return FALSE]");
        return false;
    }
    const TIniFile ini(get_ini_file());
    debug_log_output = ini.ReadBool(kIO, "debug_log_output", false);
    measure_log_output = ini.ReadBool(kIO, "measure_log_output", true);
    measure_database_output = ini.ReadBool(kIO, "measure_database_output", true);
    measure_common_database_output = ini.ReadBool(kIO, "measure_common_database_output", true);
    measure_common_txt_output = ini.ReadBool(kIO, "measure_common_txt_output", true);
    min_gui = read_single(ini, kGUI, "min_gui", 0.0f);
    max_gui = read_single(ini, kGUI, "max_gui", 100.0f);
    Caption = ini.ReadString(kGUI, "Caption", Caption);
    min_alarm = read_single(ini, kAlarms, "min", 20.0f);
    max_alarm = read_single(ini, kAlarms, "max", 30.0f);
    alarm_file_name = to_utf16(ini.ReadString(kAlarms, "alarm_file_name", "default.wav"));
    write_debug_log(kLoad + "return TRUE]");
    return true;
}
