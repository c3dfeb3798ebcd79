// The adapter's end of a pseudo-terminal, with a symlink that points at the other end.
#pragma once

#include <string>

namespace owsim {

class PtyLine {
public:
    explicit PtyLine(std::string link) : link_(std::move(link)) {}
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;
    ~PtyLine() { unplug(); }

    // Makes a new pseudo-terminal in packet mode, points the link at it and prints its path.
    // Every termios change of a client shows as a TIOCPKT_IOCTL packet.
    bool plug(std::string* error, bool print = true);
    // Closes it (clients see a hang-up) and removes the link.
    void unplug();

    bool plugged() const { return master_ >= 0; }
    int fd() const { return master_; }
    const std::string& slave_path() const { return slave_path_; }
    // The baud rate the client set (EXTPROC set again if the client cleared it).
    int host_baud();

private:
    std::string link_;
    std::string slave_path_;
    int master_ = -1;
    int slave_ = -1;
};

}  // namespace owsim
