#pragma once
// A listening TCP socket for a server that an event loop drives:
// non-blocking, closed on exec, its address reusable at once after a
// restart. It listens on one IPv4 or IPv6 address, or on every local
// address (IPv6 and IPv4 together where the system has IPv6).
//
// Plain sockets rather than a network library: the reader only greets the
// clients that connect, and QtNetwork with the libraries it loads would
// cost each reader process about 2 MB of memory for that.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"

namespace krt {

class TcpListener {
public:
    // Whether text is an IPv4 or IPv6 address in its usual numeric form
    // (an IPv6 one possibly with a zone, "fe80::1%eth0"); no names.
    static bool IsAddressText(const std::string& text);

    // Listens on address (empty: every local address) and port (0: one the
    // system picks); returns 0 or the errno of the step that failed
    // (EADDRINUSE when the port is taken, EINVAL for an address that is not
    // one). An open listener is closed first.
    int Listen(const std::string& address, uint16_t port, int backlog);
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

// What a connected non-blocking socket is after reading what has come.
enum class SocketInput { Open, Closed };
// Reads and drops what the peer has sent (up to 64 KB a call); Closed when
// it has closed its end or the connection failed.
SocketInput DiscardInput(int socketFd);

} // namespace krt
