// SPDX-License-Identifier: MIT
#include "threads.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "chunks.h"

namespace {

#ifndef VORTANEX_TEST_THREADS
// Positions both files must have before they are cut into chunks.
constexpr std::int64_t least_length_for_threads = 2 * chunk_size;

// Whether `path` holds "1".
bool says_one(const char *path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[2] = {};
    const ssize_t size = read(fd, text, 1);
    close(fd);
    return size == 1 && text[0] == '1';
}

// Whether a file on `device` lies on a disk that the kernel calls
// rotational: the block device's own queue tells, or for a partition its
// disk's.
bool on_rotating_disk(dev_t device)
{
    char path[96];
    const unsigned major_number = major(device), minor_number = minor(device);
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/queue/rotational", major_number,
                  minor_number);
    if (access(path, F_OK) == 0)
        return says_one(path);
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/../queue/rotational", major_number,
                  minor_number);
    return says_one(path);
}

int processors_to_run_on()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(CPU_COUNT(&set), 1);
}
#endif

} // namespace

int threads_for(const input_file &a, const input_file &b, std::int64_t length)
{
#ifdef VORTANEX_TEST_THREADS
    // A build for the tests cuts even small files, on as many threads as it
    // is told, whatever the machine and its disks are.
    return a.may_wait() || b.may_wait() || length < chunk_size ? 1 : VORTANEX_TEST_THREADS;
#else
    if (length < least_length_for_threads || a.may_wait() || b.may_wait())
        return 1;
    const int wanted = std::min(processors_to_run_on(), max_threads);
    if (wanted < 2)
        return 1;
    if (on_rotating_disk(a.device()) || on_rotating_disk(b.device()))
        return 1;
    return wanted;
#endif
}
