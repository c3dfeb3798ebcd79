/* How a break reaches owsim. A pseudo-terminal carries no break, so a host that sends one
 * through libowsim_line_shim.so (preloaded) tells owsim on a Unix socket of its own instead: a
 * sequenced-packet socket in the abstract namespace named OWSIM_BREAK_PREFIX followed by the
 * terminal's path ("/dev/pts/7"). The host sends one byte and waits for owsim's one-byte answer,
 * which comes once the adapter has taken what the host wrote before and gone through its master
 * reset. Plain C: the shim is C. */
#ifndef OWSIM_BREAK_CHANNEL_H
#define OWSIM_BREAK_CHANNEL_H

#define OWSIM_BREAK_PREFIX "owsim-break:"

#endif
