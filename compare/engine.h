// SPDX-License-Identifier: MIT
// The comparison engine: workers compare stretches of both inputs (jobs)
// into pages of line pairs, and the pages go out to standard output in the
// order of the offsets.  One thread is this same engine with a single
// worker.  ENGINE.md beside this file draws it and names its words.
#pragma once

#include <cstddef>
#include <cstdint>

class input_file;

// How the comparison ended.
enum class ending {
    same_length,  // both files ended at the same position
    eof_1,        // the first file ended, the second still had a byte
    eof_2,        // the second file ended, the first still had a byte
    read_error_1, // reading the first file failed
    read_error_2, // reading the second file failed
    write_error,  // the report could not be written
    no_memory,    // not even the smallest buffers could be had: nothing was compared
    interrupted,  // a signal asked the comparison to end
    // The first or the second file could not be opened, here or (where a
    // program shares the comparison among processes) by one of them:
    // nothing was compared.
    open_failed_1,
    open_failed_2,
    // A stretch compared alone (compare_range) reached the next stretch's
    // begin: the comparison goes on there.
    stretch_end,
};

// One input as the engine reads it.
struct engine_input {
    int fd = -1;
    // Reads may wait on a writer (a pipe, a FIFO, a socket, a terminal, a
    // device): such a wait is watched, so that the run can end meanwhile.
    bool may_wait = false;
    // The open file, where what its extents tell may spare reads; or null.
    const input_file *file = nullptr;
};

// The sizes the engine works in.  The run's plan chooses them from what the
// inputs are; a test may choose others, down to a page of a few bytes.
struct engine_sizes {
    // Threads that compare; 1 reads both inputs front to back with read(2),
    // more read their jobs at their offsets with pread(2).
    int workers = 1;
    // Positions a job covers before the job after it begins.
    std::int64_t chunk = 4 * 1024 * 1024;
    // Bytes of each input read at once.
    std::size_t block = 128 * 1024;
    // Bytes of standard output written at once, and of a page.
    std::size_t page = 256 * 1024;
    // Pages a worker may fill before the writer has taken its first.
    int pages_per_worker = 4;
    // Ranges that the files' holes and shared blocks tell equal are not
    // read, nor the hole side where one file is a hole; false reads all.
    bool skip_known = true;
    // How often the coordinator draws the status line and looks for bytes
    // that have waited, when nothing wakes it before; negative: once, at
    // the start.  The signals and the workers' wakes need no look: a test
    // that turns it off finds a wake that would be lost as a run that
    // never ends.
    std::int64_t look_period_ns = 100'000'000;
};

// The most pages a worker may have; the plan asks for fewer.
constexpr int most_pages_per_worker = 8;

struct comparison_result {
    ending how = ending::same_length;
    // Positions at which both files gave a byte: where the comparison ended.
    std::int64_t byte_count = 0;
    bool difference_seen = false;
    // Every byte of the report was written.
    bool written = true;
};

// Compares the two inputs from their first byte to where one of them ends,
// writing the report after what standard_output already holds.  `length`
// is the shorter input's size where both are regular files, else -1; past
// it the last job goes on to the end.  Returns how it ended; on
// ending::interrupted every complete line pair made before the signal has
// been written, and the caller ends the process by the signal.
comparison_result compare_inputs(const engine_input &first, const engine_input &second,
                                 std::int64_t length, const engine_sizes &sizes);

// A stretch of both inputs, for a program that hands stretches to several
// processes and puts their reports one after the other: [start, end) in
// positions, `start` a multiple of sizes.chunk; `end` -1 for the last one,
// which goes on to where the inputs end.
struct engine_stretch {
    std::int64_t start = 0;
    std::int64_t end = -1;
};

// Compares one stretch with the rule that joins jobs in one run: its
// report begins at the first equal pair at or after `start` (at 0 for the
// first stretch) and goes on up to the next stretch's begin, the first
// equal pair at or after `end`, so that the reports of all stretches, one
// after the other, are the report of one run, and no run of differences
// is cut between two of them.  Ends as ending::stretch_end there, with
// byte_count where it stopped, or as the whole comparison ends in it.
// Standard output gets the stretch's report alone.
comparison_result compare_range(const engine_input &first, const engine_input &second,
                                std::int64_t length, const engine_sizes &sizes,
                                const engine_stretch &stretch);
