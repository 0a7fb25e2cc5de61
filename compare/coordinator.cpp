// SPDX-License-Identifier: MIT
// The coordinator: the main thread while the worker threads work.  It
// waits for them with the signals let in, writes the stream as they wake
// it, acts on the signals, draws the status line and makes the timed flush;
// it cancels the run once the ending is known.  The worker that
// coordinates, where there is only one, does the same between its blocks.
#include <cstdint>
#include <poll.h>
#include <unistd.h>

#include "clock.h"
#include "engine_state.h"
#include "output.h"
#include "progress.h"
#include "signals.h"

namespace engine_parts {

// With no thread started there is nobody to wake, and no descriptor.
void wake(int fd)
{
    if (fd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(fd, &one, sizeof one);
}

// Between blocks, or when the coordinator wakes: acts on the signals,
// redraws the status line and writes report bytes that have waited a
// tenth of a second.  False when a signal asks the run to end.
bool coordinator_tick(engine &e, coordinator_state &c)
{
    std::int64_t now = monotonic_ns();
    // Signals that came while they were held off are taken now, at most
    // once a millisecond: letting them in is a system call, which at every
    // block costs one worker reading the page cache a fortieth of its time.
    if (now >= c.next_signals) {
        pause_with_signals_let_in(0);
        c.next_signals = now + signals_period_ns;
    }
    if (process.signals.ending != 0) {
        e.interrupted = true;
        return false;
    }
    if (process.signals.stop != 0) {
        stop_for_signal();
        now = monotonic_ns();
    }
    if (now < c.next_look)
        return true;
    c.next_look = e.sizes.look_period_ns < 0 ? no_limit : now + e.sizes.look_period_ns;
    progress_tick(e.compared.load(std::memory_order_relaxed), now);
    look_for_waiting_bytes(e, c, now);
    return true;
}

void cancel(engine &e)
{
    e.cancelled.store(true);
    wake(e.cancel_fd);
    lock_hold hold(e.table);
    e.table_changed.notify_all();
    for (int w = 0; w < e.sizes.workers; ++w)
        e.crew[w].page_freed.notify_all();
}

// The coordinator's loop, while the workers work until the ending is known,
// and then until the workers have ended, the signals let in all the while.
// Each turn writes what the workers made and sleeps until one of them wakes
// it, a signal comes, or the status line and the timed flush are due.  The
// wake is a count, which a worker adds to after its move: one that comes
// while the coordinator writes makes the next wait return at once.  False
// when a signal asks the run to end.
bool coordinate(engine &e)
{
    coordinator_state c;
    bool cancelled = false;
    for (;;) {
        write_stream(e, write_mode::whole);
        if (!coordinator_tick(e, c))
            return false;
        if (!cancelled && e.finished.load(std::memory_order_relaxed)) {
            cancel(e);
            cancelled = true;
        }
        if (e.working.load() == 0)
            return true;
        pollfd watched{e.wake_fd, POLLIN, 0};
        if (wait_for(&watched, 1, e.sizes.look_period_ns) == wait_result::ready) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t ignored = read(e.wake_fd, &count, sizeof count);
        }
    }
}

} // namespace engine_parts
