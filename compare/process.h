// SPDX-License-Identifier: MIT
// The process's whole state, declared in one place and defined in
// entry.cpp: what the two inputs are, what standard output and standard
// error are and what became of the writes to them, the signals that came,
// and the status line's pace.  Each fact is held once, in the field below
// that names it, and is written by the one room named beside it; every
// reader reads that field.  A comparison's own state lives in the engine's
// mapping (engine_state.h), as long as the comparison.
//
// Left out, each for a reason of its own:
// - the buffers of standard output and standard error, and their sinks
//   (output.cpp): out_format, inline in output.h, names standard_output,
//   and output.h is included here; the sinks are constant-initialised with
//   pointers to their buffers and to functions of output.cpp alone;
// - whether the calling thread is a worker (signals.cpp): a fact of each
//   thread, thread_local, which no member can be;
// - the kernel set (kernels.h): chosen once, on first use, by a
//   function-local constant, so that a call costs the test of one flag.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include <vortanex/args.h>

#include "input.h"
#include "locks.h"
#include "output.h"

// SIGINT, SIGTERM, SIGHUP and SIGXCPU (signals.cpp).
constexpr std::size_t ending_signal_count = 4;

// The writes and what became of them: output.cpp's.
struct output_state {
    // A write to standard output failed: nothing more goes to it, and its
    // close reports the loss.  Written by out_write_parts, read there and
    // by out_close: all on the main thread, the engine's one writer.
    bool output_broken = false;
    // The same for standard error.  Messages are written by the main thread
    // alone: written by error_room, read by err_formatted and err_close.
    bool error_broken = false;
    // The run is ending for a signal: the main thread's writes no longer
    // give way to it.  Written by out_write_the_end, read by write_parts,
    // both on the main thread alone.
    bool writing_the_end = false;
    // The status line and the writes to its terminal take turns: a line is
    // never drawn between the erase before a write and the write.  Held
    // only for a write to that terminal, by any thread.
    mutex terminal_lock;
};

// Signals: signals.cpp's, written by the signal handlers and by
// signals_setup, read between blocks and after waits.  A handler writes
// only volatile sig_atomic_t and lock-free atomics, which are whole on
// every processor: a plain 64-bit variable is stored in two halves on a
// 32-bit one, and another thread could read a value torn in two.
struct signal_state {
    // The signal that asked the run to end, or 0.  Once one has come, a
    // second of those signals ends the program at once.  Written by the
    // ending signals' handler; read by the main thread.
    volatile std::sig_atomic_t ending = 0;
    // Set by SIGTSTP's handler when it stopped the program and it has taken
    // up again; cleared by the main thread once it has acted on it.
    volatile std::sig_atomic_t stop = 0;
    // A status line is on the screen: set by whichever thread draws it,
    // exchanged for 0 by the one that erases it, SIGTSTP's handler
    // included.  Sequentially consistent.
    std::atomic<int> status_shown{0};
    // Which ending signals have our handler: one that was ignored is left
    // out, and stays ignored.  Written by signals_setup on the main thread,
    // with the signals held off and no other thread started; read by the
    // ending signals' handler.
    volatile std::sig_atomic_t caught[ending_signal_count] = {};
    // How long the program has been stopped in all, in nanoseconds, and how
    // many stops it took.  Written by SIGTSTP's handler alone; read by the
    // thread that draws the status line.  Sequentially consistent.
    std::atomic<std::int64_t> stopped_ns{0};
    std::atomic<int> stops{0};
    // The signal mask the program started with, by which the main thread's
    // waits let the signals in, and whether the handlers are in place.
    // Written once by signals_setup, before any other thread starts; read
    // by every thread after.
    sigset_t open_mask{};
    bool set_up = false;
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

// The status line's pace: progress.cpp's.  Written by progress_start on
// the main thread before the comparison, and by progress_update on the
// thread that coordinates it, the main thread; read there alone.  Whether a
// status line is drawn at all is out.status_line.
struct progress_state {
    // Positions the comparison is expected to cover, or -1.
    std::int64_t total = -1;
    // Where several processes share one comparison, each counts only the
    // positions it compares: `whole`, where set, turns this process's count
    // into the one the line shows, and may pass it on to the process that
    // draws the line.  Set before the comparison by the program that shares
    // it; called on the main thread.
    std::int64_t (*whole)(std::int64_t own) = nullptr;
    std::int64_t started_ns = 0;
    std::int64_t drawn_ns = 0;
    // The stops the line has been drawn after.
    int stops_seen = 0;
};

struct process_state {
    // The inputs: entry.cpp's, written on the main thread as the arguments
    // are parsed and the files opened, before any other thread starts.
    // The parser's state: how many names it met, the last switch.
    vortanex::arg_state arguments{};
    // The names point into the argument vector, which lives as long as the
    // process: a name of any length is opened and shown whole.
    const char *file_name_1 = nullptr;
    const char *file_name_2 = nullptr;
    input_file file_1;
    input_file file_2;

    // What standard output and standard error are: written once by
    // output_setup, on the main thread before any other thread starts;
    // read by all.
    output_facts out;
    output_state writes;
    signal_state signals;
    progress_state progress;
};

extern process_state process;
