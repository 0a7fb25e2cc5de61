// SPDX-License-Identifier: MIT
// Offsets are 64-bit here on every system, 32-bit ones included: the
// windows of a file past 2 GiB are mapped at their true offsets.
#define _FILE_OFFSET_BITS 64

#include "residency.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace {

// The kernel's cachestat(2), which older C libraries and headers do not
// know: its number is the same on every architecture, and its structures
// hold only 64-bit fields, so they have the same layout on every one.
constexpr long cachestat_number = 451;
struct cachestat_range {
    std::uint64_t offset, length;
};
struct cachestat_counts {
    std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
};

// The windows looked at.  The kernel's count walks every page it is asked
// of, 8 ms for a whole cached GiB of small pages: 16 windows of 64 pages
// take some 40 microseconds, by cachestat or by mincore.
constexpr int windows = 16;
constexpr std::int64_t window_bytes = 256 * 1024;
// No system has pages under 4 KiB.
constexpr std::int64_t least_page = 4096;

std::int64_t page_size()
{
    const long size = sysconf(_SC_PAGESIZE);
    return size >= least_page ? size : least_page;
}

// The pages that `length` bytes from a page's start fall on.
std::int64_t pages_in(std::int64_t length, std::int64_t page)
{
    return length / page + (length % page != 0);
}

bool regular(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Whether the kernel tells this process which of the file's pages are
// cached: for a file the caller neither owns nor may write, mincore says
// that every page is.
bool kernel_tells(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return false;
    if (status.st_uid == geteuid() || geteuid() == 0)
        return true;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

// The ways to count the cached pages among those of `length` bytes from
// `offset`, a multiple of `page`: each gives -1, with errno set, when it
// cannot.

std::int64_t counted_pages(int fd, std::int64_t offset, std::int64_t length, std::int64_t page)
{
    cachestat_range range{static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length)};
    cachestat_counts counts{};
    if (syscall(cachestat_number, static_cast<long>(fd), &range, &counts, 0L) != 0)
        return -1;
    return static_cast<std::int64_t>(
        std::min(counts.cached, static_cast<std::uint64_t>(pages_in(length, page))));
}

// Of the pages mapped at `map`.
std::int64_t resident_pages(void *map, std::int64_t length, std::int64_t page)
{
    // One entry per page: a window holds at most window_bytes / least_page.
    unsigned char resident[window_bytes / least_page];
    if (mincore(map, static_cast<std::size_t>(length), resident) != 0)
        return -1;
    return std::count_if(resident, resident + pages_in(length, page),
                         [](unsigned char entry) { return entry & 1; });
}

// Of a window mapped for the look alone.
std::int64_t resident_pages(int fd, std::int64_t offset, std::int64_t length, std::int64_t page)
{
    const auto bytes = static_cast<std::size_t>(length);
    void *map = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (map == MAP_FAILED)
        return -1;
    const std::int64_t found = resident_pages(map, length, page);
    munmap(map, bytes);
    return found;
}

// The share of the pages of the windows over the first `size` bytes that
// `count` (fd, offset, length, page) finds cached, or -1 when it cannot
// tell of one of them; where the windows looked at miss more pages than a
// share of `least` allows, a share below `least`, the rest not looked at.
template <typename page_count>
double share_of_windows(int fd, std::int64_t size, double least, const page_count &count)
{
    const std::int64_t page = page_size();
    const std::int64_t window = std::max(window_bytes, page);
    // A small file is looked at whole, window after window.
    const bool whole = size <= windows * window;
    const std::int64_t step = whole ? window : (size - window) / (windows - 1);
    const auto each_window = [&](const auto &look) {
        for (int i = 0; i < windows; ++i) {
            const std::int64_t offset = step * i / page * page;
            if (offset >= size)
                return true;
            if (!look(offset, std::min(window, size - offset)))
                return false;
        }
        return true;
    };
    std::int64_t all = 0;
    each_window([&](std::int64_t, std::int64_t length) {
        all += pages_in(length, page);
        return true;
    });
    // Past this many missing pages the share is below `least`.
    const auto may_miss = static_cast<std::int64_t>((1 - least) * static_cast<double>(all));
    std::int64_t missing = 0, cached = 0;
    bool told = true;
    each_window([&](std::int64_t offset, std::int64_t length) {
        const std::int64_t found = count(fd, offset, length, page);
        told = found >= 0;
        cached += found;
        missing += pages_in(length, page) - found;
        return told && missing <= may_miss;
    });
    if (!told)
        return -1;
    return static_cast<double>(cached) / static_cast<double>(all);
}

} // namespace

double sampled_cached_share(int fd, std::int64_t size, double least)
{
    if (size < 0 || !regular(fd) || !kernel_tells(fd))
        return -1;
    if (size == 0)
        return 1;
    // One mapping of the whole file costs a third of one for each window;
    // where the address space has no room for it, each window gets its own.
    const auto bytes = static_cast<std::size_t>(size);
    void *map = static_cast<std::uint64_t>(size) == bytes
                    ? mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0)
                    : MAP_FAILED;
    if (map == MAP_FAILED) {
        const auto own_mapping = [](int file, std::int64_t offset, std::int64_t length,
                                    std::int64_t page) {
            return resident_pages(file, offset, length, page);
        };
        return share_of_windows(fd, size, least, own_mapping);
    }
    const auto in_mapping = [map](int, std::int64_t offset, std::int64_t length,
                                  std::int64_t page) {
        return resident_pages(static_cast<unsigned char *>(map) + offset, length, page);
    };
    const double share = share_of_windows(fd, size, least, in_mapping);
    munmap(map, bytes);
    return share;
}

double cached_share(int fd, std::int64_t size, double least)
{
    if (size < 0 || !regular(fd))
        return -1;
    if (size == 0)
        return 1;
    const double share = share_of_windows(fd, size, least, counted_pages);
    // A kernel before 6.5 has no cachestat; a newer one refuses it, as a
    // filter of system calls may, to a caller who may not write the file.
    if (share < 0 && (errno == ENOSYS || errno == EPERM))
        return sampled_cached_share(fd, size, least);
    return share;
}
