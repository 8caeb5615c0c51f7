// Link figures, printed as ratios, with the link waiting through the event
// pump the reader installs (Qt's event loop), as it does in the reader:
//  1. CPU time / wall time while a receive waits 10 s for a reply that never
//     comes (goal <= 0.01): waits block, they do not poll.
//  2. A 64 KB wand read from krtsim paced at 19200 baud: receive time /
//     (bytes / 1920 B/s) (goal <= 1.02): the link keeps up with the line.
//  3. The same read unpaced: bytes per second (goal >= 1 MB/s).
#include <sys/resource.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "common/KrtSim.h"
#include "common/PtyPair.h"
#include "common/TempDir.h"
#include "link/DtuSettings.h"
#include "link/Dtuio.h"
#include "link/Dtuprtcl.h"
#include "platform/AppPaths.h"
#include "platform/ComPorts.h"
#include "session/QtEventPump.h"

namespace {

using namespace krt;
using SteadyClock = std::chrono::steady_clock;

double Seconds(SteadyClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return sec(usage.ru_utime) + sec(usage.ru_stime);
}

void CpuWhileWaiting()
{
    testing::TempDir dir;
    testing::PtyPair pty; // a far end that never answers
    SetApplicationDirectory(dir.str());
    WriteComPortEntry(dir.str(), {1, pty.SlavePath(), "", "pty"});
    TzLinkSettings settings;
    settings.FirstCharRecvTimeOutTicks = 182; // 10 s
    TzSSIoDevice io(settings);
    io.SetCommNo(1);
    io.OpenCommPort();
    TzSSPRecvPacket reply;
    TzCommError err = 0;
    const double cpuBefore = CpuSeconds();
    const auto start = SteadyClock::now();
    io.RecvPacket(reply, err);
    const double wall = Seconds(SteadyClock::now() - start);
    const double cpu = CpuSeconds() - cpuBefore;
    std::printf("wait for a reply that never comes: code %d after %.2f s, CPU %.4f s, CPU/wall %.5f (goal <= 0.01)\n",
                err, wall, cpu, cpu / wall);
}

// One full wand read of `records` records; returns the bytes the simulator sent and the seconds taken.
std::pair<double, double> WandRead(bool pace, int records)
{
    testing::TempDir dir;
    SetApplicationDirectory(dir.str());
    const std::string scenario =
        R"({"wand": {"memorySize": 4000, "records": {"count": )" + std::to_string(records) + "}}}";
    testing::KrtSim::Options options;
    options.pace = pace;
    testing::KrtSim sim(scenario, dir.str(), 2, options);
    TzLinkSettings settings;
    settings.CommandSpacingMs = 0;
    settings.FirstCharRecvTimeOutTicks = 72;
    TzSSIoDevice io(settings);
    io.SetCommNo(2);
    io.OpenCommPort();
    TzSSProtocol protocol(settings);
    protocol.SetIODevice(&io);
    const auto start = SteadyClock::now();
    const bool ok = protocol.ReadPenData(11);
    const double seconds = Seconds(SteadyClock::now() - start);
    if (!ok) {
        std::printf("wand read failed with code %d\n", protocol.CommError());
        return {0, seconds};
    }
    // What came down the line: the ACK (8 bytes) and the reply frame
    // (its data, the length header and the CRC).
    const double bytes = 8.0 + protocol.RcvDataArray().Count() + 4.0;
    return {bytes, seconds};
}

void PacedRead()
{
    const auto [bytes, seconds] = WandRead(true, 3116);
    if (bytes == 0)
        return;
    const double lineSeconds = bytes / 1920.0;
    std::printf("paced 19200 baud read of %.0f bytes: %.2f s, line needs %.2f s, ratio %.4f (goal <= 1.02)\n", bytes,
                seconds, lineSeconds, seconds / lineSeconds);
}

void UnpacedRead()
{
    double best = 0;
    double bytesSeen = 0;
    for (int i = 0; i < 5; ++i) {
        const auto [bytes, seconds] = WandRead(false, 3116);
        if (bytes == 0)
            return;
        bytesSeen = bytes;
        best = std::max(best, bytes / seconds);
    }
    std::printf("unpaced read of %.0f bytes: %.2f MB/s (best of 5; goal >= 1 MB/s)\n", bytesSeen, best / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    QCoreApplication app(argc, argv);
    krt::TzQtEventPumpInstaller readersPump;
    if (only.empty() || only == "wait")
        CpuWhileWaiting();
    if (only.empty() || only == "unpaced")
        UnpacedRead();
    if (only.empty() || only == "paced")
        PacedRead();
    return 0;
}
