#include "tests/support/test_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/application.h"
#include "platform/format_settings.h"
#include "platform/thread.h"

void TestDir::SetUp() {
    char tmpl[] = "/tmp/kelvara-test-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    dir = made;
    old_cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
    set_exe_name(dir + "/kelvara");
    FormatSettings = TFormatSettings{};
    set_local_time_source(nullptr);
    TThread::reset_program_end_for_testing();
}

void TestDir::TearDown() {
    set_local_time_source(nullptr);
    TThread::reset_program_end_for_testing();
    set_exe_name("");
    std::filesystem::current_path(old_cwd);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<TraceLine> read_lines(const std::string& path) {
    std::vector<TraceLine> lines;
    const std::string content = read_file(path);
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find("\r\n", pos);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(pos, end - pos);
        const auto tab = line.find("]\t");
        if (tab == std::string::npos) {
            lines.push_back({"", line});
        } else {
            const std::size_t from = line.starts_with('[') ? 1 : 0;
            lines.push_back({line.substr(from, tab - from), line.substr(tab + 2)});
        }
        pos = end + 2;
    }
    return lines;
}

std::vector<std::string> read_texts(const std::string& path) {
    std::vector<std::string> texts;
    for (TraceLine& line : read_lines(path)) texts.push_back(std::move(line.text));
    return texts;
}
