/* libowsim_line_shim.so: makes a pseudo-terminal behave like a serial line in the two ways host
 * programs rely on, for hosts run unmodified against owsim
 * (LD_PRELOAD=.../libowsim_line_shim.so host ...).
 * - A pseudo-terminal carries no break, so a break sent on owsim's terminal (tcsendbreak, or the
 *   ioctls TCSBRK with argument 0, TCSBRKP and TIOCSBRK) is told to owsim on its break channel
 *   (break_channel.h) and waited for; then the call goes on as usual.
 * - Flushing the output of a pseudo-terminal discards bytes written before that owsim has not read
 *   yet, where a serial line would already be sending them (a host that writes a command and at
 *   once flushes before the next would lose it at random). On a pseudo-terminal the flush of
 *   output (tcflush, ioctl TCFLSH) is left out; input is flushed as usual.
 * On any other descriptor, or with no owsim behind the terminal, nothing changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include "tools/owsim/break_channel.h"

static int pseudo_terminal(int fd, char* tty, size_t size) {
    const int saved = errno;
    const int yes = ttyname_r(fd, tty, size) == 0 && strncmp(tty, "/dev/pts/", 9) == 0;
    errno = saved;
    return yes;
}

static void tell_owsim(int fd) {
    char tty[64];
    if (!pseudo_terminal(fd, tty, sizeof tty)) return;
    const int saved = errno;
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const size_t prefix = strlen(OWSIM_BREAK_PREFIX);
    const size_t length = strlen(tty);
    memcpy(address.sun_path + 1, OWSIM_BREAK_PREFIX, prefix);
    memcpy(address.sun_path + 1 + prefix, tty, length);
    const int channel = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (channel >= 0 &&
        connect(channel, (struct sockaddr*)&address,
                (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + prefix + length)) == 0) {
        const char request = 'B';
        char done = 0;
        struct pollfd p = {channel, POLLIN, 0};
        if (send(channel, &request, 1, MSG_NOSIGNAL) == 1 && poll(&p, 1, 2000) > 0) {
            if (recv(channel, &done, 1, 0) < 0) done = 0;
        }
    }
    if (channel >= 0) close(channel);
    errno = saved;
}

int tcsendbreak(int fd, int duration) {
    static int (*next)(int, int);
    if (!next) *(void**)&next = dlsym(RTLD_NEXT, "tcsendbreak");
    tell_owsim(fd);
    return next ? next(fd, duration) : 0;
}

/* The queue to flush on fd: the output part left out on a pseudo-terminal; -1: nothing. */
static int flushed_queue(int fd, int queue) {
    char tty[64];
    if ((queue != TCOFLUSH && queue != TCIOFLUSH) || !pseudo_terminal(fd, tty, sizeof tty))
        return queue;
    return queue == TCIOFLUSH ? TCIFLUSH : -1;
}

int tcflush(int fd, int queue) {
    static int (*next)(int, int);
    if (!next) *(void**)&next = dlsym(RTLD_NEXT, "tcflush");
    queue = flushed_queue(fd, queue);
    return queue < 0 ? 0 : next(fd, queue);
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*next)(int, unsigned long, ...);
    if (!next) *(void**)&next = dlsym(RTLD_NEXT, "ioctl");
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if ((request == TCSBRK && argument == NULL) || request == TCSBRKP || request == TIOCSBRK)
        tell_owsim(fd);
    if (request == TCFLSH) {
        const int queue = flushed_queue(fd, (int)(intptr_t)argument);
        if (queue < 0) return 0;
        argument = (void*)(intptr_t)queue;
    }
    return next(fd, request, argument);
}
