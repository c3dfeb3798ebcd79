#include "engine/owcomport.h"
#include "platform/application.h"
#include "platform/ini_file.h"

namespace {

const char* const kSection = "Setting";

}  // namespace

std::string TOWComPort::get_ini_file() {
    return ExtractFilePath(ExeName()) + "/_" + port_name + ".ini";
}

void TOWComPort::save_setting_to_ini_file() {
    write_debug_log("void TOWComPort::save_setting_to_ini_file() [INPUT]");
    TIniFile ini(get_ini_file());
    ini.BeginUpdate();  // the file gets all the keys or none of them
    ini.WriteBool(kSection, "common_log_output", common_log_output);
    ini.WriteBool(kSection, "debug_log_output", debug_log_output);
    ini.WriteInteger(kSection, "Timeout", Timeout);
    ini.UpdateFile();
    write_debug_log("void TOWComPort::save_setting_to_ini_file() [OUTPUT]");
}

bool TOWComPort::load_setting_from_ini_file() {
    write_debug_log("TOWComPort::load_setting_from_ini_file() [INPUT]");
    const std::string path = get_ini_file();
    if (!FileExists(path)) {
        save_setting_to_ini_file();
        write_debug_log("TOWComPort::load_setting_from_ini_file() [return FALSE]");
        return false;
    }
    const TIniFile ini(path);
    common_log_output = ini.ReadBool(kSection, "common_log_output", true);
    debug_log_output = ini.ReadBool(kSection, "debug_log_output", false);
    Timeout = ini.ReadInteger(kSection, "Timeout", 750);
    write_debug_log("TOWComPort::load_setting_from_ini_file() [return TRUE]");
    return true;
}

void TOWComPort::load_sensors_setting_from_ini_file() {
    for (TOWSensor& sensor : sensors) sensor.load_setting_from_ini_file();
}
