#include "platform/TcpListener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace krt {

namespace {

UniqueFd OpenStreamSocket(int family) {
    return UniqueFd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

int SetOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

int BindAndListen(int fd, const sockaddr* address, socklen_t length, int backlog) {
    // A reader restarted at once must get its port back from the closing
    // connections of its previous run.
    if (const int err = SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1); err != 0)
        return err;
    if (::bind(fd, address, length) != 0 || ::listen(fd, backlog) != 0)
        return errno;
    return 0;
}

}  // namespace

int TcpListener::Listen(uint16_t port, int backlog) {
    Close();
    UniqueFd fd = OpenStreamSocket(AF_INET6);
    int err = 0;
    if (fd) {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(port);
        err = SetOption(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, 0);
        if (err == 0)
            err = BindAndListen(fd.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any, backlog);
    } else if (errno == EAFNOSUPPORT) {
        fd = OpenStreamSocket(AF_INET);
        if (!fd)
            return errno;
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(port);
        err = BindAndListen(fd.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any, backlog);
    } else {
        return errno;
    }
    if (err == 0)
        fd_ = std::move(fd);
    return err;
}

uint16_t TcpListener::Port() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (!fd_ || ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

UniqueFd TcpListener::Accept() {
    for (;;) {
        UniqueFd client(::accept4(fd_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // A connection reset while it waited is simply gone; the next may wait behind it.
        if (client || (errno != EINTR && errno != ECONNABORTED))
            return client;
    }
}

size_t SendNow(int socketFd, const char* data, size_t size) {
    ssize_t sent;
    do {
        sent = ::send(socketFd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent > 0 ? static_cast<size_t>(sent) : 0;
}

SocketInput DiscardInput(int socketFd) {
    // A bounded number of reads per call: a client that never stops sending
    // must not hold the caller; what is left makes the socket ready again.
    constexpr int MaxReads = 16;
    char buffer[4096];
    for (int reads = 0; reads < MaxReads;) {
        const ssize_t got = ::recv(socketFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            ++reads;
            continue;
        }
        if (got == 0)
            return SocketInput::Closed;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? SocketInput::Open : SocketInput::Closed;
    }
    return SocketInput::Open;
}

}  // namespace krt
