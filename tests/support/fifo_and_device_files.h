// Things that may stand under a file name the program uses: a FIFO, a link to /dev/zero; a small
// file system that can be filled up; a folder where nothing can be written.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

enum class SpecialFile { kFifo, kZeroLink };

inline const char* describe(SpecialFile kind) {
    return kind == SpecialFile::kFifo ? "a FIFO" : "a link to /dev/zero";
}

// Makes path a FIFO or a link to /dev/zero; false when it cannot.
inline bool make_special_file(const std::string& path, SpecialFile kind) {
    if (kind == SpecialFile::kFifo) return ::mkfifo(path.c_str(), 0644) == 0;
    return ::symlink("/dev/zero", path.c_str()) == 0;
}

// Whether path is still the special file that make_special_file made.
inline bool is_special_file(const std::string& path, SpecialFile kind) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return kind == SpecialFile::kFifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode);
}

// Frees a call that waits in open() on a FIFO: after a generous while it opens the FIFO from
// the other side and closes it again, so the test fails instead of hanging.
class FifoRescue {
public:
    explicit FifoRescue(const std::string& path) : thread_([this, path] { watch(path); }) {}
    ~FifoRescue() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;

    // Whether the call had to be freed.
    bool fired() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    void watch(const std::string& path) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) return;
        fired_ = true;
        lock.unlock();
        ::signal(SIGPIPE, SIG_IGN);  // a writer freed this way meets a closed FIFO
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (fd >= 0) ::close(fd);
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// Makes path each kind of special file in turn and runs call, which must come back without
// waiting on a FIFO; the special file must be left as it was.
template <class Call>
void with_each_special_file(const std::string& path, Call call) {
    for (const SpecialFile kind : {SpecialFile::kFifo, SpecialFile::kZeroLink}) {
        SCOPED_TRACE(path + " as " + describe(kind));
        ASSERT_TRUE(make_special_file(path, kind));
        {
            const FifoRescue rescue(path);
            call();
            EXPECT_FALSE(rescue.fired()) << "waited on the FIFO";
        }
        EXPECT_TRUE(is_special_file(path, kind));
        std::filesystem::remove(path);
    }
}

// A tmpfs of the given size mounted at path for the life of the object. Mounting needs root (or
// CAP_SYS_ADMIN): where it is not allowed, mounted() is false and why() says so.
class SmallDisk {
public:
    SmallDisk(const std::string& path, std::size_t bytes) : path_(path) {
        std::filesystem::create_directories(path_);
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            why_ = "cannot mount a small tmpfs here (" + std::string(std::strerror(errno)) +
                   "): run the tests as root to check the behaviour on a full disk";
        }
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

    // Takes every free block with a file of its own.
    void fill() const {
        // Never fill anything but the small file system mounted here.
        struct statfs fs {};
        if (!mounted_ || ::statfs(path_.c_str(), &fs) != 0 || fs.f_type != TMPFS_MAGIC ||
            static_cast<unsigned long long>(fs.f_blocks) * fs.f_bsize > kMostBytes)
            return;
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) return;
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    // Gives the blocks of fill back.
    void free() const { ::unlink(filler().c_str()); }
    std::string filler() const { return path_ + "/filler"; }

private:
    static constexpr unsigned long long kMostBytes = 64ull << 20;
    std::string path_;
    bool mounted_ = false;
    std::string why_;
};

// A folder in which no file can be created or written while it lasts: a small tmpfs mounted
// read-only where mounting is allowed (root), otherwise a folder without write permission (which
// does not stop root). usable() is false where neither holds; make_writable() ends it early.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const std::string& path) : path_(path) {
        std::filesystem::create_directories(path_);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_RDONLY, "size=65536") == 0) {
            mounted_ = true;
            why_ = std::strerror(EROFS);
        } else {
            ::chmod(path_.c_str(), 0555);
            why_ = std::strerror(EACCES);
        }
        const std::string probe = path_ + "/probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0644);
        usable_ = fd < 0;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
        }
    }
    ~UnwritableFolder() {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        } else {
            ::chmod(path_.c_str(), 0755);
        }
    }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    bool usable() const { return usable_; }
    // What a refused creation gives: "Read-only file system" or "Permission denied".
    const std::string& why() const { return why_; }

    void make_writable() const {
        if (mounted_) {
            ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, "size=65536");
        } else {
            ::chmod(path_.c_str(), 0755);
        }
    }

private:
    std::string path_;
    bool mounted_ = false;
    bool usable_ = false;
    std::string why_;
};
