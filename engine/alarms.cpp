#include "engine/owsensor.h"
#include "platform/application.h"
#include "platform/sound.h"
#include "platform/text.h"

// Strict comparisons: a value equal to a limit is no alarm, and NaN on either side is none.
bool TOWSensor::check_min_alarm() const { return temperature < min_alarm; }
bool TOWSensor::check_max_alarm() const { return temperature > max_alarm; }
bool TOWSensor::is_alarm() const { return check_min_alarm() || check_max_alarm(); }

void TOWSensor::check_alarms() {
    write_debug_log("TOWSensor::check_alarms()  [INPUT]");
    if (is_alarm()) {
        // The folder keeps its trailing '/', and "/WAV/" adds a second one before WAV.
        const std::u16string path =
            to_utf16(ExtractFilePath(ExeName())) + to_utf16("/WAV/") + alarm_file_name;
        PlaySoundW(path.c_str(), nullptr, SND_FILENAME | SND_ASYNC);
        write_debug_log(
            "TOWSensor::check_alarms()  [if ( check_min_alarm() || check_max_alarm() )]");
        write_debug_log("TOWSensor::check_alarms()  [FileName = ]" + to_utf8(path));
    }
    write_debug_log("TOWSensor::check_alarms()  [OUTPUT]");
}
