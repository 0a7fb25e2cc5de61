// SPDX-License-Identifier: MIT
// The floor under a comparison that reads only the bytes that can differ:
// asks the kernel, as the program does (compare/extents.cpp), which ranges
// of two regular files are holes in both, holes in one, or the same shared
// blocks, and reads only the rest, in 128 KiB blocks at their offsets: both
// files' bytes compared with memcmp, or one file's against zeros where the
// other is a hole.  It writes no report, and prints the bytes it read.  No
// program that reads every byte a hole or a shared block does not vouch
// for can do less work.
//
//   extents_floor FILE1 FILE2
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "extents.h"
#include "input.h"

namespace {

constexpr std::size_t block_size = 128 * 1024;

alignas(4096) unsigned char block_1[block_size];
alignas(4096) unsigned char block_2[block_size];
const unsigned char zeros[block_size] = {};

unsigned long long bytes_read = 0, differing_blocks = 0;

// Reads `size` bytes of `fd` at `at` into `block`; false where it cannot.
bool read_at(int fd, unsigned char *block, std::size_t size, std::int64_t at)
{
    for (std::size_t got = 0; got < size;) {
        const ssize_t part = pread(fd, block + got, size - got,
                                   static_cast<off_t>(at + static_cast<std::int64_t>(got)));
        if (part <= 0)
            return false;
        got += static_cast<std::size_t>(part);
    }
    bytes_read += size;
    return true;
}

// Reads one range as its kind asks; false where a read failed.
bool read_range(const known_range &range, int fd_1, int fd_2)
{
    for (std::int64_t at = range.from; at < range.to;) {
        const std::int64_t left = range.to - at;
        const auto size = left < static_cast<std::int64_t>(block_size)
                              ? static_cast<std::size_t>(left)
                              : block_size;
        const unsigned char *a = zeros, *b = zeros;
        if (range.kind != range_kind::read_second) {
            if (!read_at(fd_1, block_1, size, at))
                return false;
            a = block_1;
        }
        if (range.kind != range_kind::read_first) {
            if (!read_at(fd_2, block_2, size, at))
                return false;
            b = block_2;
        }
        differing_blocks += std::memcmp(a, b, size) != 0;
        at += static_cast<std::int64_t>(size);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: extents_floor FILE1 FILE2\n");
        return 2;
    }
    input_file first, second;
    if (!first.open(argv[1]) || !second.open(argv[2])) {
        std::perror("extents_floor");
        return 2;
    }
    const std::int64_t size_1 = first.regular_size(), size_2 = second.regular_size();
    if (size_1 < 0 || size_2 < 0) {
        std::fprintf(stderr, "extents_floor: both files must be regular files\n");
        return 2;
    }
    const std::int64_t length = size_1 < size_2 ? size_1 : size_2;
    extent_map map(first, second);
    for (std::int64_t at = 0; at < length;) {
        const known_range range = map.next(at, length);
        if (range.kind != range_kind::equal &&
            !read_range(range, first.descriptor(), second.descriptor())) {
            std::fprintf(stderr, "extents_floor: a read failed\n");
            return 2;
        }
        at = range.to;
    }
    std::printf("%llu\n", bytes_read);
    return differing_blocks == 0xFFFFFFFFFFFFFFFFull; // keeps the comparisons
}
