// SPDX-License-Identifier: MIT
// The time a rotating disk would take to serve the reads of a trace that
// read_trace.cpp recorded, beside the time it takes to read each of the
// traced files end to end:
//
//   disk_model TRACE [READ_AHEAD_KIB]
//
// prints "MODEL END_TO_END RATIO", seconds, seconds and their ratio.
//
// The disk is a 7200 rpm one: 160 MB/s, 8.5 ms for each seek, and the
// kernel reads ahead READ_AHEAD_KIB, 128 KiB unless given (what the kernel
// gives such a disk unless told otherwise).  Its files lie apart, so that moving from one
// to another is a seek.  The model, kept simple:
//
// - A read whose bytes the disk has already brought in for that file (the
//   stretch its last transfers made, ahead included) costs nothing.
// - Any other read makes the disk bring in the bytes it lacks, from the end
//   of that stretch when the read starts inside it, else from the read's
//   start, and at least the read ahead of them, never past the
//   end of the file.  That costs the transfer, plus a seek unless the head
//   stands where the transfer starts: the end of the last transfer, of the
//   same file.
// - End to end, each file costs one seek and the transfer of all of it.
//
// A file's length is taken as the end of the furthest read of it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double bytes_per_second = 160e6;
constexpr double seek_seconds = 8.5e-3;

struct read_record {
    int file;
    long long offset, size;
};

// What the disk has brought in of one file: [start, end).
struct stretch {
    long long start = 0, end = 0;
};

} // namespace

int main(int argc, char **argv)
{
    const long long read_ahead = (argc == 3 ? std::atoll(argv[2]) : 128) * 1024;
    if ((argc != 2 && argc != 3) || read_ahead <= 0) {
        std::fprintf(stderr, "usage: disk_model TRACE [READ_AHEAD_KIB]\n");
        return 2;
    }
    std::ifstream trace(argv[1]);
    if (!trace) {
        std::perror(argv[1]);
        return 2;
    }
    std::map<std::string, int> numbers;
    std::vector<read_record> reads;
    std::vector<long long> lengths;
    // "FILE OFFSET SIZE": the name may hold blanks, the numbers cannot.
    for (std::string line; std::getline(trace, line);) {
        const std::size_t size_at = line.rfind(' ');
        const std::size_t offset_at = size_at == std::string::npos || size_at == 0
                                          ? std::string::npos
                                          : line.rfind(' ', size_at - 1);
        if (offset_at == std::string::npos) {
            std::fprintf(stderr, "disk_model: not a trace line: %s\n", line.c_str());
            return 2;
        }
        const auto [entry, added] =
            numbers.try_emplace(line.substr(0, offset_at), static_cast<int>(numbers.size()));
        if (added)
            lengths.push_back(0);
        const long long offset = std::atoll(line.c_str() + offset_at + 1);
        const long long size = std::atoll(line.c_str() + size_at + 1);
        reads.push_back({entry->second, offset, size});
        lengths[static_cast<std::size_t>(entry->second)] =
            std::max(lengths[static_cast<std::size_t>(entry->second)], offset + size);
    }

    if (reads.empty()) {
        std::fprintf(stderr, "disk_model: %s records no reads\n", argv[1]);
        return 2;
    }

    std::vector<stretch> brought(lengths.size());
    int head_file = -1;
    long long head_at = 0;
    double model = 0;
    for (const read_record &r : reads) {
        stretch &s = brought[static_cast<std::size_t>(r.file)];
        const long long end = r.offset + r.size;
        if (r.offset >= s.start && end <= s.end)
            continue;
        const bool inside = r.offset >= s.start && r.offset <= s.end && s.end > s.start;
        const long long from = inside ? s.end : r.offset;
        const long long to =
            std::min(std::max(end, from + read_ahead), lengths[static_cast<std::size_t>(r.file)]);
        model += static_cast<double>(to - from) / bytes_per_second;
        if (head_file != r.file || head_at != from)
            model += seek_seconds;
        s = {inside ? s.start : from, to};
        head_file = r.file;
        head_at = to;
    }

    double end_to_end = 0;
    for (const long long length : lengths)
        end_to_end += seek_seconds + static_cast<double>(length) / bytes_per_second;
    std::printf("%.3f %.3f %.3f\n", model, end_to_end, model / end_to_end);
    return 0;
}
