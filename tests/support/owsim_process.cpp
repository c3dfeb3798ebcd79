#include "tests/support/owsim_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <type_traits>

std::string owsim_program() { return OWSIM_PROGRAM; }
std::string owire_library_file() { return OWIRE_LIBRARY_FILE; }

OwsimProcess::OwsimProcess(const std::string& link_path, const std::vector<std::string>& arguments)
    : link_(link_path) {
    ::signal(SIGPIPE, SIG_IGN);  // a command to an owsim that has ended must not end the test
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {owsim_program(), "--link", link_path};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    if (pid_ < 0) return;
    slave_ = read_line(std::chrono::seconds(10));
    // The link is made before the path is printed.
    if (slave_.empty()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

OwsimProcess::~OwsimProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (to_child_ >= 0) ::close(to_child_);
    if (from_child_ >= 0) ::close(from_child_);
}

void OwsimProcess::command(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(to_child_, text.data(), text.size());
}

std::string OwsimProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        struct pollfd p {from_child_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(from_child_, buffer, sizeof buffer);
        if (n <= 0) return {};
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

OwsimProcess::Stats OwsimProcess::stats() {
    command("stats");
    Stats stats;
    for (std::string line = read_line(); !line.empty(); line = read_line()) {
        unsigned long long rt = 0, in = 0, out = 0, lost = 0;
        int baud = 0;
        if (std::sscanf(line.c_str(), "stats round_trips=%llu bytes_in=%llu bytes_out=%llu baud=%d lost=%llu",
                        &rt, &in, &out, &baud, &lost) == 5) {
            stats = {rt, in, out, baud, lost};
            break;
        }
    }
    return stats;
}

OwireLibrary::OwireLibrary(const std::string& folder, const std::map<int, std::string>& ports) {
    const std::string copy = folder + "/libowire_module.so";
    std::filesystem::copy_file(owire_library_file(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream ini(folder + "/owire_module.ini");
    ini << "[Ports]\n";
    for (int n = 1; n <= 30; ++n) {
        const auto mapped = ports.find(n);
        ini << "COM" << n << "=" << (mapped != ports.end() ? mapped->second : folder + "/absent-COM" + std::to_string(n)) << "\n";
    }
    ini.close();
    handle_ = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(::dlerror());
    auto get = [this](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle_, name));
        if (function == nullptr) throw std::runtime_error(name);
    };
    get(OpenPort, "OW_OpenPort");
    get(SearchROM_Reset, "OW_SearchROM_Reset");
    get(SearchROM_Enum, "OW_SearchROM_Enum");
    get(SkipROM, "OW_SkipROM");
    get(ConvertT, "OW_ConvertT");
    get(SelectROM, "OW_SelectROM");
    get(ReadRAM, "OW_ReadRAM");
    get(GetCRC, "OW_GetCRC");
}

OwireLibrary::~OwireLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

bool OwireLibrary::open(int n) {
    const std::string name = "COM" + std::to_string(n);
    return OpenPort(name.c_str(), n) != 0;
}

TempFolder::TempFolder() {
    char pattern[] = "/tmp/kelvara-owire-XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) path_ = made;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}
