// SPDX-License-Identifier: MIT
#include "plan.h"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <sched.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "residency.h"

namespace {

// Jobs a comparison must have, at least, before it is worth several workers.
constexpr std::int64_t least_chunks_for_workers = 2;

// The number `path` holds, or -1.  Read and written here without the C
// library's number conversions, whose code and tables would be paged in
// for these few digits alone.
long number_in(const char *path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[24] = {};
    const ssize_t size = read(fd, text, sizeof text - 1);
    close(fd);
    if (size <= 0 || text[0] < '0' || text[0] > '9')
        return -1;
    long value = 0;
    for (const char *at = text; *at >= '0' && *at <= '9'; ++at) {
        if (value > (LONG_MAX - 9) / 10)
            return LONG_MAX;
        value = value * 10 + (*at - '0');
    }
    return value;
}

char *put_string(char *out, const char *text)
{
    while (*text != '\0')
        *out++ = *text++;
    return out;
}

char *put_decimal(char *out, unsigned value)
{
    char digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

// The number a file on `device` finds in `attribute` of its disk's queue:
// the block device's own queue tells, or for a partition its disk's; -1
// where there is none, as on a file system with no one block device.
long queue_number(dev_t device, const char *attribute)
{
    // "/sys/dev/block/MAJOR:MINOR/../queue/" and an attribute's short name.
    char path[128];
    char *at = put_decimal(put_string(path, "/sys/dev/block/"), major(device));
    at = put_decimal(put_string(at, ":"), minor(device));
    char *const rest = at;
    *put_string(put_string(rest, "/queue/"), attribute) = '\0';
    if (access(path, F_OK) == 0)
        return number_in(path);
    *put_string(put_string(rest, "/../queue/"), attribute) = '\0';
    return number_in(path);
}

// Whether a file on `device` lies on a disk that the kernel calls
// rotational.
bool on_rotating_disk(dev_t device) { return queue_number(device, "rotational") == 1; }

// The bytes the kernel reads ahead on the disk a file on `device` lies on,
// or -1.
std::int64_t read_ahead_on(dev_t device)
{
    const long kib = queue_number(device, "read_ahead_kb");
    return kib < 0 ? -1 : static_cast<std::int64_t>(kib) * 1024;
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
        // Blocks of a stretch cost twice the time of short ones where the
        // bytes are there at once: a block that big leaves the processor's
        // caches before it is compared.  So they are taken only where the
        // kernel would not read that far ahead by itself.
        if (facts.read_ahead >= static_cast<std::int64_t>(rotating_stretch))
            return sizes;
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
    if (!facts.rotational)
        return facts;
    // Only whether both reach mostly_cached decides: a share below it is
    // told as soon as it shows, and then the other file is not asked.
    facts.cached = cached_share(first.descriptor(), facts.length, mostly_cached);
    if (facts.cached >= mostly_cached)
        facts.cached =
            std::min(facts.cached, cached_share(second.descriptor(), facts.length, mostly_cached));
    const std::int64_t ahead_1 = read_ahead_on(first.device()),
                       ahead_2 = read_ahead_on(second.device());
    facts.read_ahead = ahead_1 < 0 || ahead_2 < 0 ? -1 : std::min(ahead_1, ahead_2);
    return facts;
}
