#include "platform/sound.h"

#include <canberra.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/text.h"

namespace {

// Plays through the desktop's sound service on a thread of its own, so that no call waits for
// the service (its first connection may take a while). Only the newest request matters: each one
// cuts off the play before it, so a request that has not begun when the next comes is dropped.
class CanberraPlayer {
public:
    ~CanberraPlayer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    void submit(const SoundRequest& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        next_ = request;
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        wake_.notify_all();
    }

private:
    void run() {
        ca_context* context = nullptr;
        bool open = ca_context_create(&context) == CA_SUCCESS && ca_context_open(context) == CA_SUCCESS;
        std::uint32_t playing = 0;
        for (;;) {
            SoundRequest request;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || next_.has_value(); });
                if (stop_) break;
                request = *next_;
                next_.reset();
            }
            if (!open) continue;  // no sound service or device: nothing to do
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
        if (context != nullptr) ca_context_destroy(context);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<SoundRequest> next_;
    bool stop_ = false;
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
    static CanberraPlayer player;
    player.submit(request);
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
