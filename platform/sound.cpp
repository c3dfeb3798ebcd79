#include "platform/sound.h"

#include <alsa/asoundlib.h>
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

// ALSA reports every failure on standard error; without a sound device (a server without sound
// hardware, no sound server reachable) that would be a screenful at every alarm. The alarm sound is
// best effort and its failures are not the user's business, so the process's ALSA reports go
// nowhere. Set once, before the first play: the handler is process-wide, and the player's thread
// is the only user of ALSA in the program.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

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
    // Whether there is anything to play on is left to the sound libraries themselves: they find the
    // desktop's sound service the ways it can be reached (PULSE_SERVER, the client configuration's
    // default server, the sockets in the runtime folder, an ALSA configuration that routes to a
    // sound server, a sound card), which a check of our own would only repeat in part. A play that
    // finds nothing fails quietly; the context is then dropped, so the next alarm looks again and
    // uses a sound service that has come up or come back meanwhile.
    void run() {
        snd_lib_error_set_handler(quiet_alsa);
        ca_context* context = nullptr;
        std::uint32_t playing = 0;
        for (;;) {
            SoundRequest request;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return next_.has_value(); });
                request = *next_;
                next_.reset();
            }
            if (context == nullptr) {
                if (ca_context_create(&context) != CA_SUCCESS) continue;
                if (ca_context_open(context) != CA_SUCCESS) {  // no sound service now
                    ca_context_destroy(context);
                    context = nullptr;
                    continue;
                }
                playing = 0;
            }
            if (playing != 0) ca_context_cancel(context, playing);
            playing = request.id;
            int result = CA_ERROR_NOTFOUND;
            if (!request.file.empty()) {
                result = ca_context_play(context, request.id, CA_PROP_MEDIA_FILENAME,
                                         request.file.c_str(), static_cast<const char*>(nullptr));
            }
            if (result != CA_SUCCESS) {
                result = ca_context_play(context, request.id, CA_PROP_EVENT_ID, "bell",
                                         static_cast<const char*>(nullptr));
            }
            if (result != CA_SUCCESS) {  // nothing to play on, or the sound service went away
                ca_context_destroy(context);
                context = nullptr;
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

bool is_playable_wave_file(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    char header[12] = {};
    if (!in.read(header, sizeof header)) return false;
    return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVE", 4) == 0;
}

void set_sound_backend(SoundBackend backend) {
    std::lock_guard<std::mutex> lock(sound().mutex);
    sound().backend = std::move(backend);
}

bool PlaySoundW(const char16_t* pszSound, HMODULE, std::uint32_t) {
    if (pszSound == nullptr) return false;
    const std::string path = to_utf8(pszSound);
    SoundRequest request;
    request.file = is_playable_wave_file(path) ? path : std::string();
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
