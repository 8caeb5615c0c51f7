// The largest download one reply carries (3,000 records of a 16-bit frame),
// parsed from the multi-part reply and written as a scrambled download file,
// synced to disk. Prints the median time of each step; goal: parse + write
// within 20 ms.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "device/Wandinfo.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecords = 3000;
constexpr int kRounds = 25;

std::string LittleEndian(uint32_t value, int width)
{
    std::string bytes;
    for (int i = 0; i < width; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

// Reply prefix, flags 7, a 44-byte status, 25-byte statistics, the records.
krt::TzByteList LargestReply()
{
    std::string status(1, '\x2B');
    status += "000123W1234567" + LittleEndian(1710511329, 4) + std::string(4, '\0') + '\0' + std::string(4, '\0') +
              std::string(7, '\0') + LittleEndian(0, 2) + LittleEndian(kRecords, 2) + "2.040";
    std::string statistics(1, '\x18');
    statistics += std::string(20, '\x01') + '\x03' + LittleEndian(4000, 2) + '\0';
    std::string records = LittleEndian(kRecords, 2);
    for (int i = 0; i < kRecords; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "CP%010d", i);
        records += LittleEndian(1710400000 + 37 * i, 4) + id + std::string(5, '\0');
    }
    krt::TzByteList reply;
    reply.AddStr(std::string("\x01\x01\x0B\x00\x07", 5) + status + statistics + records + std::string(2, '\0'));
    return reply;
}

double Median(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    const std::string file = (dir / ("bench_dwl_" + std::to_string(::getpid()) + ".DWL")).string();
    const krt::TzByteList reply = LargestReply();
    std::printf("reply: %d bytes, %d records; file: %s\n", reply.Count(), kRecords, file.c_str());

    std::vector<double> parseMs;
    std::vector<double> writeMs;
    std::vector<double> totalMs;
    for (int round = 0; round < kRounds; ++round) {
        krt::TzWandInfo info;
        krt::TzCommError code = -1;
        const auto t0 = Clock::now();
        if (!info.ReadInMultiData(reply, code) || info.WandData().Count() != kRecords) {
            std::fprintf(stderr, "parse failed: %d\n", code);
            return 1;
        }
        const auto t1 = Clock::now();
        if (info.WriteToDwlFile(file, false, 4, true) != kRecords) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        const auto t2 = Clock::now();
        parseMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        writeMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        totalMs.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    }
    const auto bytes = std::filesystem::file_size(file);
    std::filesystem::remove(file);
    std::printf("file: %ju bytes\n", static_cast<uintmax_t>(bytes));
    std::printf("median parse: %.2f ms\n", Median(parseMs));
    std::printf("median scrambled write incl. fsync: %.2f ms\n", Median(writeMs));
    std::printf("median total: %.2f ms; goal 20 ms; ratio %.2f\n", Median(totalMs), Median(totalMs) / 20.0);
    return 0;
}
