#include "tests/owire/owsim_harness.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "owire/crc8.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there on fd into out within the time left.
bool read_some(int fd, std::string* out, Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    out->append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

Owsim::Owsim(const std::string& link, const std::vector<std::string>& args) {
    std::vector<std::string> all = {OWSIM_PATH, "--link", link};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    const int rc = ::posix_spawn(&pid_, OWSIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (rc != 0) throw std::runtime_error("cannot start owsim");
    // The first line is the pseudo-terminal's path; the link exists by then.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (output_.find('\n') == std::string::npos && read_some(out_, &output_, deadline)) {
    }
    if (output_.find('\n') == std::string::npos) throw std::runtime_error("owsim did not start");
}

Owsim::~Owsim() { stop(); }

void Owsim::unplug_or_plug() const { ::kill(pid_, SIGUSR1); }

OwsimCounters Owsim::stop() {
    OwsimCounters counters;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (read_some(out_, &output_, deadline)) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        ::close(out_);
    }
    const auto at = output_.find("owsim: round_trips=");
    if (at != std::string::npos) {
        unsigned long long rt = 0, in = 0, out = 0, lost = 0;
        std::sscanf(
            output_.c_str() + at,
            "owsim: round_trips=%llu bytes_to_adapter=%llu bytes_from_adapter=%llu lost=%llu", &rt,
            &in, &out, &lost);
        counters = {rt, in, out, lost};
    }
    return counters;
}

OwLibrary::OwLibrary(const std::string& folder, const std::map<std::string, std::string>& ports) {
    // A copy of its own (a loaded file is never overwritten), beside the ini.
    static int copies = 0;
    const std::string copy =
        folder + "/libowire_module" + (copies++ ? "." + std::to_string(copies) : "") + ".so";
    std::filesystem::copy_file(OWIRE_LIBRARY_PATH, copy,
                               std::filesystem::copy_options::overwrite_existing);
    std::string ini = "[Ports]\r\n";
    for (const auto& [name, path] : ports) ini += name + "=" + path + "\r\n";
    std::ofstream(folder + "/owire_module.ini", std::ios::binary) << ini;
    handle_ = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(::dlerror());
    auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle_, name));
        if (fn == nullptr) throw std::runtime_error(name);
    };
    bind(OpenPort, "OW_OpenPort");
    bind(SearchROM_Reset, "OW_SearchROM_Reset");
    bind(SearchROM_Enum, "OW_SearchROM_Enum");
    bind(SkipROM, "OW_SkipROM");
    bind(ConvertT, "OW_ConvertT");
    bind(SelectROM, "OW_SelectROM");
    bind(ReadRAM, "OW_ReadRAM");
    bind(GetCRC, "OW_GetCRC");
}

// The copy stays loaded: the library keeps its ports for the life of the process, as the
// monitor does, and unloading it would leave them unreachable.
OwLibrary::~OwLibrary() = default;

std::vector<std::vector<uint8_t>> OwLibrary::enumerate(int32_t n) const {
    std::vector<std::vector<uint8_t>> roms;
    if (SearchROM_Reset() == 0) return roms;
    std::vector<uint8_t> rom(8);
    while (SearchROM_Enum(rom.data(), n) && roms.size() < 64) roms.push_back(rom);
    return roms;
}

std::vector<uint8_t> OwLibrary::read(const std::vector<uint8_t>& rom, int32_t n) const {
    std::vector<uint8_t> pad(9);
    if (!SelectROM(rom.data(), n) || !ReadRAM(pad.data(), n)) return {};
    return pad;
}

std::vector<uint8_t> rom_of(const std::string& id) {
    std::vector<uint8_t> rom(8);
    rom[0] = static_cast<uint8_t>(std::stoul(id.substr(0, 2), nullptr, 16));
    for (int i = 0; i < 6; ++i) {
        rom[static_cast<std::size_t>(6 - i)] = static_cast<uint8_t>(
            std::stoul(id.substr(3 + 2 * static_cast<std::size_t>(i), 2), nullptr, 16));
    }
    rom[7] = owire::crc8(rom.data(), 7);
    return rom;
}

double celsius(uint8_t family, const std::vector<uint8_t>& pad) {
    const auto raw = static_cast<int16_t>(pad[1] << 8 | pad[0]);
    return raw * (family == 0x10 ? 0.5 : 0.0625);
}
