// SPDX-License-Identifier: MIT
// The signals a long comparison may meet.  SIGINT, SIGTERM, SIGHUP and
// SIGXCPU end it early, and SIGTSTP stops it for a while; their handlers
// only record them, and the comparison acts on them between blocks, where
// the report holds only complete line pairs.  A read that a signal
// interrupts is not restarted, so that a comparison waiting on a slow input
// acts on it at once.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <pthread.h>

#include "process.h"

// The signals that end a comparison early.
inline constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};

// Installs the handlers, except for signals that were ignored when the
// program started: those stay ignored.  SIGTSTP is caught only where
// `status_line` says a status line may be drawn, which must be erased
// before the stop; otherwise it stops the program as it always does.
//
// From then on the main thread holds the signals off, and lets them in only
// while it waits (for input, for the threads, for a write to go through),
// so that a signal is never missed between a look at the flags and a wait.
// Every other thread holds them off for good.
void signals_setup(bool status_line);

// Whether this is the main thread, which acts on the signals.
bool on_main_thread();
// Marks the calling thread as one that leaves the signals to the main thread.
void become_worker_thread();

// The signals above, for threads that leave them to the main thread.
sigset_t handled_signals();

// The flags live in process.signals (process.h).
inline bool signal_pending() { return process.signals.ending != 0 || process.signals.stop != 0; }

// Ends the program by ending_signal itself, with its default action, so
// that whoever started it sees how it ended.
[[noreturn]] void die_of_ending_signal();

// After a stop that SIGTSTP's handler took, the status line erased before
// it and the time stopped counted: the status line may be drawn again.
void after_stop();
// How long the program has been stopped in all, in nanoseconds, and how
// many stops it took.
std::int64_t stopped_ns();
int stops_taken();

enum class wait_result { ready, timed_out, signalled };

// Waits until one of `watched` is ready, for at most `timeout_ns` (none
// when negative), or, on the main thread, until one of the signals above
// comes.  One that came before the wait is seen too: the flags are looked
// at while the signals are held off, and the wait itself lets them in.
struct pollfd;
wait_result wait_for(pollfd *watched, int count, std::int64_t timeout_ns);

// Sleeps for `ns` nanoseconds with the signals let in, whatever came
// before: a signal whose handler is no longer ours ends the program there.
void pause_with_signals_let_in(std::int64_t ns);

// Runs `action`, on the main thread with the signals let in, so that a
// system call that waits can be interrupted by them; errno is kept.
sigset_t &signals_open_mask();
template <class Action> auto with_signals_let_in(Action action)
{
    if (!on_main_thread())
        return action();
    sigset_t held;
    pthread_sigmask(SIG_SETMASK, &signals_open_mask(), &held);
    const auto result = action();
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &held, nullptr);
    errno = error;
    return result;
}

// Runs `action` with the signals above held off, so that it cannot be
// interrupted by them.  Once they are set up, every thread holds them off
// already.
template <class Action> auto without_signals(Action action)
{
    if (process.signals.set_up)
        return action();
    const sigset_t handled = handled_signals();
    sigset_t open;
    pthread_sigmask(SIG_BLOCK, &handled, &open);
    const auto result = action();
    pthread_sigmask(SIG_SETMASK, &open, nullptr);
    return result;
}
