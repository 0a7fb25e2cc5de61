// SPDX-License-Identifier: MIT
// The program as it ships, run with sizes that a test chooses, so that
// files of a few hundred KiB are cut into many jobs of many pages:
//
//   TEST_WORKERS=4 TEST_CHUNK=4096 TEST_BLOCK=1000 TEST_PAGE=300 TEST_PAGES=2 vortanex_sized a b
//
// Each setting left out keeps what the plan chose.  TEST_PROCESSORS,
// TEST_ROTATIONAL, TEST_CACHED (a share, 0 to 1) and TEST_READ_AHEAD (bytes)
// change the facts the plan is made from instead.  TEST_READ_ALL=1 reads
// every byte, whatever the files' holes and shared blocks tell.
// TEST_NO_LOOKS=1 keeps the coordinator from looking on its own: it acts
// only when a worker wakes it.
// TEST_STRETCH=N (rounded down to whole chunks) compares a pair of regular
// files a stretch of N positions at a time, one after another, each with
// compare_range, as the ranks of vortanex-mpi do: the stretches' reports,
// one after the other, must be one run's.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "entry.h"

namespace {

long setting(const char *name, long otherwise)
{
    const char *value = std::getenv(name);
    return value == nullptr ? otherwise : std::strtol(value, nullptr, 10);
}

void adjust(storage_facts &facts, engine_sizes &sizes)
{
    facts.processors = static_cast<int>(setting("TEST_PROCESSORS", facts.processors));
    facts.rotational = setting("TEST_ROTATIONAL", facts.rotational) != 0;
    if (const char *cached = std::getenv("TEST_CACHED"))
        facts.cached = std::strtod(cached, nullptr);
    facts.read_ahead = setting("TEST_READ_AHEAD", static_cast<long>(facts.read_ahead));
    sizes = plan_for(facts);
    sizes.workers = static_cast<int>(setting("TEST_WORKERS", sizes.workers));
    sizes.chunk = setting("TEST_CHUNK", static_cast<long>(sizes.chunk));
    sizes.block = static_cast<std::size_t>(setting("TEST_BLOCK", static_cast<long>(sizes.block)));
    sizes.page = static_cast<std::size_t>(setting("TEST_PAGE", static_cast<long>(sizes.page)));
    sizes.pages_per_worker = static_cast<int>(setting("TEST_PAGES", sizes.pages_per_worker));
    sizes.skip_known = setting("TEST_READ_ALL", 0) == 0;
    if (setting("TEST_NO_LOOKS", 0) != 0)
        sizes.look_period_ns = -1;
}

comparison_result by_stretches(const engine_input &first, const engine_input &second,
                               std::int64_t length, const engine_sizes &sizes)
{
    const std::int64_t wanted = setting("TEST_STRETCH", 0);
    if (wanted <= 0 || length < 0)
        return compare_inputs(first, second, length, sizes);
    const std::int64_t stretch = std::max<std::int64_t>(1, wanted / sizes.chunk) * sizes.chunk;
    bool difference_seen = false, written = true;
    for (std::int64_t start = 0;; start += stretch) {
        const bool last = start + stretch >= length;
        comparison_result part =
            compare_range(first, second, length, sizes, {start, last ? -1 : start + stretch});
        difference_seen = difference_seen || part.difference_seen;
        written = written && part.written;
        if (part.how != ending::stretch_end) {
            part.difference_seen = difference_seen;
            part.written = written;
            return part;
        }
    }
}

} // namespace

int main(int, char **argv) { return run_program(argv, adjust, by_stretches); }
