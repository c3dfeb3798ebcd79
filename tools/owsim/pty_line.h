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
    // Every termios change of a client shows as a TIOCPKT_IOCTL packet; every open of it by a
    // client (and its close) on opens_fd(); every break sent through libowsim_line_shim.so on
    // break_fd().
    bool plug(std::string* error, bool print = true);
    // Closes it (clients see a hang-up) and removes the link.
    void unplug();

    bool plugged() const { return master_ >= 0; }
    int fd() const { return master_; }
    int opens_fd() const { return watch_; }
    int break_fd() const { return breaks_; }
    // How many times, since the last call, a client opened the terminal while no other client
    // had it open: each such open raises DTR and RTS, which power the adapter.
    int take_first_opens();
    // A host waiting for its break to be taken, or -1; answer it with finish_break.
    int take_break();
    static void finish_break(int host);
    const std::string& slave_path() const { return slave_path_; }
    // The baud rate the client set (EXTPROC set again if the client cleared it).
    int host_baud();

private:
    std::string link_;
    std::string slave_path_;
    int master_ = -1;
    int slave_ = -1;
    int watch_ = -1;   // inotify: the terminal's opens and closes
    int clients_ = 0;  // clients that have it open
    int breaks_ = -1;  // listening socket of the break channel
};

}  // namespace owsim
