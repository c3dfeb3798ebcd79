#include "tests/support/test_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    SetExeName(dir + "/kelvara");
    FormatSettings = TFormatSettings{};
    SetLocalTimeSource(nullptr);
    TThread::ResetProgramEndForTesting();
}

void TestDir::TearDown() {
    SetLocalTimeSource(nullptr);
    TThread::ResetProgramEndForTesting();
    SetExeName("");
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

std::vector<std::string> read_texts(const std::string& path) {
    std::vector<std::string> texts;
    const std::string content = read_file(path);
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find("\r\n", pos);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(pos, end - pos);
        const auto tab = line.find("]\t");
        texts.push_back(tab == std::string::npos ? line : line.substr(tab + 2));
        pos = end + 2;
    }
    return texts;
}
