// SPDX-License-Identifier: MIT
// Preloaded into the program under test to make its input or output go
// wrong.  Reading the file named by READ_FAULT_PATH (or the files, their
// names separated by ':'), with read(2) or at an offset with pread(2), in
// one of these ways:
//
// - READ_FAULT_AT=N: a read fails with EIO once it starts at N or later.
//   A read that would cross N is cut short at it, the way a disk that fails
//   part-way delivers what it could read.  With several files, N:M:...
//   gives each file its own offset, in the order of READ_FAULT_PATH.
// - READ_FAULT_SHORT=N: every read returns at most a varying 1 to N bytes,
//   as reads from a pipe may.
// - READ_FAULT_HOLD_AT=N with READ_FAULT_HOLD_UNTIL=PATH: a read that
//   starts at N or later (and before READ_FAULT_HOLD_TO, where that is
//   set) waits until PATH exists, as a disk that stalls there; one that
//   would cross N is cut short at it.  A test then sees what the program
//   does while those reads wait, and ends the wait.
// - READ_LOG_PATH=FILE: every read of them that gives bytes appends a line
//   "INDEX THREAD OFFSET SIZE" to FILE, INDEX the file's place in
//   READ_FAULT_PATH and THREAD the reading thread's id, so that a test sees
//   which thread read what.
// - READ_FAULT_DELAY_MS=N: every read first waits N milliseconds and gives
//   at most 128 KiB, as a slow disk would, so that a run on regular files
//   lasts as long whatever size the program reads in (its plan reads a
//   pair that is not in the page cache in stretches of megabytes).
//
// Writing: WRITE_SIGNAL_AT=N makes the Nth write(2) or writev(2) to
// standard output (the first is 1) send the process SIGTERM and fail with
// EINTR, having written nothing, as a write that waits on a full pipe does
// when a signal comes.  WRITE_SIZES_PATH=FILE appends the size of each
// write to standard output to FILE, a line each, so that a test sees how
// the output was cut into writes.  WRITE_CUT_AT=N makes a pwrite(2) that
// would cross file offset N write only the bytes before N, write the
// process's id into the file WRITE_CUT_NOTE names and wait for good, so
// that a test can kill the process inside a write, as the kernel leaves a
// write that SIGKILL cuts short.
//
// Starting threads: THREADS_REFUSED_AFTER=N lets the first N calls of
// pthread_create through and makes every later one fail with EAGAIN, as on
// a system out of threads or under a limit of processes.
//
// Memory: MMAP_REFUSED_ABOVE=N makes the program's anonymous mmap(2) of
// more than N bytes fail with ENOMEM, as under an address-space limit that
// leaves only N bytes free; 0 refuses every one.  MMAP_GUARD_END=1 places
// each of them so that it ends where a page that no access is allowed to
// begins: a byte written past its end faults at once, not in the slack of
// its last page.  The C library's own maps (its heap, thread stacks) are
// not the program's calls, and go through.
//
// And closing: CLOSE_FAULT_FD=N makes close(2) of descriptor N close it and
// then report EIO, as a network file system does that could not write back
// what it had accepted; CLOSE_SIGNAL_FD=N makes it raise SIGTERM as it
// closes descriptor N, as a signal that comes while a close waits.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using read_function = ssize_t (*)(int, void *, size_t);
using pread_function = ssize_t (*)(int, void *, size_t, __off_t);
using pread64_function = ssize_t (*)(int, void *, size_t, __off64_t);
using close_function = int (*)(int);
using write_function = ssize_t (*)(int, const void *, size_t);
using writev_function = ssize_t (*)(int, const struct iovec *, int);
using pwrite_function = ssize_t (*)(int, const void *, size_t, __off_t);
using pwrite64_function = ssize_t (*)(int, const void *, size_t, __off64_t);

// The `index`th of the values separated by ':' in `list`, or the last one
// where there are fewer.
std::string nth_value(std::string_view list, int index)
{
    std::string_view value;
    for (int i = 0; i <= index && !list.empty(); ++i) {
        const std::size_t colon = std::min(list.find(':'), list.size());
        value = list.substr(0, colon);
        list.remove_prefix(std::min(colon + 1, list.size()));
    }
    return std::string(value);
}

// Which of the files READ_FAULT_PATH names `fd` is open on, or -1.
int faulty_file_index(int fd)
{
    const char *paths = std::getenv("READ_FAULT_PATH");
    struct stat opened;
    if (paths == nullptr || fstat(fd, &opened) != 0)
        return -1;
    // One path, or several separated by ':'.
    int index = 0;
    for (std::string_view rest = paths; !rest.empty(); ++index) {
        const std::size_t colon = std::min(rest.find(':'), rest.size());
        const std::string path(rest.substr(0, colon));
        rest.remove_prefix(std::min(colon + 1, rest.size()));
        struct stat target;
        if (stat(path.c_str(), &target) == 0 && target.st_dev == opened.st_dev &&
            target.st_ino == opened.st_ino)
            return index;
    }
    return -1;
}

constexpr size_t slow_read_most = 128 * 1024;

// A fixed sequence, so that a failing run can be repeated.
size_t next_short_count(size_t most)
{
    // A sequence for each thread, since threads read at once.
    thread_local unsigned long long state = 88172645463325252ULL;
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return 1 + static_cast<size_t>(state % most);
}

// Applies the faults to a read of `count` bytes at `position` of `fd`:
// false when it is to fail, otherwise `count` cut as the faults ask.
bool shape_read(int fd, size_t &count, off_t position)
{
    const int file = count == 0 ? -1 : faulty_file_index(fd);
    if (file < 0)
        return true;
    if (const char *at = std::getenv("READ_FAULT_AT")) {
        const off_t fail_at = std::atoll(nth_value(at, file).c_str());
        if (position >= fail_at)
            return false;
        if (static_cast<off_t>(count) > fail_at - position)
            count = static_cast<size_t>(fail_at - position);
    }
    if (const char *hold_at = std::getenv("READ_FAULT_HOLD_AT")) {
        const off_t from = std::atoll(hold_at);
        const char *until = std::getenv("READ_FAULT_HOLD_UNTIL");
        const char *to = std::getenv("READ_FAULT_HOLD_TO");
        struct stat released;
        if (position < from) {
            if (static_cast<off_t>(count) > from - position)
                count = static_cast<size_t>(from - position);
        } else if (to == nullptr || position < std::atoll(to)) {
            while (until != nullptr && stat(until, &released) != 0)
                usleep(5000);
        }
    }
    if (const char *delay = std::getenv("READ_FAULT_DELAY_MS")) {
        usleep(static_cast<useconds_t>(std::atoi(delay)) * 1000);
        if (count > slow_read_most)
            count = slow_read_most;
    }
    if (const char *most = std::getenv("READ_FAULT_SHORT")) {
        const size_t limit = next_short_count(static_cast<size_t>(std::atoll(most)));
        if (count > limit)
            count = limit;
    }
    return true;
}

// Notes a read of `fd` at `position` that gave `size` bytes, where
// READ_LOG_PATH asks; returns `size`.
ssize_t logged_read(int fd, off_t position, ssize_t size)
{
    const char *path = std::getenv("READ_LOG_PATH");
    if (path == nullptr || size <= 0)
        return size;
    const int error = errno;
    const int file = faulty_file_index(fd);
    static const auto real_write = reinterpret_cast<write_function>(dlsym(RTLD_NEXT, "write"));
    static const auto real_close = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
    const int log = file < 0 ? -1 : open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0) {
        // One write a line, so that the lines of threads that read at once
        // stay whole.
        const std::string line = std::to_string(file) + " " + std::to_string(syscall(SYS_gettid)) +
                                 " " + std::to_string(position) + " " + std::to_string(size) + "\n";
        [[maybe_unused]] const ssize_t ignored = real_write(log, line.data(), line.size());
        real_close(log);
    }
    errno = error;
    return size;
}

} // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    static const auto real_read = reinterpret_cast<read_function>(dlsym(RTLD_NEXT, "read"));
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (!shape_read(fd, count, position)) {
        errno = EIO;
        return -1;
    }
    return logged_read(fd, position, real_read(fd, buffer, count));
}

// The reads at an offset, as threads that share a file make them.  The
// program asks for 64-bit file offsets: a 32-bit target then calls pread64,
// whose offset is 64-bit where pread's is 32-bit, and a 64-bit target may
// call either name of the one function.  Each name is caught as the C
// library spells it, with its own offset type, whatever this build's
// headers make of the name pread.
template <typename Real, typename Offset>
ssize_t faulty_pread(Real real_pread, int fd, void *buffer, size_t count, Offset offset)
{
    if (!shape_read(fd, count, offset)) {
        errno = EIO;
        return -1;
    }
    return logged_read(fd, static_cast<off_t>(offset), real_pread(fd, buffer, count, offset));
}

extern "C" ssize_t caught_pread(int fd, void *buffer, size_t count,
                                __off_t offset) __asm__("pread");
extern "C" ssize_t caught_pread(int fd, void *buffer, size_t count, __off_t offset)
{
    static const auto real_pread = reinterpret_cast<pread_function>(dlsym(RTLD_NEXT, "pread"));
    return faulty_pread(real_pread, fd, buffer, count, offset);
}

extern "C" ssize_t caught_pread64(int fd, void *buffer, size_t count,
                                  __off64_t offset) __asm__("pread64");
extern "C" ssize_t caught_pread64(int fd, void *buffer, size_t count, __off64_t offset)
{
    static const auto real_pread64 =
        reinterpret_cast<pread64_function>(dlsym(RTLD_NEXT, "pread64"));
    return faulty_pread(real_pread64, fd, buffer, count, offset);
}

namespace {

// Writes at an offset, caught by both names as the reads at an offset are.
template <typename Real, typename Offset>
ssize_t cut_pwrite(Real real_pwrite, int fd, const void *buffer, size_t count, Offset offset)
{
    const char *at = std::getenv("WRITE_CUT_AT");
    const long long cut = at == nullptr ? -1 : std::atoll(at);
    if (cut < 0 || offset >= cut || offset + static_cast<long long>(count) <= cut)
        return real_pwrite(fd, buffer, count, offset);
    real_pwrite(fd, buffer, static_cast<size_t>(cut - offset), offset);
    // The note is written whole under another name, then given its own.
    static const auto real_write = reinterpret_cast<write_function>(dlsym(RTLD_NEXT, "write"));
    static const auto real_close = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
    if (const char *note = std::getenv("WRITE_CUT_NOTE")) {
        const std::string draft = std::string(note) + ".draft";
        const std::string line = std::to_string(getpid()) + "\n";
        const int file = open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file >= 0) {
            [[maybe_unused]] const ssize_t ignored = real_write(file, line.data(), line.size());
            real_close(file);
            rename(draft.c_str(), note);
        }
    }
    for (;;)
        pause();
}

} // namespace

extern "C" ssize_t caught_pwrite(int fd, const void *buffer, size_t count,
                                 __off_t offset) __asm__("pwrite");
extern "C" ssize_t caught_pwrite(int fd, const void *buffer, size_t count, __off_t offset)
{
    static const auto real_pwrite = reinterpret_cast<pwrite_function>(dlsym(RTLD_NEXT, "pwrite"));
    return cut_pwrite(real_pwrite, fd, buffer, count, offset);
}

extern "C" ssize_t caught_pwrite64(int fd, const void *buffer, size_t count,
                                   __off64_t offset) __asm__("pwrite64");
extern "C" ssize_t caught_pwrite64(int fd, const void *buffer, size_t count, __off64_t offset)
{
    static const auto real_pwrite64 =
        reinterpret_cast<pwrite64_function>(dlsym(RTLD_NEXT, "pwrite64"));
    return cut_pwrite(real_pwrite64, fd, buffer, count, offset);
}

namespace {

// Whether this write to `fd` is the one WRITE_SIGNAL_AT names: then the
// signal is sent, to the process as a signal from outside comes, and the
// write is to fail.
bool signal_instead_of_writing(int fd)
{
    static std::atomic<long> writes{0};
    const char *at = std::getenv("WRITE_SIGNAL_AT");
    if (at == nullptr || fd != STDOUT_FILENO || ++writes != std::atol(at))
        return false;
    kill(getpid(), SIGTERM);
    errno = EINTR;
    return true;
}

// Notes the size of a write to standard output where WRITE_SIZES_PATH asks.
ssize_t noted(int fd, ssize_t size)
{
    const char *path = std::getenv("WRITE_SIZES_PATH");
    if (path == nullptr || fd != STDOUT_FILENO)
        return size;
    static const auto real_write = reinterpret_cast<write_function>(dlsym(RTLD_NEXT, "write"));
    static const auto real_close = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
    const int error = errno;
    const int log = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0) {
        const std::string line = std::to_string(size) + "\n";
        [[maybe_unused]] const ssize_t ignored = real_write(log, line.data(), line.size());
        real_close(log);
    }
    errno = error;
    return size;
}

} // namespace

extern "C" ssize_t write(int fd, const void *buffer, size_t count)
{
    static const auto real_write = reinterpret_cast<write_function>(dlsym(RTLD_NEXT, "write"));
    if (signal_instead_of_writing(fd))
        return -1;
    return noted(fd, real_write(fd, buffer, count));
}

extern "C" ssize_t writev(int fd, const struct iovec *parts, int count)
{
    static const auto real_writev = reinterpret_cast<writev_function>(dlsym(RTLD_NEXT, "writev"));
    if (signal_instead_of_writing(fd))
        return -1;
    return noted(fd, real_writev(fd, parts, count));
}

extern "C" int close(int fd)
{
    static const auto real_close = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
    const int result = real_close(fd);
    if (const char *signalled = std::getenv("CLOSE_SIGNAL_FD");
        signalled != nullptr && std::atoi(signalled) == fd)
        raise(SIGTERM);
    const char *faulty = std::getenv("CLOSE_FAULT_FD");
    if (result == 0 && faulty != nullptr && std::atoi(faulty) == fd) {
        errno = EIO;
        return -1;
    }
    return result;
}

using pthread_create_function = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *),
                                        void *);

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                              void *(*start)(void *), void *argument)
{
    static const auto real_create =
        reinterpret_cast<pthread_create_function>(dlsym(RTLD_NEXT, "pthread_create"));
    static std::atomic<long> created{0};
    if (const char *after = std::getenv("THREADS_REFUSED_AFTER");
        after != nullptr && created.fetch_add(1) >= std::atol(after))
        return EAGAIN;
    return real_create(thread, attributes, start, argument);
}

namespace {

template <class Offset>
void *faulty_mmap(void *(*real_mmap)(void *, size_t, int, int, int, Offset), void *address,
                  size_t size, int protection, int flags, int fd, Offset offset)
{
    const char *above = std::getenv("MMAP_REFUSED_ABOVE");
    if (above != nullptr && (flags & MAP_ANONYMOUS) != 0 &&
        size > std::strtoull(above, nullptr, 10)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    const long page = sysconf(_SC_PAGESIZE);
    if (std::getenv("MMAP_GUARD_END") == nullptr || (flags & MAP_ANONYMOUS) == 0 ||
        address != nullptr || size % 64 != 0)
        return real_mmap(address, size, protection, flags, fd, offset);
    // The guard page after the pages that hold `size`; the start moves up
    // by the slack, keeping an alignment of 64.
    const size_t pages = (size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page);
    const size_t room = pages * static_cast<size_t>(page);
    void *map = real_mmap(nullptr, room + static_cast<size_t>(page), protection, flags, fd, offset);
    if (map == MAP_FAILED)
        return map;
    char *base = static_cast<char *>(map);
    mprotect(base + room, static_cast<size_t>(page), PROT_NONE);
    return base + (room - size);
}

} // namespace

extern "C" void *caught_mmap(void *address, size_t size, int protection, int flags, int fd,
                             __off_t offset) __asm__("mmap");
extern "C" void *caught_mmap(void *address, size_t size, int protection, int flags, int fd,
                             __off_t offset)
{
    using mmap_function = void *(*)(void *, size_t, int, int, int, __off_t);
    static const auto real_mmap = reinterpret_cast<mmap_function>(dlsym(RTLD_NEXT, "mmap"));
    return faulty_mmap(real_mmap, address, size, protection, flags, fd, offset);
}

extern "C" void *caught_mmap64(void *address, size_t size, int protection, int flags, int fd,
                               __off64_t offset) __asm__("mmap64");
extern "C" void *caught_mmap64(void *address, size_t size, int protection, int flags, int fd,
                               __off64_t offset)
{
    using mmap64_function = void *(*)(void *, size_t, int, int, int, __off64_t);
    static const auto real_mmap64 = reinterpret_cast<mmap64_function>(dlsym(RTLD_NEXT, "mmap64"));
    return faulty_mmap(real_mmap64, address, size, protection, flags, fd, offset);
}
