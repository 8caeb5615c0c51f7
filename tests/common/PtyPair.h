#pragma once
// A pseudo-terminal for serial-line tests: the test plays the far end on the
// master side and hands the slave's path to the code under test.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/UniqueFd.h"

namespace krt::testing {

class PtyPair {
public:
    PtyPair() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (!master_ || ::grantpt(master_.Get()) != 0 || ::unlockpt(master_.Get()) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slavePath_ = ::ptsname(master_.Get());
        termios tio{};
        ::tcgetattr(master_.Get(), &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(master_.Get(), TCSANOW, &tio);
    }

    int Master() const { return master_.Get(); }
    const std::string& SlavePath() const { return slavePath_; }
    void Write(const std::string& bytes) const
    {
        if (::write(master_.Get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("short write to the pseudo-terminal");
    }
    // Reads what is there (blocking until at least one byte when wait is set).
    std::string Read(bool wait = true) const
    {
        char buf[4096];
        if (!wait)
            ::fcntl(master_.Get(), F_SETFL, ::fcntl(master_.Get(), F_GETFL) | O_NONBLOCK);
        const ssize_t n = ::read(master_.Get(), buf, sizeof buf);
        if (!wait)
            ::fcntl(master_.Get(), F_SETFL, ::fcntl(master_.Get(), F_GETFL) & ~O_NONBLOCK);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    // The far end goes away.
    void Hangup() { master_.Reset(); }

private:
    UniqueFd master_;
    std::string slavePath_;
};

} // namespace krt::testing
