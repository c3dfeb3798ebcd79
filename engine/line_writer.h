// Appends one stamped line to a text file: "[date time.mmm]\t<text>\r\n". The line is in the file
// whole or not at all: a line that does not fit (a full disk) is lost, and so is one for a name
// that is no regular file (a FIFO, a device, a folder), without waiting on it.
//
// The caller is never told. Standard error is, once per file: the first line lost gives
// "files: <path>: cannot be written (<why>); its lines are lost until it can", and the first
// line written whole after that "files: <path>: written again" (a relative name with the working
// folder in front).
#pragma once

#include <string>

#include "platform/format_settings.h"

void log_to_file(const std::string& file_name, const std::string& text);

// The whole line as it goes to disk, for the given moment.
std::string format_log_line(const SYSTEMTIME& moment, const std::string& text);
