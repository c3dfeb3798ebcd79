// Opening and writing the files the program keeps its settings, traces and measurements in.
//
// A name the program uses may stand for anything in the file system. Only a regular file, or a
// link to one, is used: a FIFO, a device, a socket or a folder under such a name is a file that
// cannot be opened. The open never waits (for the other end of a FIFO, for a device), and a read
// stops at a limit, so no such file can hang the program or fill its memory.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

// open(2) of path with flags and mode, for a regular file only: -1 otherwise, with errno set
// (EISDIR for a folder, EINVAL for anything else that is no regular file). The descriptor is
// close-on-exec and has O_NONBLOCK, which changes nothing for a regular file. With info, the
// file's status.
int open_regular_file(const std::string& path, int flags, mode_t mode = 0,
                      struct stat* info = nullptr);

enum class FileRead { kOk, kMissing, kFailed };

// The whole content of a regular file of at most limit bytes. kMissing: there is no such file
// (ENOENT, ENOTDIR); kFailed: it cannot be opened or read, is no regular file, or is larger than
// limit (errno EFBIG), and content is empty.
FileRead read_regular_file(const std::string& path, std::size_t limit, std::string& content);

// write(2) of size bytes from data until all of them are written, again after an interruption
// (EINTR). The number of bytes written: less than size when a write fails (errno tells why; EIO
// for a write that took nothing) and the rest is not tried.
std::size_t write_fully(int fd, const char* data, std::size_t size);
