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
    tag_go,        // rank 0: send or write the stretch's report now, or drop it
    tag_data,      // report bytes of the front stretch, where rank 0 writes them
    tag_end,       // a stretch's report is whole: how it ended
    tag_bye,       // a rank has nothing more to send
    tag_count,     // the positions a rank has compared, for the status line
};

// The most report bytes in one message.
constexpr std::size_t most_data = 1024 * 1024;
// What a comparing rank reads of a stretch's report from its pipe before
// it may send or write it: the engine goes on so far ahead of the front.
constexpr std::size_t read_ahead = 16 * 1024 * 1024;
// Less would not be sure to hold a line pair (VORTANEX_MPI_READ_AHEAD).
constexpr long least_read_ahead = 4096;
// A stretch, where the user does not choose: some tens of MiB, fewer for a
// pair that would otherwise give some ranks nothing to do, down to some
// hundreds of KiB, whose dense report a comparing rank holds whole while
// it waits for its go (read_ahead).
constexpr std::int64_t default_stretch = 64 * 1024 * 1024;
constexpr std::int64_t least_stretch = 256 * 1024;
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
    // 1: the report goes into a regular file, VORTANEX_MPI_OUTPUT's, which
    // the front stretch's rank writes itself, at the offset its go names.
    std::int64_t in_place = 0;
    std::int64_t name_size_out = 0;
    std::int64_t status_line = 0; // rank 0 draws one: the ranks tell it their counts
};
constexpr int setup_words = sizeof(setup) / sizeof(std::int64_t);

// What a rank tells of a stretch it compared.
struct stretch_result {
    std::int64_t index = 0;
    std::int64_t how = 0;
    std::int64_t byte_count = 0;
    std::int64_t difference_seen = 0;
    std::int64_t written = 1;
    std::int64_t report_bytes = 0; // written into the file in place
};
constexpr int stretch_result_words = sizeof(stretch_result) / sizeof(std::int64_t);

struct go_message {
    std::int64_t index = 0;
    std::int64_t drop = 0;
    std::int64_t offset = 0; // where the report starts in the file, in place
};
constexpr int go_words = sizeof(go_message) / sizeof(std::int64_t);

extern int world_rank, world_size;
extern bool threads_shared; // MPI lets every thread of a rank call it
extern int ranks_on_node;   // ranks on this rank's machine, itself included

// A number the user sets in the environment; `otherwise` where it is unset
// or not a whole number ("4k" is not 4).
inline long setting(const char *name, long otherwise)
{
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return otherwise;
    char *end = nullptr;
    const long number = std::strtol(value, &end, 10);
    return *end == '\0' ? number : otherwise;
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

// How many of the first `size` bytes of a report are whole line pairs: up
// to the end of the last one (a line pair ends with an empty line), or 0.
inline std::size_t complete_line_pairs(const char *data, std::size_t size)
{
    while (size >= 2 && !(data[size - 1] == '\n' && data[size - 2] == '\n'))
        --size;
    return size < 2 ? 0 : size;
}

// Every rank tells whether it opened both files (0) or which it could not
// (1 or 2); every rank learns 0 where all could, or else the file that
// the job could not open: the first, where any rank could not open it,
// as one process tries the first before the second.
inline int file_not_opened(int opened)
{
    int mine = opened == 1 ? 2 : opened == 2 ? 1 : 0, worst = 0;
    MPI_Allreduce(&mine, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    return worst == 2 ? 1 : worst == 1 ? 2 : 0;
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

// Every rank takes part in the broadcast of the run's setup from rank 0,
// and waits for it without keeping a processor.
inline void broadcast_setup(setup &s)
{
    MPI_Request request;
    MPI_Ibcast(&s, setup_words, MPI_INT64_T, 0, MPI_COMM_WORLD, &request);
    wait_quietly(request);
}

// Every rank waits here for the others, without keeping a processor.
inline void wait_for_every_rank()
{
    MPI_Request request;
    MPI_Ibarrier(MPI_COMM_WORLD, &request);
    wait_quietly(request);
}

// Rank 0's comparison, in the place of compare_inputs (writer.cpp).
comparison_result share_comparison(const engine_input &first, const engine_input &second,
                                   std::int64_t length, const engine_sizes &sizes);
// Whether share_comparison has broadcast the set-up: where the program
// ends before comparing, main sends the others an empty one.
extern bool setup_sent;

// The status line across ranks (status_line.cpp).  A comparing rank tells
// rank 0 its count as its engine goes: the stretches it has finished
// count whole.  Before it says bye, its last count is sent.
void count_for_rank_0();
void count_finished(std::int64_t positions);
void send_last_count();
// Rank 0 shows the sum of the counts the ranks told and its own, and
// takes in a count that waits from rank `from`.
void count_all_ranks();
void receive_count(int from);
void own_count_finished(std::int64_t positions);
// Where rank 0's standard error is not a terminal (mpirun forwards it
// through a pipe) but mpirun's is: names are shown safely in rank 0's
// messages, as vortanex shows them on its own; and, `take_it`, rank 0
// writes its messages and draws its status line on that terminal itself.
void look_at_launchers_terminal(bool take_it);

// A rank other than 0: it compares the stretches it takes (comparer.cpp).
void compare_stretches(const setup &s, int sharing);

} // namespace mpi_job
