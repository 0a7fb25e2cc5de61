// SPDX-License-Identifier: MIT
// The coordinator: the main thread while the workers work.  It waits for
// them with the signals let in, acts on the signals, draws the status line
// and makes the timed flush; it cancels the run once the ending is known.
// The worker that coordinates, where there is only one, does the same
// between its blocks.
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
// redraws the status line and writes report bytes that have waited about
// a second.  False when a signal asks the run to end.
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
        e.interrupted.store(true);
        return false;
    }
    if (process.signals.stop != 0) {
        stop_for_signal();
        now = monotonic_ns();
    }
    if (now < c.next_look)
        return true;
    c.next_look = now + coordinator_period_ns;
    progress_tick(e.compared.load(std::memory_order_relaxed), now);

    lock_hold out(e.output, lock_hold::try_take);
    if (!out.owns_lock())
        return true; // somebody is writing: nothing waits
    look_for_waiting_bytes(e, c, now);
    release_output(e, out, e.crew[0].coordinates ? 0 : coordinator_id);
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
// False when a signal asks the run to end.
bool coordinate(engine &e)
{
    coordinator_state c;
    bool cancelled = false;
    while (e.working.load() != 0) {
        if (!cancelled && e.finished.load(std::memory_order_acquire)) {
            cancel(e);
            cancelled = true;
        }
        pollfd watched{e.wake_fd, POLLIN, 0};
        if (wait_for(&watched, 1, coordinator_period_ns) == wait_result::ready) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t ignored = read(e.wake_fd, &count, sizeof count);
        }
        if (!coordinator_tick(e, c))
            return false;
    }
    return true;
}

// Takes the output lock, letting a second signal end the program while a
// worker's write waits on a reader that does not read.
void lock_output_for_the_end(engine &e)
{
    while (!e.output.try_lock())
        pause_with_signals_let_in(10'000'000);
}

} // namespace engine_parts
