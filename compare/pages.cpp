// SPDX-License-Identifier: MIT
// A worker's pages: taking a free one, sealing a full one, and handing
// what it made to the writer.  The one worker on the main thread is the
// writer too, and writes the full page at the front of the stream in
// place.
#include <cstring>

#include "engine_state.h"
#include "process.h"

namespace engine_parts {

namespace {

// The room a page has: a whole write's worth and a reservation, so that a
// full page holds a whole write.
std::size_t page_capacity(const engine &e) { return e.sizes.page + output_reserve_limit; }

// Takes a free page of this worker's; waits while the writer has them all.
int take_page(worker &w)
{
    engine &e = w.owner;
    lock_hold hold(e.table);
    for (;;) {
        if (stopping(e))
            return -1;
        if (const int found = free_page(e, w); found >= 0) {
            page_of(e, found).in_use = true;
            w.waits_for_page = false;
            return found;
        }
        if (!being_written(e, w.job_index))
            e.output_bound = true;
        // Marked as waiting, its sealed pages are copied out by the writer
        // where they are next and hold less than a whole write.
        w.waits_for_page = true;
        if (w.coordinates) {
            // The only worker, which writes what it can: a page is kept
            // from it only where a signal that asks the run to end made the
            // write give way.
            hold.unlock();
            write_stream(e, write_mode::whole);
            hold.lock();
            w.waits_for_page = false;
            if (process.signals.ending != 0) {
                e.interrupted = true;
                e.cancelled.store(true);
                return -1;
            }
            continue;
        }
        // The writer frees a page, or cancel() stops the run: both notify
        // under the table lock.
        ++e.awaiting_writer;
        hold.unlock();
        wake(e.wake_fd);
        hold.lock();
        w.page_freed.wait(hold, [&] { return stopping(e) || free_page(e, w) >= 0; });
        --e.awaiting_writer;
        w.waits_for_page = false;
    }
}

// Once the run is over, the worker's scratch page takes what it makes, a
// reservation at a time, for nobody.
char *scratch_room(worker &w)
{
    engine &e = w.owner;
    w.discarding_pages = true;
    w.page_index = -1;
    w.out.data = w.out.next = page_of(e, (w.id + 1) * pages_each(e) - 1).data;
    w.out.end = w.out.data + output_reserve_limit;
    return w.out.next;
}

// Where the full page being filled is the front of the stream, the one
// worker, which writes its own pages, writes the whole writes it holds at
// once and moves what is left, less than a reservation, to the page's
// start, to go on filling the same page, as one thread fills its one
// buffer.  False where the page is to be sealed instead: it is not at the
// front, or the run is over.
bool write_in_place(worker &w)
{
    engine &e = w.owner;
    page &p = page_of(e, w.page_index);
    const auto used = static_cast<std::size_t>(w.out.next - w.out.data);
    {
        lock_hold hold(e.table);
        if (!being_written(e, w.job_index) || slot(e, w.job_index).page_count != 1 || stopping(e))
            return false;
    }
    p.published.store(used, std::memory_order_release);
    write_stream(e, write_mode::whole);
    lock_hold hold(e.table);
    const std::size_t rest = used - p.sent;
    if (p.sent == 0 || rest > e.sizes.page)
        return false;
    std::memmove(p.data, p.data + p.sent, rest);
    p.published.store(rest, std::memory_order_release);
    p.sent = 0;
    w.out.next = p.data + rest;
    return true;
}

} // namespace

// Seals the page being filled, which ends with a complete line pair, so
// that the writer may write it all; and, unless it was the job's `last`,
// goes on in a new one.  The one worker writes a full page at the front of
// the stream in place instead.
char *next_page(worker &w, bool last)
{
    engine &e = w.owner;
    if (w.discarding_pages)
        return scratch_room(w);
    if (!last && w.page_index >= 0) {
        ++w.pages_filled;
        if (w.coordinates && write_in_place(w))
            return w.out.next;
    }
    if (w.page_index >= 0) {
        const auto used = static_cast<std::size_t>(w.out.next - w.out.data);
        bool first = false;
        {
            lock_hold hold(e.table);
            first = being_written(e, w.job_index);
            job &j = slot(e, w.job_index);
            page &old = page_of(e, w.page_index);
            if (used == 0) {
                // Nothing in it: it is no part of the job after all.  It is
                // the job's last page, and nothing of it was published.
                --j.page_count;
                old.in_use = false;
            } else {
                old.published.store(used, std::memory_order_release);
                old.sealed.store(true, std::memory_order_release);
            }
        }
        w.page_index = -1;
        w.out.data = w.out.next = w.out.end = nullptr;
        // A page of the job being written may complete a whole write; the
        // pages of a later job wait for the jobs before it, whose moves
        // wake the writer.  A job's last page waits for its end, which
        // follows.
        if (used != 0 && first && !last)
            hand_over(w, write_mode::whole);
    }
    if (last)
        return nullptr;

    const int fresh = take_page(w);
    if (fresh < 0)
        return scratch_room(w);
    page &p = page_of(e, fresh);
    {
        lock_hold hold(e.table);
        job &j = slot(e, w.job_index);
        p.sent = 0;
        p.published.store(0, std::memory_order_relaxed);
        p.sealed.store(false, std::memory_order_relaxed);
        j.pages[(j.first_page + j.page_count++) % most_pages_per_worker] = fresh;
    }
    w.page_index = fresh;
    w.out.data = w.out.next = p.data;
    w.out.end = p.data + page_capacity(e);
    return w.out.next;
}

char *make_page_room(sink &s) { return next_page(*static_cast<worker *>(s.owner), false); }

// Makes what the page holds available to the writer: complete line pairs
// only, since it is called between them.
void publish(worker &w)
{
    if (w.page_index >= 0)
        page_of(w.owner, w.page_index)
            .published.store(static_cast<std::size_t>(w.out.next - w.out.data),
                             std::memory_order_release);
}

// Where standard output is a terminal, each line goes out once complete.
void page_line_end(sink &s)
{
    auto &w = *static_cast<worker *>(s.owner);
    publish(w);
    hand_over(w, write_mode::due);
}

// Gives the writer what was made: the one worker writes it itself, as
// `mode` asks; a worker thread wakes the coordinator, which writes.
void hand_over(worker &w, write_mode mode)
{
    if (w.coordinates)
        write_stream(w.owner, mode);
    else
        wake(w.owner.wake_fd);
}

} // namespace engine_parts
