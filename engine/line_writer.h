// Appends one stamped line to a text file: "[date time.mmm]\t<text>\r\n".
#pragma once

#include <string>

#include "platform/format_settings.h"

void log_to_file(const std::string& file_name, const std::string& text);

// The whole line as it goes to disk, for the given moment.
std::string format_log_line(const SYSTEMTIME& moment, const std::string& text);
