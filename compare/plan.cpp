// SPDX-License-Identifier: MIT
#include "plan.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "residency.h"

namespace {

// Jobs a comparison must have, at least, before it is worth several workers.
constexpr std::int64_t least_chunks_for_workers = 2;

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

} // namespace

engine_sizes plan_for(const storage_facts &facts)
{
    engine_sizes sizes;
    if (!facts.regular)
        return sizes;
    if (facts.rotational && facts.cached < mostly_cached) {
        // No longer than the files, so that a short pair takes no more
        // memory than it needs.
        const auto length = static_cast<std::size_t>(std::max<std::int64_t>(facts.length, 0));
        sizes.block = std::clamp(length, sizes.block, rotating_stretch);
        return sizes;
    }
    if (facts.length >= least_chunks_for_workers * sizes.chunk && facts.processors >= 2)
        sizes.workers = std::min(facts.processors, max_workers);
    return sizes;
}

storage_facts storage_facts_of(const input_file &first, const input_file &second)
{
    storage_facts facts;
    facts.regular = !first.may_wait() && !second.may_wait();
    if (!facts.regular)
        return facts;
    facts.length = std::min(first.regular_size(), second.regular_size());
    // Only asked where the answer may matter: a pair of one block is read
    // in one turn, by one worker, whatever the disk.
    if (facts.length <= static_cast<std::int64_t>(engine_sizes{}.block))
        return facts;
    facts.processors = processors_to_run_on();
    facts.rotational = on_rotating_disk(first.device()) || on_rotating_disk(second.device());
    if (facts.rotational)
        facts.cached = std::min(cached_share(first.descriptor(), facts.length),
                                cached_share(second.descriptor(), facts.length));
    return facts;
}
