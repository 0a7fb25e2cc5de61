// SPDX-License-Identifier: MIT
// Preloaded into the program under test to make its input or output go
// wrong.  Reading one file, named by READ_FAULT_PATH, in one of two ways:
//
// - READ_FAULT_AT=N: read(2) fails with EIO once the file offset reaches N.
//   A read that would cross N is cut short at it, the way a disk that fails
//   part-way delivers what it could read.
// - READ_FAULT_SHORT=N: every read returns at most a varying 1 to N bytes,
//   as reads from a pipe may.
// - READ_FAULT_DELAY_MS=N: every read first waits N milliseconds, as a slow
//   disk would, so that a run on regular files lasts.
//
// And closing: CLOSE_FAULT_FD=N makes close(2) of descriptor N close it and
// then report EIO, as a network file system does that could not write back
// what it had accepted.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using read_function = ssize_t (*)(int, void *, size_t);
using close_function = int (*)(int);

bool is_faulty_file(int fd)
{
    const char *path = std::getenv("READ_FAULT_PATH");
    struct stat target, opened;
    return path != nullptr && stat(path, &target) == 0 && fstat(fd, &opened) == 0 &&
           target.st_dev == opened.st_dev && target.st_ino == opened.st_ino;
}

// A fixed sequence, so that a failing run can be repeated.
size_t next_short_count(size_t most)
{
    static unsigned long long state = 88172645463325252ULL;
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return 1 + static_cast<size_t>(state % most);
}

} // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    static const auto real_read = reinterpret_cast<read_function>(dlsym(RTLD_NEXT, "read"));
    if (count > 0 && is_faulty_file(fd)) {
        if (const char *at = std::getenv("READ_FAULT_AT")) {
            const off_t fail_at = std::atoll(at);
            const off_t position = lseek(fd, 0, SEEK_CUR);
            if (position >= fail_at) {
                errno = EIO;
                return -1;
            }
            if (static_cast<off_t>(count) > fail_at - position)
                count = static_cast<size_t>(fail_at - position);
        }
        if (const char *delay = std::getenv("READ_FAULT_DELAY_MS"))
            usleep(static_cast<useconds_t>(std::atoi(delay)) * 1000);
        if (const char *most = std::getenv("READ_FAULT_SHORT")) {
            const size_t limit = next_short_count(static_cast<size_t>(std::atoll(most)));
            if (count > limit)
                count = limit;
        }
    }
    return real_read(fd, buffer, count);
}

extern "C" int close(int fd)
{
    static const auto real_close = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
    const int result = real_close(fd);
    const char *faulty = std::getenv("CLOSE_FAULT_FD");
    if (result == 0 && faulty != nullptr && std::atoi(faulty) == fd) {
        errno = EIO;
        return -1;
    }
    return result;
}
