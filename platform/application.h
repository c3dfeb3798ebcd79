// Where the program lives: the executable's path and its folder.
#pragma once

#include <string>

// The resolved /proc/self/exe, or the path set by set_exe_name (tests, tools).
std::string ExeName();
void set_exe_name(const std::string& path);

// The path up to and including its last '/'; empty when it has none.
std::string ExtractFilePath(const std::string& path);

bool FileExists(const std::string& path);
