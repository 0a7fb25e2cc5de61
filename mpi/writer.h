// SPDX-License-Identifier: MIT
// Rank 0's part of a shared run: the work counter that hands out stretches
// and takes their endings in order (hand_out.cpp), and the loop that
// receives the front stretch's report and writes it (writer.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine.h"
#include "job.h"

namespace mpi_job {

struct writer {
    setup plan;
    engine_sizes sizes;
    const engine_input *first = nullptr, *second = nullptr;
    std::int64_t count = 0; // stretches
    // A ring of the stretches handed out and not yet written past.
    struct slot {
        int owner = 0;
        bool go_sent = false, ended = false;
        stretch_result result;
    };
    slot *ring = nullptr;
    std::int64_t window = 0;
    std::int64_t next = 0, front = 0;
    bool over = false; // the ending is known: nothing more is handed out
    // The stretch rank 0 took for itself, or -1: it compares it once it is
    // the front, with sizes of its own (a comparing rank's threads), a
    // piece at a time, so that the ranks that ask for work meanwhile are
    // answered between the pieces.
    std::int64_t own = -1;
    engine_sizes own_sizes;
    std::int64_t piece = 0;
    std::int64_t own_at = 0; // where its next piece starts
    bool own_seen = false, own_written = true;
    comparison_result result;
    bool write_failed = false;
    int *waiting = nullptr; // ranks that asked while the window was full
    int waiting_count = 0;
    int gone = 0; // ranks that said bye
    char *buffer = nullptr;
    std::size_t held = 0;
    std::int64_t held_since = 0;
    // The report goes into a regular file, written in place by the ranks
    // of the front stretches (plan.in_place): the file's end once every
    // stretch before the front is written, and what rank 0 wrote of its own
    // stretch, the front one, since.
    std::int64_t file_end = 0;
    std::int64_t own_bytes = 0;
    // The report bytes the other ranks made of the stretches written, to
    // tell a dense report: rank 0 then takes no more stretches of its own.
    std::int64_t report_seen = 0;

    slot &at(std::int64_t index) { return ring[index % window]; }

    // The work counter (hand_out.cpp).
    // Tells the owner of stretch `index` to send its report, or to drop it.
    void send_go(std::int64_t index, bool drop);
    // Every stretch handed out from `from` on is dropped.
    void drop_after(std::int64_t from);
    // Answers a rank's request for a stretch, or keeps it waiting while
    // the window is full.
    void answer(int rank);
    // Rank 0 takes the next stretch for itself, where it has none, the
    // window has room and the report so far is no larger than the bytes
    // it covers: a stretch that rank 0 compares is the front one, and no
    // other rank's report is written meanwhile, whereas a dense report
    // that the others make ahead of their go goes out at the write rate.
    void claim();
    // A stretch's report is whole: the front moves past the stretches that
    // ended, and the first ending that is not a stretch's is the run's.
    void on_end(const stretch_result &r);

    // The writing (writer.cpp).
    // Writes the complete line pairs held, or only when a whole write is
    // due; what follows the last pair's end waits for the rest of it.
    void write_held(bool all);
    // Rank 0 compares the next piece of the stretch it took, now the front
    // one: the report goes out as it is made, after everything before it.
    void compare_own();
    // Where every other rank has left before the end (none could open the
    // files, or none is left to hand out), rank 0 compares the rest itself:
    // its own stretch's pieces to come, and what follows.
    void compare_the_rest();
    // Where the job ends by a signal while the report is written in place:
    // a rank killed in the middle of a write may have left part of a line
    // pair at the file's end, which is cut off.
    void end_on_a_line_pair();
    // Receives, answers and compares its own until every other rank has
    // said bye.
    comparison_result run();
};

} // namespace mpi_job
