// SPDX-License-Identifier: MIT
#include "signals.h"

#include <cerrno>
#include <iterator>
#include <poll.h>
#include <unistd.h>

#include "clock.h"

volatile std::sig_atomic_t ending_signal;
volatile std::sig_atomic_t stop_requested;

namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};

// The ending signals whose handlers are installed: a signal that was
// ignored is left out, and stays ignored.
volatile std::sig_atomic_t caught[std::size(ending_signals)];

std::int64_t stopped_in_all;
int stops;

void set_default(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

extern "C" void on_ending_signal(int signal)
{
    if (ending_signal == 0)
        ending_signal = signal;
    // The ending may wait on a reader that does not read: the next signal
    // must not.
    for (std::size_t i = 0; i < std::size(ending_signals); ++i)
        if (caught[i])
            set_default(ending_signals[i]);
}

extern "C" void on_stop_signal(int) { stop_requested = 1; }

// Installs `handler` for `signal` unless the signal was ignored; returns
// whether it did.  No SA_RESTART: a read that the signal interrupts comes
// back to the loop.
bool install(int signal, void (*handler)(int))
{
    // Looked at first, so that not even for a moment is an ignored signal
    // caught.
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
        return false;
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handled_signals();
    return sigaction(signal, &action, nullptr) == 0;
}

void unblock(int signal)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace

sigset_t handled_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int each : ending_signals)
        sigaddset(&set, each);
    sigaddset(&set, SIGTSTP);
    return set;
}

void signals_setup(bool status_line)
{
    for (std::size_t i = 0; i < std::size(ending_signals); ++i)
        caught[i] = install(ending_signals[i], on_ending_signal);
    if (status_line)
        install(SIGTSTP, on_stop_signal);
}

void die_of_ending_signal()
{
    const int signal = ending_signal;
    set_default(signal);
    unblock(signal);
    raise(signal);
    // Only a signal that the process blocks or ignores comes back here.
    _exit(128 + signal);
}

void take_stop()
{
    stop_requested = 0;
    const std::int64_t stopped = monotonic_ns();
    set_default(SIGTSTP);
    unblock(SIGTSTP);
    raise(SIGTSTP);
    // Continued.
    install(SIGTSTP, on_stop_signal);
    stopped_in_all += monotonic_ns() - stopped;
    ++stops;
}

std::int64_t stopped_ns() { return stopped_in_all; }

int stops_taken() { return stops; }

wait_result wait_for_input(int fd, std::int64_t timeout_ns)
{
    // The signals are held off while the flags are looked at, and let in
    // only by the wait itself.
    const sigset_t handled = handled_signals();
    sigset_t open;
    sigprocmask(SIG_BLOCK, &handled, &open);
    if (signal_pending()) {
        sigprocmask(SIG_SETMASK, &open, nullptr);
        return wait_result::signalled;
    }
    pollfd watch{fd, POLLIN, 0};
    const timespec limit{static_cast<time_t>(timeout_ns / 1'000'000'000),
                         static_cast<long>(timeout_ns % 1'000'000'000)};
    const int ready = ppoll(&watch, 1, timeout_ns < 0 ? nullptr : &limit, &open);
    const int error = errno;
    sigprocmask(SIG_SETMASK, &open, nullptr);
    if (ready < 0)
        // A signal; any other error is for the read that follows to tell.
        return error == EINTR ? wait_result::signalled : wait_result::ready;
    return ready == 0 ? wait_result::timed_out : wait_result::ready;
}
