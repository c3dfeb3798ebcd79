#include "platform/sound.h"

#include <canberra.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/text.h"

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A sound server's socket or an ALSA playback device. Without either there is nothing to play
// on (a server without sound hardware): a play would only make the sound libraries complain on
// stderr at every alarm. Looked at for every play, so a device that appears later is used.
bool sound_output_available() {
    std::string runtime;
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0') {
        runtime = dir;
    } else {
        runtime = "/run/user/" + std::to_string(::getuid());
    }
    if (exists(runtime + "/pulse/native") || exists(runtime + "/pipewire-0")) return true;
    DIR* snd = ::opendir("/dev/snd");
    if (snd == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(snd)) {
        const std::string name = entry->d_name;
        if (name.rfind("pcmC", 0) == 0 && name.back() == 'p') {
            found = true;
            break;
        }
    }
    ::closedir(snd);
    return found;
}

// Plays through the desktop's sound service on a thread of its own, so that no call waits for
// the service (its first connection may take a while). Only the newest request matters: each one
// cuts off the play before it, so a request that has not begun when the next comes is dropped.
class CanberraPlayer {
public:
    void submit(const SoundRequest& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        next_ = request;
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        wake_.notify_all();
    }

private:
    void run() {
        ca_context* context = nullptr;
        bool open = false;
        std::uint32_t playing = 0;
        for (;;) {
            SoundRequest request;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return next_.has_value(); });
                request = *next_;
                next_.reset();
            }
            if (!sound_output_available()) continue;  // nothing to play on
            if (context == nullptr) {
                open = ca_context_create(&context) == CA_SUCCESS &&
                       ca_context_open(context) == CA_SUCCESS;
            }
            if (!open) {  // no sound service now: try again at the next alarm
                if (context != nullptr) ca_context_destroy(context);
                context = nullptr;
                continue;
            }
            if (playing != 0) ca_context_cancel(context, playing);
            playing = request.id;
            int result = CA_ERROR_NOTFOUND;
            if (!request.file.empty()) {
                result = ca_context_play(context, request.id, CA_PROP_MEDIA_FILENAME,
                                         request.file.c_str(), static_cast<const char*>(nullptr));
            }
            if (result != CA_SUCCESS) {
                ca_context_play(context, request.id, CA_PROP_EVENT_ID, "bell",
                                static_cast<const char*>(nullptr));
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<SoundRequest> next_;
    std::thread worker_;
};

struct Sound {
    std::mutex mutex;
    SoundBackend backend;
    std::uint32_t last_id = 0;
};

Sound& sound() {
    static Sound s;
    return s;
}

void play_on_desktop(const SoundRequest& request) {
    // Never destroyed: ending the program must not wait for a sound service that hangs; the
    // player's thread goes with the process.
    static CanberraPlayer* const player = new CanberraPlayer;
    player->submit(request);
}

}  // namespace

bool IsPlayableWaveFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    char header[12] = {};
    if (!in.read(header, sizeof header)) return false;
    return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVE", 4) == 0;
}

void SetSoundBackend(SoundBackend backend) {
    std::lock_guard<std::mutex> lock(sound().mutex);
    sound().backend = std::move(backend);
}

bool PlaySoundW(const char16_t* pszSound, HMODULE, std::uint32_t) {
    if (pszSound == nullptr) return false;
    const std::string path = ToUtf8(pszSound);
    SoundRequest request;
    request.file = IsPlayableWaveFile(path) ? path : std::string();
    SoundBackend backend;
    {
        std::lock_guard<std::mutex> lock(sound().mutex);
        request.cut_off = sound().last_id;
        request.id = ++sound().last_id;
        backend = sound().backend;
    }
    if (backend) {
        backend(request);
    } else {
        play_on_desktop(request);
    }
    return true;
}
