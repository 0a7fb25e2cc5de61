// SPDX-License-Identifier: MIT
#include "signals.h"

#include <atomic>
#include <cerrno>
#include <iterator>
#include <poll.h>
#include <unistd.h>

#include "clock.h"
#include "output.h"

namespace {

static_assert(std::size(ending_signals) == ending_signal_count);

// The flags, the stops and the mask: this room writes them (process.h).
signal_state &state = process.signals;

// Whether the calling thread leaves the signals to the main thread: a fact
// of each thread, so not in process.h.
thread_local bool worker_thread;

void set_default(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

extern "C" void on_ending_signal(int signal)
{
    if (state.ending == 0)
        state.ending = signal;
    // The ending may wait on a reader that does not read: the next signal
    // must not.
    for (std::size_t i = 0; i < std::size(ending_signals); ++i)
        if (state.caught[i])
            set_default(ending_signals[i]);
}

// Installs `handler` for `signal` unless the signal was ignored; returns
// whether it did.  No SA_RESTART: a read that the signal interrupts comes
// back to the loop.
bool install(int signal, void (*handler)(int))
{
    // One call, which also tells what was there.  The signals are held off
    // meanwhile, so that one sent in the moment the handler stands where
    // the signal was ignored stays pending, and putting the ignoring back
    // discards it: an ignored signal is never caught.
    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = handler;
    action.sa_mask = handled_signals();
    if (sigaction(signal, &action, &old) != 0)
        return false;
    if (old.sa_handler == SIG_IGN) {
        sigaction(signal, &old, nullptr);
        return false;
    }
    return true;
}

void unblock(int signal)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The status line goes before the program stops, here and not at the next
// look at the flags: a shell whose child stopped too would write its
// "Stopped" first.  The stop is taken here as well, by the default action
// let in for the moment, so that nothing is drawn between the erase and the
// stop; once continued, the handler is put back.
extern "C" void on_stop_signal(int)
{
    const int error = errno;
    status_line_erase_now();
    const std::int64_t began = monotonic_ns();
    set_default(SIGTSTP);
    unblock(SIGTSTP);
    raise(SIGTSTP);
    // Continued.  The mask of before the signal comes back as the handler
    // returns.
    install(SIGTSTP, on_stop_signal);
    state.stopped_ns += monotonic_ns() - began;
    state.stops += 1;
    state.stop = 1;
    errno = error;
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
    const sigset_t handled = handled_signals();
    pthread_sigmask(SIG_BLOCK, &handled, &state.open_mask);
    state.set_up = true;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i)
        state.caught[i] = install(ending_signals[i], on_ending_signal);
    if (status_line)
        install(SIGTSTP, on_stop_signal);
}

bool on_main_thread() { return state.set_up && !worker_thread; }

void become_worker_thread()
{
    worker_thread = true;
    const sigset_t handled = handled_signals();
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
}

sigset_t &signals_open_mask() { return state.open_mask; }

void die_of_ending_signal()
{
    const int signal = state.ending;
    set_default(signal);
    unblock(signal);
    raise(signal);
    // Only a signal that the process blocks or ignores comes back here.
    _exit(128 + signal);
}

void after_stop() { state.stop = 0; }

std::int64_t stopped_ns() { return state.stopped_ns; }

int stops_taken() { return state.stops; }

wait_result wait_for(pollfd *watched, int count, std::int64_t timeout_ns)
{
    // The flags are looked at while the signals are held off, and the wait
    // lets them in: a signal that comes in between ends the wait at once.
    const bool takes_signals = on_main_thread();
    if (takes_signals && signal_pending())
        return wait_result::signalled;
    const timespec limit{static_cast<time_t>(timeout_ns / 1'000'000'000),
                         static_cast<long>(timeout_ns % 1'000'000'000)};
    const int ready = ppoll(watched, static_cast<nfds_t>(count), timeout_ns < 0 ? nullptr : &limit,
                            takes_signals ? &state.open_mask : nullptr);
    if (ready < 0)
        // A signal; any other error is for the read that follows to tell.
        return errno == EINTR && takes_signals ? wait_result::signalled : wait_result::ready;
    return ready == 0 ? wait_result::timed_out : wait_result::ready;
}

void pause_with_signals_let_in(std::int64_t ns)
{
    const timespec limit{static_cast<time_t>(ns / 1'000'000'000),
                         static_cast<long>(ns % 1'000'000'000)};
    ppoll(nullptr, 0, &limit, on_main_thread() ? &state.open_mask : nullptr);
}
