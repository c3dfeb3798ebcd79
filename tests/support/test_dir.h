// A fresh working folder per test, also serving as the executable's folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Creates a temporary folder, makes it the current directory and the executable's folder
// ("<dir>/kelvara"), restores default format settings and the real clock, and undoes the
// program's end (TThread::end_program); removes the folder after.
class TestDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string dir;  // no trailing '/'
    std::string old_cwd;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// One line of a trace or measurement file, "[stamp]\ttext" and its CR LF.
struct TraceLine {
    std::string stamp;  // without its brackets; empty for a line without one
    std::string text;
};
std::vector<TraceLine> read_lines(const std::string& path);

// The texts of a trace or measurement file: each line without its "[stamp]\t" and its CR LF.
std::vector<std::string> read_texts(const std::string& path);
