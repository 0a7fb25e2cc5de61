// SPDX-License-Identifier: MIT
// What the ranks of one vortanex-mpi job tell one another, and the words
// they share: the run's set-up, a stretch and how it ended, the go for a
// stretch's report.  DESIGN.md beside this file tells how they use them.
#pragma once

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <time.h>

#include "engine.h"

namespace mpi_job {

enum tag : int {
    tag_setup = 1, // rank 0 -> all: what the run is (a broadcast)
    tag_want,      // a rank asks for a stretch
    tag_stretch,   // rank 0 answers: a stretch's index, or -1 for none
    tag_go,        // rank 0: send the stretch's report now, or drop it
    tag_data,      // report bytes of the front stretch
    tag_end,       // a stretch's report is whole: how it ended
    tag_bye,       // a rank has nothing more to send
};

// The most report bytes in one message.
constexpr std::size_t most_data = 1024 * 1024;
// A stretch, where the user does not choose: some tens of MiB, fewer for a
// pair that would otherwise give some ranks nothing to do.
constexpr std::int64_t default_stretch = 64 * 1024 * 1024;
// And no more than the shorter file's share of each rank cut this many
// times, so that the ranks end about together: the last stretches, which
// some ranks still compare while others have none left, and rank 0's,
// which it compares only once it is the front, are small parts of each
// rank's work.  Where the reads are bound by each rank's link, fewer left
// one rank comparing a stretch more while the others waited.
constexpr int stretches_per_rank = 8;
// Stretches handed out ahead of the one being written, for each comparing
// rank: rank 0 keeps the results of that many, whatever the files' size.
constexpr int stretches_ahead = 4;

struct setup {
    std::int64_t shared = 0; // 0: rank 0 did or does it all; 1: the ranks share it
    std::int64_t length = 0;
    std::int64_t stretch = 0;
    std::int64_t chunk = 0;
    std::int64_t terminal = 0;
    std::int64_t null_device = 0;
    std::int64_t skip_known = 1;
    std::int64_t name_size_1 = 0, name_size_2 = 0;
};
constexpr int setup_words = sizeof(setup) / sizeof(std::int64_t);

// What a rank tells of a stretch it compared.
struct stretch_result {
    std::int64_t index = 0;
    std::int64_t how = 0;
    std::int64_t byte_count = 0;
    std::int64_t difference_seen = 0;
    std::int64_t written = 1;
};
constexpr int stretch_result_words = sizeof(stretch_result) / sizeof(std::int64_t);

struct go_message {
    std::int64_t index = 0;
    std::int64_t drop = 0;
};

extern int world_rank, world_size;
extern bool threads_shared; // MPI lets every thread of a rank call it
extern int ranks_on_node;   // ranks on this rank's machine, itself included

inline long setting(const char *name, long otherwise)
{
    const char *value = std::getenv(name);
    return value == nullptr || *value == '\0' ? otherwise : std::strtol(value, nullptr, 10);
}

inline std::int64_t stretch_count(std::int64_t length, std::int64_t stretch)
{
    return length <= stretch ? 1 : (length + stretch - 1) / stretch;
}

inline engine_stretch stretch_at(const setup &s, std::int64_t index)
{
    const bool last = index + 1 >= stretch_count(s.length, s.stretch);
    return {index * s.stretch, last ? -1 : (index + 1) * s.stretch};
}

// Waits for `request` to complete without keeping a processor: MPI's own
// waits poll, and would take it from the engine's threads.
inline void wait_quietly(MPI_Request &request)
{
    for (int looks = 0;; ++looks) {
        int done = 0;
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done != 0)
            return;
        if (looks > 100) {
            const timespec pause{0, 50'000};
            nanosleep(&pause, nullptr);
        }
    }
}

// Rank 0's comparison, in the place of compare_inputs (writer.cpp).
comparison_result share_comparison(const engine_input &first, const engine_input &second,
                                   std::int64_t length, const engine_sizes &sizes);
// Whether share_comparison has broadcast the set-up: where the program
// ends before comparing, main sends the others an empty one.
extern bool setup_sent;

// A rank other than 0: it compares the stretches it takes (comparer.cpp).
void compare_stretches(const setup &s, int sharing);

} // namespace mpi_job
