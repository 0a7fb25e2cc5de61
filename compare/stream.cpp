// SPDX-License-Identifier: MIT
// The stream: what standard output gets, the front and then the pages in
// job order, in writes of exactly sizes.page bytes; the timed flush; the
// one ending a failed write makes.  Its one writer is the main thread: the
// coordinator while worker threads make the pages, or the one worker.  It
// reads the pages as their workers publish them, and frees and retires
// them under the table lock.
#include <algorithm>
#include <cstring>
#include <limits>
#include <sys/uio.h>

#include "engine_state.h"
#include "output.h"
#include "process.h"

namespace engine_parts {

namespace {

// The comparison's ending is known.  A whole write that fails ends the
// comparison where it came, before any ending the workers found after it,
// as in one thread, which writes a buffer as soon as it is full.
void finish(engine &e, ending how, std::int64_t end, bool before_any = false)
{
    if (e.finished.load(std::memory_order_relaxed) && !before_any)
        return;
    e.result_how = how;
    e.result_end = end;
    e.finished.store(true, std::memory_order_relaxed);
}

// The most byte ranges one write gathers.
constexpr int most_parts = 64;

struct gathered {
    iovec parts[most_parts];
    page *from[most_parts]; // null for the writer's own buffer
    int count = 0;
    std::size_t size = 0;
};

// The job ends where nothing after it may be written: it is not done, or
// the comparison ends in it.  Under the table lock.
bool stream_goes_on_after(const job &j)
{
    return (j.state == job_state::done && !j.how) || j.state == job_state::passed_over;
}

// The bytes that may be written now, in stream order, as many as `want`.
// Under the table lock.
void gather(engine &e, gathered &g, std::size_t want)
{
    if (e.held != 0) {
        g.parts[g.count] = {e.buffer, e.held};
        g.from[g.count++] = nullptr;
        g.size += e.held;
    }
    for (std::int64_t j = e.retired; j < e.taken; ++j) {
        job &each = slot(e, j);
        for (int k = 0; k < each.page_count; ++k) {
            page &p = page_of(e, each.pages[(each.first_page + k) % most_pages_per_worker]);
            const bool sealed = p.sealed.load(std::memory_order_acquire);
            const std::size_t ready = p.published.load(std::memory_order_acquire) - p.sent;
            if (ready != 0) {
                if (g.count == most_parts || g.size >= want)
                    return;
                g.parts[g.count] = {p.data + p.sent, ready};
                g.from[g.count++] = &p;
                g.size += ready;
            }
            if (!sealed)
                return;
        }
        if (!stream_goes_on_after(each))
            return;
    }
}

// Frees the pages written, and retires the jobs written whole; finds the
// ending once the job it is in is written.  Under the table lock.
void settle(engine &e)
{
    while (e.retired < e.taken) {
        job &head = slot(e, e.retired);
        while (head.page_count != 0) {
            const int index = head.pages[head.first_page];
            page &p = page_of(e, index);
            if (!p.sealed.load(std::memory_order_acquire) ||
                p.sent != p.published.load(std::memory_order_acquire))
                break;
            p.in_use = false;
            head.first_page = (head.first_page + 1) % most_pages_per_worker;
            --head.page_count;
            e.crew[index / pages_each(e)].page_freed.notify_one();
        }
        // The job where the comparison ends is done: what is left of it
        // goes out with the last writes.
        if (head.state == job_state::done && head.how) {
            finish(e, *head.how, head.end);
            return;
        }
        if (head.page_count != 0 || !stream_goes_on_after(head))
            return;
        ++e.retired;
        e.table_changed.notify_all();
    }
}

// Whether the worker whose page `index` is waits for a page and has none
// free: a page the writer has freed is its at once, and then what the
// worker's pages hold waits where it is for the next whole write.  Under
// the table lock.
bool starved(const engine &e, int index)
{
    const worker &w = e.crew[index / pages_each(e)];
    return w.waits_for_page && free_page(e, w) < 0;
}

// Copies what sealed pages at the front of the stream hold into the
// writer's own buffer, while less than a whole write waits: the pages of
// jobs that are done, whose makers have moved on, and those of a worker
// that waits for a page and has none free, where they are next, so that
// its pages come free although what they hold is less than a whole write.
// Under the table lock, after settle() has freed the pages written.
void compact(engine &e)
{
    for (std::int64_t j = e.retired; j < e.taken; ++j) {
        job &each = slot(e, j);
        const bool done = each.state == job_state::done;
        for (int k = 0; k < each.page_count; ++k) {
            const int index = each.pages[(each.first_page + k) % most_pages_per_worker];
            page &p = page_of(e, index);
            if (!p.sealed.load(std::memory_order_acquire) || (!done && !starved(e, index)))
                return;
            const std::size_t ready = p.published.load(std::memory_order_acquire) - p.sent;
            if (e.held + ready > e.sizes.page)
                return;
            std::memcpy(e.buffer + e.held, p.data + p.sent, ready);
            e.held += ready;
            p.sent += ready;
        }
        if (!stream_goes_on_after(each))
            return;
    }
}

// Takes `written` bytes of what was gathered as written.  Under the table
// lock.
void consume(engine &e, const gathered &g, std::size_t written)
{
    for (int k = 0; k < g.count && written > 0; ++k) {
        const std::size_t here = std::min(written, g.parts[k].iov_len);
        written -= here;
        if (g.from[k] == nullptr) {
            std::memmove(e.buffer, e.buffer + here, e.held - here);
            e.held -= here;
        } else {
            g.from[k]->sent += here;
        }
    }
}

} // namespace

// Whether the writer's next pass, once the job being written has moved
// on, has work at once: a whole write in the jobs it reaches, the
// comparison's ending, or a worker that waits on it.  Where it has none,
// its next wake comes soon enough: a page sealed, a worker that comes to
// wait, or the timed flush.  Under the table lock.
bool writer_has_work(const engine &e)
{
    if (e.awaiting_writer != 0)
        return true;
    std::size_t bytes = e.held;
    for (std::int64_t j = e.retired; j < e.taken; ++j) {
        const job &each = e.jobs[j % e.job_slots];
        if (each.how)
            return true;
        for (int k = 0; k < each.page_count; ++k) {
            const page &p = e.pages[each.pages[(each.first_page + k) % most_pages_per_worker]];
            bytes += p.published.load(std::memory_order_acquire) - p.sent;
        }
        if (bytes >= e.sizes.page)
            return true;
        if (!stream_goes_on_after(each))
            return false;
    }
    return false;
}

// Writes what `mode` asks for.  The main thread's: the one writer.
void write_stream(engine &e, write_mode mode)
{
    if (process.out.terminal)
        mode = write_mode::due;
    const bool whole_writes = mode == write_mode::whole;
    for (;;) {
        gathered g;
        lock_hold hold(e.table);
        gather(e, g, whole_writes ? e.sizes.page : std::numeric_limits<std::size_t>::max());
        std::size_t size;
        if (g.size >= e.sizes.page && whole_writes)
            size = e.sizes.page;
        else if (!whole_writes && g.size != 0)
            size = g.size;
        else {
            settle(e);
            compact(e);
            settle(e);
            return;
        }
        hold.unlock();

        // Cut the parts to the write's size.
        std::size_t left = size;
        int count = 0;
        iovec parts[most_parts];
        for (; count < g.count && left > 0; ++count) {
            parts[count] = g.parts[count];
            parts[count].iov_len = std::min(parts[count].iov_len, left);
            left -= parts[count].iov_len;
        }
        bool failed = false;
        // Once a write has failed, what follows is dropped.
        const std::size_t written =
            e.write_failed ? size : out_write_parts(parts, count, size, failed);
        if (failed) {
            e.write_failed = true;
            if (whole_writes)
                finish(e, ending::write_error, 0, true);
            else if (mode != write_mode::last)
                finish(e, ending::write_error, 0);
        }
        ++e.writes;

        hold.lock();
        consume(e, g, failed ? size : written);
        settle(e);
        // A signal asked the run to end while the write waited.
        if (!failed && written < size)
            return;
    }
}

// Writes report bytes that have waited longest_wait_ns.  The writer's.
void look_for_waiting_bytes(engine &e, coordinator_state &c, std::int64_t now)
{
    bool waiting;
    {
        lock_hold hold(e.table);
        gathered g;
        gather(e, g, 1);
        waiting = g.size != 0;
    }
    if (!waiting || e.writes != c.writes_seen) {
        c.waiting_since = waiting ? now : 0;
        c.writes_seen = e.writes;
    }
    if (waiting && now - c.waiting_since + c.read_ns >= longest_wait_ns) {
        write_stream(e, write_mode::due);
        c.waiting_since = 0;
        c.writes_seen = e.writes;
    }
    c.read_ns = 0;
}

} // namespace engine_parts
