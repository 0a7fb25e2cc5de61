// SPDX-License-Identifier: MIT
// The floor under a comparison: reads two files in step in 128 KiB blocks
// and compares each pair of blocks with memcmp, and writes COUNT bytes to
// standard output in 256 KiB writes, spread over the run as a report would
// be.  No program that reads both files and writes a report of COUNT bytes
// can do less work.
//
//   limit FILE1 FILE2 [COUNT]
//
// COUNT is the size of the report the program under test writes for the
// pair.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t block_size = 128 * 1024;
constexpr size_t chunk = 256 * 1024;

alignas(4096) unsigned char block_1[block_size];
alignas(4096) unsigned char block_2[block_size];
alignas(4096) char report[chunk];

ssize_t read_block(int fd, unsigned char *block)
{
    size_t got = 0;
    while (got < block_size) {
        ssize_t size = read(fd, block + got, block_size - got);
        if (size < 0)
            return -1;
        if (size == 0)
            break;
        got += static_cast<size_t>(size);
    }
    return static_cast<ssize_t>(got);
}

bool write_out(size_t size)
{
    while (size > 0) {
        ssize_t written = write(STDOUT_FILENO, report, size < chunk ? size : chunk);
        if (written <= 0)
            return false;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: limit FILE1 FILE2 [COUNT]\n");
        return 2;
    }
    const int fd_1 = open(argv[1], O_RDONLY), fd_2 = open(argv[2], O_RDONLY);
    struct stat status;
    if (fd_1 < 0 || fd_2 < 0 || fstat(fd_1, &status) != 0) {
        std::perror("limit");
        return 2;
    }
    // A pipe gets the same large buffer the program asks for.
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(chunk));
    const unsigned long long count = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
    const unsigned long long total =
        status.st_size > 0 ? static_cast<unsigned long long>(status.st_size) : 1;
    std::memset(report, 'x', sizeof report);

    unsigned long long done = 0, written = 0, equal_blocks = 0;
    for (;;) {
        const ssize_t size_1 = read_block(fd_1, block_1), size_2 = read_block(fd_2, block_2);
        if (size_1 < 0 || size_2 < 0)
            return 2;
        const size_t common = static_cast<size_t>(size_1 < size_2 ? size_1 : size_2);
        if (common == 0)
            break;
        equal_blocks += std::memcmp(block_1, block_2, common) == 0;
        done += common;
        // The report's share of what has been read so far, in whole chunks.
        const unsigned long long due =
            count * (done < total ? done : total) / total / chunk * chunk;
        if (due > written && !write_out(due - written))
            return 2;
        written = due > written ? due : written;
    }
    if (count > written && !write_out(count - written))
        return 2;
    return equal_blocks == 0xFFFFFFFFFFFFFFFFull; // keeps the comparisons
}
