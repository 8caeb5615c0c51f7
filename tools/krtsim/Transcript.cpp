#include "Transcript.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace krt::sim {

Transcript::Transcript(const std::string& path)
{
    if (path.empty())
        return;
    fd_.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
    if (!fd_)
        throw std::system_error(errno, std::generic_category(), "cannot create transcript " + path);
}

int64_t Transcript::ElapsedMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now() - start_).count();
}

void Transcript::Write(nlohmann::json event)
{
    if (!fd_)
        return;
    using namespace std::chrono;
    event["ms"] = ElapsedMs();
    event["epochMs"] = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::string line = event.dump() + "\n";
    // One write() per line on an O_APPEND file: a reader never sees two lines
    // interleaved, at worst the tail of the last one still missing.
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd_.Get(), line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a full disk must not stop the line; the transcript is only a record
        done += static_cast<size_t>(n);
    }
}

void Transcript::Frame(const char* direction, const char* kind, std::span<const uint8_t> bytes)
{
    Write({{"event", direction}, {"kind", kind}, {"hex", ToHex(bytes)}});
}

std::string ToHex(std::span<const uint8_t> bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string BytesAsText(std::span<const uint8_t> bytes)
{
    std::string out;
    for (uint8_t b : bytes) {
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

} // namespace krt::sim
