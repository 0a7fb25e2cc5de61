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

} // namespace

int main(int, char **argv) { return run_program(argv, adjust); }
