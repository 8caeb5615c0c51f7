#pragma once
// A listening TCP socket on every local address, for a server that an event
// loop drives: non-blocking, closed on exec, the address reusable at once
// after a restart. It listens on IPv6 and IPv4 together where the system
// has IPv6, on IPv4 alone otherwise.
//
// Plain sockets rather than a network library: the reader only greets the
// clients that connect, and QtNetwork with the libraries it loads would
// cost each reader process about 2 MB of memory for that.
#include <cstddef>
#include <cstdint>

#include "platform/UniqueFd.h"

namespace krt {

class TcpListener {
public:
    // Listens on port (0: one the system picks); returns 0 or the errno of
    // the step that failed (EADDRINUSE when the port is taken). An open
    // listener is closed first.
    int Listen(uint16_t port, int backlog);
    void Close() { fd_.Reset(); }
    bool IsListening() const { return fd_.IsValid(); }
    // The descriptor to wait on for connections; -1 while closed.
    int Fd() const { return fd_.Get(); }
    // The port listened on; 0 while closed.
    uint16_t Port() const;

    // Takes one waiting connection as a non-blocking socket; an invalid one
    // when none waits (or the one that waited has gone again).
    UniqueFd Accept();

private:
    UniqueFd fd_;
};

// Sends what fits into the socket's buffer now, without SIGPIPE when the
// peer has gone; returns the bytes sent (0 on any failure).
size_t SendNow(int socketFd, const char* data, size_t size);

// What a non-blocking socket holds after reading everything that has come.
enum class SocketInput { Open, Closed };
// Reads and drops what the peer has sent (up to 64 KB a call); Closed when
// it has closed its end or the connection failed.
SocketInput DiscardInput(int socketFd);

}  // namespace krt
