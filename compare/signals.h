// SPDX-License-Identifier: MIT
// The signals a long comparison may meet.  SIGINT, SIGTERM, SIGHUP and
// SIGXCPU end it early, and SIGTSTP stops it for a while; their handlers
// only record them, and the comparison acts on them between blocks, where
// the report holds only complete line pairs.  A read that a signal
// interrupts is not restarted, so that a comparison waiting on a slow input
// acts on it at once.
#pragma once

#include <csignal>
#include <cstdint>

// Installs the handlers, except for signals that were ignored when the
// program started: those stay ignored.  SIGTSTP is caught only where
// `status_line` says a status line may be drawn, which must be erased
// before the stop; otherwise it stops the program as it always does.
void signals_setup(bool status_line);

// The signals above, for threads that leave them to the main thread.
sigset_t handled_signals();

// The signal that asked the comparison to end, or 0.  Once one has come, a
// second of those signals ends the program at once.
extern volatile std::sig_atomic_t ending_signal;
// Set when SIGTSTP came and the stop has not been taken yet.
extern volatile std::sig_atomic_t stop_requested;

inline bool signal_pending() { return ending_signal != 0 || stop_requested != 0; }

// Ends the program by ending_signal itself, with its default action, so
// that whoever started it sees how it ended.
[[noreturn]] void die_of_ending_signal();

// Stops the program as SIGTSTP's default action would, until it is
// continued.  The status line must have been erased.
void take_stop();
// How long the program has been stopped in all, in nanoseconds, and how
// many stops it took.
std::int64_t stopped_ns();
int stops_taken();

enum class wait_result { ready, timed_out, signalled };

// Waits until there is something to read from `fd`, for at most
// `timeout_ns` (none when negative), or until one of the signals above
// comes.  One that came before the wait is seen too: there is no moment in
// which it could slip between the look and the wait.
wait_result wait_for_input(int fd, std::int64_t timeout_ns);

// Runs `action` with the signals above held off, so that it cannot be
// interrupted by them.
template <class Action> auto without_signals(Action action)
{
    const sigset_t handled = handled_signals();
    sigset_t open;
    sigprocmask(SIG_BLOCK, &handled, &open);
    const auto result = action();
    sigprocmask(SIG_SETMASK, &open, nullptr);
    return result;
}
