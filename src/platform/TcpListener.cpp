#include "platform/TcpListener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>

namespace krt {

namespace {

struct AddressInfoFree {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};
using AddressInfo = std::unique_ptr<addrinfo, AddressInfoFree>;

// The socket address of numeric address text of the family asked for
// (AF_UNSPEC: either); empty text is that family's any-address.
AddressInfo ResolveNumeric(const std::string& text, uint16_t port, int family)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(text.empty() ? nullptr : text.c_str(), service.c_str(), &hints, &found) != 0)
        return nullptr;
    return AddressInfo(found);
}

int SetOption(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

UniqueFd OpenStreamSocket(int family)
{
    return UniqueFd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

} // namespace

bool TcpListener::IsAddressText(const std::string& text)
{
    return !text.empty() && ResolveNumeric(text, 0, AF_UNSPEC) != nullptr;
}

int TcpListener::Listen(const std::string& address, uint16_t port, int backlog)
{
    Close();
    const bool everyAddress = address.empty();
    AddressInfo where = ResolveNumeric(address, port, everyAddress ? AF_INET6 : AF_UNSPEC);
    if (!where)
        return EINVAL;
    UniqueFd fd = OpenStreamSocket(where->ai_family);
    if (!fd && everyAddress && errno == EAFNOSUPPORT) {
        where = ResolveNumeric(address, port, AF_INET);
        if (!where)
            return EINVAL;
        fd = OpenStreamSocket(AF_INET);
    }
    if (!fd)
        return errno;
    // Every local address takes IPv4 clients too; a named IPv6 address only
    // its own. A reader restarted at once must get its port back from the
    // closing connections of its previous run.
    int err = 0;
    if (where->ai_family == AF_INET6)
        err = SetOption(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, everyAddress ? 0 : 1);
    if (err == 0)
        err = SetOption(fd.Get(), SOL_SOCKET, SO_REUSEADDR, 1);
    if (err == 0 && (::bind(fd.Get(), where->ai_addr, where->ai_addrlen) != 0 || ::listen(fd.Get(), backlog) != 0))
        err = errno;
    if (err == 0)
        fd_ = std::move(fd);
    return err;
}

uint16_t TcpListener::Port() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (!fd_ || ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

UniqueFd TcpListener::Accept()
{
    for (;;) {
        UniqueFd client(::accept4(fd_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // A connection reset while it waited is simply gone; the next may wait behind it.
        if (client || (errno != EINTR && errno != ECONNABORTED))
            return client;
    }
}

size_t SendNow(int socketFd, const char* data, size_t size)
{
    ssize_t sent;
    do {
        sent = ::send(socketFd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent > 0 ? static_cast<size_t>(sent) : 0;
}

SocketInput DiscardInput(int socketFd)
{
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

} // namespace krt
