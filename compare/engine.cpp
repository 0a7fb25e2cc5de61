// SPDX-License-Identifier: MIT
// The engine's words (ENGINE.md has the drawing):
//
// - chunk: `sizes.chunk` positions of both inputs; chunk c starts at
//   c * sizes.chunk.  The last chunk within the known length goes on to
//   the end of the inputs.
// - job: what one worker compares in one go: from its begin to the next
//   job's begin, or to where the comparison ends.  A job starts with one
//   chunk and takes each chunk after it that no other worker has taken.
// - begin: where a job's report begins, the first equal pair at or after
//   the start of its chunk, so that no run of differences crosses from one
//   job into the next: the job before goes on up to there.  A chunk with
//   no equal pair is passed over: the job before covers it too.
// - page: where a worker makes a job's line pairs.  It publishes how far
//   they are made; the drain writes what is published, in job order.
// - stream: what standard output gets, in order: the bytes written before
//   the comparison (the "Comparing" line), then each job's pages.
// - drain: the writer.  Whichever thread holds the output lock writes the
//   stream in writes of exactly sizes.page bytes, as one thread's buffer
//   would, and, where the report goes to a terminal, when a timed flush is
//   due, or at the end, whatever is published.
// - coordinator: the main thread, while the workers work: it acts on the
//   signals, draws the status line and makes the timed flush.
#include "engine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include "clock.h"
#include "input.h"
#include "kernels.h"
#include "output.h"
#include "progress.h"
#include "report.h"
#include "signals.h"
#include "span.h"

namespace {

constexpr std::int64_t no_limit = std::numeric_limits<std::int64_t>::max();

// Bytes that waited this long in a page go out, so that a file or a pipe
// sees a long run's first differences while it runs.
constexpr std::int64_t longest_wait_ns = 1'000'000'000;
// How often the coordinator looks at the signals, the status line and the
// pages, when nothing wakes it before.
constexpr std::int64_t coordinator_period_ns = 100'000'000;
// A worker's stack: its frames are few and small.
constexpr std::size_t worker_stack_size = 256 * 1024;
// Where memory is short, pages and blocks may be as small as this.
constexpr std::size_t smallest_buffer = 16 * 1024;
// The most byte ranges one write gathers.
constexpr int most_parts = 64;
// Who drains: a worker's id, or this for the coordinator.
constexpr int coordinator_id = -1;

enum class job_state {
    taken,       // its worker looks for its begin
    begun,       // `begin` is known: the job before ends there
    passed_over, // its chunk has no equal pair: the job before covers it
    done,        // its worker reached its end: the next job's begin, or an ending
};

struct page {
    char *data = nullptr;
    // Bytes the drain may write: the maker stores with release once they
    // are made, the drain loads with acquire.  Final once `sealed`.
    std::atomic<std::size_t> published{0};
    std::atomic<bool> sealed{false};
    // Bytes the drain has written or copied.  Under the output lock.
    std::size_t sent = 0;
    // Listed in a job, or free.  Under the table lock.
    bool in_use = false;
};

struct job {
    // All under the table lock.  The taker sets state, worker and chunks;
    // the worker moves the state (taken -> begun or passed_over, begun ->
    // done), takes the chunks after and appends pages; the drain removes
    // pages once written.
    job_state state = job_state::taken;
    int worker = 0; // set by the taker
    std::int64_t first_chunk = 0;
    std::int64_t last_chunk = 0; // grows as the worker takes the chunks after
    std::int64_t begin = 0;      // set at -> begun
    std::int64_t end = 0;        // set at -> done: where it stopped
    std::optional<ending> how;   // set at -> done: the comparison ends at `end`
    int pages[most_pages_per_worker] = {};
    int first_page = 0, page_count = 0;
};

struct engine;

struct worker {
    explicit worker(engine &e) : owner(e) {}
    engine &owner;
    int id = 0;
    // The only worker, on the main thread: it does the coordinator's duties
    // between its blocks.
    bool coordinates = false;
    block_reader first, second;
    sink out;
    report_lines report{out};
    std::int64_t job_index = -1;
    int page_index = -1;           // the page being filled, or -1
    bool discarding_pages = false; // the run is over: what is made goes nowhere
    // It waits for a page: any drain may copy its pages out.  Under the
    // table lock.
    bool waits_for_page = false;
    // Pages it filled in the chunk it compares now.  Its own.
    int pages_filled = 0;
    // One of its pages is free again; with the table lock.  Its own, so
    // that a page written wakes no other worker.
    std::condition_variable page_freed;
    pthread_t thread{};
};

struct engine {
    // Set before the workers start; read by all.
    engine_sizes sizes;
    engine_input input_1, input_2;
    std::int64_t last_chunk = no_limit; // the chunk that goes on to the end
    bool discarding = false;
    bool line_buffered = false;
    int job_slots = 0;
    job *jobs = nullptr;
    page *pages = nullptr; // pages_per_worker + 1 for each worker, the last its scratch
    worker *crew = nullptr;
    char *buffer = nullptr; // the drain's own, for the front and for copied bytes
    std::size_t buffer_capacity = 0;
    int wake_fd = -1;   // the coordinator is woken through it
    int cancel_fd = -1; // readable once the run is cancelled

    std::mutex table;
    // A job moved on, or was written.
    std::condition_variable table_changed;
    // Under the table lock.
    std::int64_t next_chunk = 0; // the first chunk no job has taken
    std::int64_t taken = 0;      // jobs taken
    std::int64_t retired = 0;    // jobs written and done with
    // The report is made faster than it is written: a worker ahead of the
    // writes filled all its pages.  No new job is taken meanwhile, while
    // one is not yet written, so that the job being written takes the
    // chunks after it, and the writes stay on its processor: writes made
    // from one processor after another cost the kernel more.  Cleared
    // where a chunk fills few pages.  Several workers start so: the first
    // job's first block tells whether the others are to take jobs.
    bool output_bound = false;

    std::mutex output; // held by the thread that drains
    std::atomic<int> drain_wanted{0};
    // Under the output lock.
    std::size_t held = 0;         // bytes in `buffer`, the front of what is not yet written
    std::int64_t stream_sent = 0; // bytes of the stream written
    std::int64_t writes = 0;
    bool write_failed = false;
    ending result_how = ending::same_length;
    std::int64_t result_end = 0;

    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false}; // result_how is known
    std::atomic<bool> interrupted{false};
    std::atomic<bool> difference_seen{false};
    std::atomic<std::int64_t> compared{0}; // positions compared, for the status line
    std::atomic<int> working{0};           // worker threads not yet ended
};

enum drain_mode {
    drain_chunks = 1, // whole writes only
    drain_due = 2,    // whatever is published
    drain_final = 3,  // whatever is published, at the end: a failure ends nothing
};

bool stopping(const engine &e)
{
    return e.cancelled.load(std::memory_order_relaxed) ||
           e.finished.load(std::memory_order_relaxed);
}

job &slot(engine &e, std::int64_t index) { return e.jobs[index % e.job_slots]; }

page &page_of(engine &e, int index) { return e.pages[index]; }

int pages_each(const engine &e) { return e.sizes.pages_per_worker + 1; }

std::int64_t chunk_start(const engine &e, std::int64_t chunk) { return chunk * e.sizes.chunk; }

// Where a job's chunks end when nothing goes on past them.
std::int64_t chunk_end(const engine &e, std::int64_t chunk)
{
    return chunk >= e.last_chunk ? no_limit : chunk_start(e, chunk + 1);
}

// With no thread started there is nobody to wake, and no descriptor.
void wake(int fd)
{
    if (fd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(fd, &one, sizeof one);
}

// The comparison's ending is known.  A whole write that fails ends the
// comparison where it came, before any ending the workers found after it,
// as in one thread, which writes a buffer as soon as it is full.  Under the
// output lock.
void finish(engine &e, ending how, std::int64_t end, bool before_any = false)
{
    if (e.finished.load(std::memory_order_relaxed) && !before_any)
        return;
    e.result_how = how;
    e.result_end = end;
    e.finished.store(true, std::memory_order_release);
    wake(e.wake_fd);
}

// ---- The drain -------------------------------------------------------------

struct gathered {
    iovec parts[most_parts];
    page *from[most_parts]; // null for the drain's own buffer
    int count = 0;
    std::size_t size = 0;
};

// The job ends where nothing after it may be written: it is not done, or
// the comparison ends in it.  Under the table lock.
bool stream_goes_on_after(const job &j)
{
    return (j.state == job_state::done && !j.how) || j.state == job_state::passed_over;
}

// Whether the pages of `j` wait for its worker to write them, where
// `drainer` makes whole writes: a job still being made goes out from the
// processor that makes it, whose cache holds its pages.  Line pairs cost
// several times as much to write from another processor, and a worker
// makes them faster than they are written, so that a drain that wrote them
// for it would keep every write to itself.  Once the run is over, anyone
// writes them.  Under the table lock.
bool left_to_maker(const engine &e, const job &j, int drainer)
{
    return j.state == job_state::begun && j.worker != drainer && !stopping(e);
}

// The bytes that may be written now, in stream order, as many as `want`;
// in whole writes, none that are left to their maker.  Under the table
// lock.
void gather(engine &e, gathered &g, std::size_t want, int drainer, bool whole_writes)
{
    if (e.held != 0) {
        g.parts[g.count] = {e.buffer, e.held};
        g.from[g.count++] = nullptr;
        g.size += e.held;
    }
    for (std::int64_t j = e.retired; j < e.taken; ++j) {
        job &each = slot(e, j);
        if (whole_writes && left_to_maker(e, each, drainer))
            return;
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
// ending once the job it is in is written.  Under both locks.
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
        // The next job's worker may wait for its pages, which it writes
        // itself now that they are next.
        if (e.retired < e.taken)
            e.crew[slot(e, e.retired).worker].page_freed.notify_one();
    }
}

// Copies what sealed pages at the front of the stream hold into the
// drain's own buffer, while less than a whole write waits: the pages of
// jobs that are done, whose makers have moved on, and those of a worker
// that waits for a page, where they are next.  Under both locks.
void compact(engine &e)
{
    for (std::int64_t j = e.retired; j < e.taken; ++j) {
        job &each = slot(e, j);
        const bool done = each.state == job_state::done;
        for (int k = 0; k < each.page_count; ++k) {
            const int index = each.pages[(each.first_page + k) % most_pages_per_worker];
            page &p = page_of(e, index);
            if (!p.sealed.load(std::memory_order_acquire) ||
                (!done && !e.crew[index / pages_each(e)].waits_for_page))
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

// Takes `written` bytes of what was gathered as written.  Under both locks.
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

// Writes what `mode` asks for, as `drainer`.  Under the output lock.
void drain_locked(engine &e, int mode, int drainer)
{
    if (e.line_buffered)
        mode = std::max<int>(mode, drain_due);
    for (;;) {
        // Once the ending is known, the rest goes out from the main thread,
        // whose writes let the signals in: a worker's write that waits on a
        // reader that does not read would keep the program from ending.
        if (!on_main_thread() && e.finished.load(std::memory_order_acquire))
            return;
        gathered g;
        std::unique_lock hold(e.table);
        const bool whole_writes = mode == drain_chunks;
        gather(e, g, whole_writes ? e.sizes.page : std::numeric_limits<std::size_t>::max(), drainer,
               whole_writes);
        std::size_t size;
        if (g.size >= e.sizes.page && whole_writes)
            size = e.sizes.page;
        else if (!whole_writes && g.size != 0)
            size = g.size;
        else {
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
            else if (mode != drain_final)
                finish(e, ending::write_error, 0);
        }
        e.stream_sent += static_cast<std::int64_t>(failed ? size : written);
        ++e.writes;

        hold.lock();
        consume(e, g, failed ? size : written);
        settle(e);
        // A signal asked the run to end while the write waited.
        if (!failed && written < size)
            return;
    }
}

// Drains as `drainer` unless another thread is draining; that one drains
// once more when it is done, in the mode asked for.  With `wait`, waits
// for that one's write instead, and drains after it.  A request that the
// holder took over has been met: with none left, nothing is written, since
// a drain of no mode would write whatever is published, in a write of any
// size.
void drain(engine &e, int mode, int drainer, bool wait = false)
{
    for (int wanted = e.drain_wanted.load(); wanted < mode;)
        if (e.drain_wanted.compare_exchange_weak(wanted, mode))
            break;
    for (bool mine = wait; mine || e.drain_wanted.load() != 0; mine = false) {
        std::unique_lock hold(e.output, std::defer_lock);
        if (wait)
            hold.lock();
        else if (!hold.try_lock())
            return;
        const int wanted = std::max(e.drain_wanted.exchange(0), mine ? mode : 0);
        if (wanted != 0)
            drain_locked(e, wanted, drainer);
    }
}

// Lets go of the output lock.  A drain asked for meanwhile by a thread that
// found the lock taken, and left it to the holder, is made now.
void release_output(engine &e, std::unique_lock<std::mutex> &out, int drainer)
{
    out.unlock();
    if (e.drain_wanted.load() != 0)
        drain(e, drain_chunks, drainer);
}

// ---- A worker's pages --------------------------------------------------

// The room a page has: a whole write's worth and a reservation, so that a
// full page holds a whole write.
std::size_t page_capacity(const engine &e) { return e.sizes.page + output_reserve_limit; }

// Takes a free page of this worker's; waits while the drain has them all.
int take_page(worker &w)
{
    engine &e = w.owner;
    const int first = w.id * pages_each(e);
    const auto free_page = [&] {
        for (int i = first; i < first + e.sizes.pages_per_worker; ++i)
            if (!page_of(e, i).in_use)
                return i;
        return -1;
    };
    std::unique_lock hold(e.table);
    for (;;) {
        if (stopping(e))
            return -1;
        if (const int found = free_page(); found >= 0) {
            page_of(e, found).in_use = true;
            w.waits_for_page = false;
            return found;
        }
        if (w.job_index != e.retired)
            e.output_bound = true;
        // Marked as waiting, its pages are copied out by any drain that
        // finds them next; its own drain may do so now.  Where its job is
        // the first not yet written, its pages are left to it: it waits for
        // a write under way, and writes them.
        w.waits_for_page = true;
        const bool next_written = w.job_index == e.retired && !w.coordinates;
        hold.unlock();
        drain(e, drain_chunks, w.id, next_written);
        hold.lock();
        if (w.coordinates) {
            // The only worker, whose drain wrote what it could: a page is
            // kept from it only where a signal that asks the run to end
            // made the write give way.
            w.waits_for_page = false;
            if (process.signals.ending != 0) {
                e.interrupted.store(true);
                e.cancelled.store(true);
                return -1;
            }
            continue;
        }
        // Until a page is freed, or its job becomes the one being written,
        // whose pages it then writes itself: settle's notice of that may
        // have come while it drained, and is not waited for.
        w.page_freed.wait(hold, [&] {
            return stopping(e) || free_page() >= 0 || (w.job_index == e.retired && !next_written);
        });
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

// Where the full page being filled is the front of the stream, its maker
// writes the whole writes it holds at once and moves what is left, less
// than a reservation, to the page's start, to go on filling the same page,
// as one thread fills its one buffer: the page stays in this processor's
// cache, where a fresh one comes from farther away, both for the line
// pairs stored in it and for the kernel's copy of it.  False where the
// page is to be sealed instead: another thread writes, or the page is not
// at the front.
bool write_in_place(worker &w)
{
    engine &e = w.owner;
    page &p = page_of(e, w.page_index);
    const auto used = static_cast<std::size_t>(w.out.next - w.out.data);
    std::unique_lock out(e.output, std::try_to_lock);
    if (!out.owns_lock())
        return false;
    bool front;
    {
        std::lock_guard hold(e.table);
        front = w.job_index == e.retired && slot(e, w.job_index).page_count == 1 && !stopping(e);
    }
    if (!front) {
        release_output(e, out, w.id);
        return false;
    }
    p.published.store(used, std::memory_order_release);
    drain_locked(e, drain_chunks, w.id);
    bool moved = false;
    {
        std::lock_guard hold(e.table);
        const std::size_t rest = used - p.sent;
        if (p.sent != 0 && rest <= e.sizes.page) {
            std::memmove(p.data, p.data + p.sent, rest);
            p.published.store(rest, std::memory_order_release);
            p.sent = 0;
            w.out.next = p.data + rest;
            moved = true;
        }
    }
    release_output(e, out, w.id);
    return moved;
}

// Seals the page being filled, which ends with a complete line pair, so
// that the drain may write it all; and, unless it was the job's `last`,
// goes on in a new one.  A full page at the front of the stream is written
// in place instead.
char *next_page(worker &w, bool last)
{
    engine &e = w.owner;
    if (w.discarding_pages)
        return scratch_room(w);
    if (!last && w.page_index >= 0) {
        ++w.pages_filled;
        if (write_in_place(w))
            return w.out.next;
    }
    if (w.page_index >= 0) {
        const auto used = static_cast<std::size_t>(w.out.next - w.out.data);
        bool first = false;
        {
            std::lock_guard hold(e.table);
            first = w.job_index == e.retired;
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
        // A page of the first job not yet written goes out from the
        // processor that made it, whose cache holds it; the pages of a
        // later job wait for theirs.
        if (used != 0 && first)
            drain(e, drain_chunks, w.id);
    }
    if (last)
        return nullptr;

    const int fresh = take_page(w);
    if (fresh < 0)
        return scratch_room(w);
    page &p = page_of(e, fresh);
    {
        std::lock_guard hold(e.table);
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

// Makes what the page holds available to the drain: complete line pairs
// only, since it is called between them.
void publish(worker &w)
{
    if (w.page_index >= 0)
        page_of(w.owner, w.page_index)
            .published.store(static_cast<std::size_t>(w.out.next - w.out.data),
                             std::memory_order_release);
}

void page_line_end(sink &s)
{
    auto &w = *static_cast<worker *>(s.owner);
    publish(w);
    drain(w.owner, drain_due, w.id);
}

// ---- The coordinator's duties ----------------------------------------------

struct coordinator_state {
    std::int64_t next_look = 0;
    std::int64_t waiting_since = 0; // report bytes have waited since then, or 0
    std::int64_t writes_seen = -1;
    // How long the reads of the worker that coordinates took since the
    // last look: bytes that would wait too long if the next reads take as
    // long go out before them.
    std::int64_t read_ns = 0;
};

void look_for_waiting_bytes(engine &e, coordinator_state &c, std::int64_t now);

// Between blocks, or when the coordinator wakes: acts on the signals,
// redraws the status line and writes report bytes that have waited about
// a second.  False when a signal asks the run to end.
bool coordinator_tick(engine &e, coordinator_state &c)
{
    // Signals that came while they were held off are taken now.
    pause_with_signals_let_in(0);
    if (process.signals.ending != 0) {
        e.interrupted.store(true);
        return false;
    }
    if (process.signals.stop != 0)
        stop_for_signal();
    const std::int64_t now = monotonic_ns();
    if (now < c.next_look)
        return true;
    c.next_look = now + coordinator_period_ns;
    progress_tick(e.compared.load(std::memory_order_relaxed), now);

    std::unique_lock out(e.output, std::try_to_lock);
    if (!out.owns_lock())
        return true; // somebody is writing: nothing waits
    look_for_waiting_bytes(e, c, now);
    release_output(e, out, e.crew[0].coordinates ? 0 : coordinator_id);
    return true;
}

// Writes report bytes that have waited about a second.  Under the output
// lock.
void look_for_waiting_bytes(engine &e, coordinator_state &c, std::int64_t now)
{
    bool waiting;
    {
        std::lock_guard hold(e.table);
        gathered g;
        gather(e, g, 1, coordinator_id, false);
        waiting = g.size != 0;
    }
    if (!waiting || e.writes != c.writes_seen) {
        c.waiting_since = waiting ? now : 0;
        c.writes_seen = e.writes;
    }
    if (waiting && now - c.waiting_since + c.read_ns >= longest_wait_ns) {
        drain_locked(e, drain_due, coordinator_id);
        c.waiting_since = 0;
        c.writes_seen = e.writes;
    }
    c.read_ns = 0;
}

// ---- A worker's comparison ------------------------------------------------

// Makes bytes of `r` available, up to `most`; a read that may wait on a
// writer is waited for first, so that the run can be ended meanwhile.
std::optional<fill_result> fill_watched(worker &w, block_reader &r, bool may_wait, std::size_t most,
                                        coordinator_state &c)
{
    engine &e = w.owner;
    while (may_wait && r.available() == 0) {
        pollfd watched[2] = {{r.fd, POLLIN, 0}, {e.cancel_fd, POLLIN, 0}};
        const wait_result result = wait_for(watched, 2, w.coordinates ? coordinator_period_ns : -1);
        if (w.coordinates && !coordinator_tick(e, c))
            return std::nullopt;
        if (stopping(e))
            return std::nullopt;
        if (result == wait_result::ready && (watched[0].revents != 0))
            break;
    }
    if (!w.coordinates)
        return fill(r, most);
    const std::int64_t before = monotonic_ns();
    const fill_result result = fill(r, most);
    c.read_ns += monotonic_ns() - before;
    return result;
}

// How the comparison ends where the reads gave `first` and `second`, both
// made in every pass, so that an error in the second is seen even where
// the first has just ended; nothing while both gave bytes.
std::optional<ending> ending_of(fill_result first, fill_result second)
{
    if (first == fill_result::error)
        return ending::read_error_1;
    if (second == fill_result::error)
        return ending::read_error_2;
    if (first == fill_result::end)
        return second == fill_result::end ? ending::same_length : ending::eof_1;
    if (second == fill_result::end)
        return ending::eof_2;
    return std::nullopt;
}

std::size_t clamp(std::int64_t room, std::size_t most)
{
    return room >= static_cast<std::int64_t>(most) ? most : static_cast<std::size_t>(room);
}

// Finds the job's begin: the first equal pair from `start` on, within its
// chunk, or where the comparison ends first.  Nothing when the chunk
// differs throughout.  The bytes before it are consumed.
std::optional<std::int64_t> find_begin(worker &w, std::int64_t start, std::int64_t end,
                                       coordinator_state &c)
{
    engine &e = w.owner;
    for (std::int64_t at = start; at < end;) {
        const std::size_t most = clamp(end - at, e.sizes.block);
        const std::optional<fill_result> first = fill_watched(w, w.first, false, most, c);
        const std::optional<fill_result> second = fill_watched(w, w.second, false, most, c);
        if (!first || !second || ending_of(*first, *second))
            return at;
        const std::size_t size = std::min({w.first.available(), w.second.available(), most});
        const std::size_t differing = kernels.differing_prefix(w.first.next, w.second.next, size);
        w.first.consume(differing);
        w.second.consume(differing);
        at += static_cast<std::int64_t>(differing);
        if (differing < size)
            return at;
        if (stopping(e))
            return at;
    }
    return std::nullopt;
}

// Clears output_bound where the worker filled fewer pages than it has
// since it last looked: the others may take jobs again.  Under the table
// lock.
void look_at_pages_filled(worker &w)
{
    engine &e = w.owner;
    if (e.output_bound && w.pages_filled < e.sizes.pages_per_worker) {
        e.output_bound = false;
        e.table_changed.notify_all();
    }
}

// Where the job that reached `limit`, the end of its chunks, ends: it takes
// the next chunk where nobody has, covers a chunk that was passed over, and
// otherwise ends at the next job's begin.  Sets `last` when it ends there.
std::int64_t limit_after(worker &w, std::int64_t limit, std::int64_t &next_job, bool &last)
{
    engine &e = w.owner;
    std::unique_lock hold(e.table);
    look_at_pages_filled(w);
    w.pages_filled = 0;
    const std::int64_t chunk = limit / e.sizes.chunk;
    if (e.next_chunk == chunk) {
        slot(e, w.job_index).last_chunk = e.next_chunk++;
        return chunk_end(e, chunk);
    }
    job &next = slot(e, next_job);
    e.table_changed.wait(hold, [&] { return stopping(e) || next.state != job_state::taken; });
    if (stopping(e)) {
        last = true;
        return limit;
    }
    ++next_job;
    if (next.state == job_state::passed_over)
        return chunk_end(e, next.first_chunk);
    last = true;
    return next.begin;
}

// Marks the job done, where the comparison ends as `how` or goes on in the
// next job.
void end_job(worker &w, std::int64_t at, std::optional<ending> how)
{
    engine &e = w.owner;
    // The run in the columns ends here: the next job begins at an equal
    // pair, or the comparison ends.
    if (w.report.run_length != 0)
        w.report.flush_report_lines();
    if (w.page_index >= 0)
        next_page(w, true);
    bool first;
    {
        std::lock_guard hold(e.table);
        job &j = slot(e, w.job_index);
        j.state = job_state::done;
        j.end = at;
        j.how = how;
        first = w.job_index == e.retired;
        e.table_changed.notify_all();
    }
    // The job is written on from here, and those after it it reaches;
    // a later job is reached by the drains of the jobs before it.
    if (first)
        drain(e, drain_chunks, w.id);
}

void run_job(worker &w, coordinator_state &c)
{
    engine &e = w.owner;
    job &j = slot(e, w.job_index);
    const std::int64_t start = chunk_start(e, j.first_chunk);
    w.first.start_at(start);
    w.second.start_at(start);
    w.page_index = -1;
    w.discarding_pages = false;
    w.pages_filled = 0;
    w.out.data = w.out.next = w.out.end = nullptr;

    std::optional<std::int64_t> begin = start;
    // The first job begins at the start; where no report is made, no run
    // can cross from one job into the next.
    if (w.job_index != 0 && !e.discarding)
        begin = find_begin(w, start, chunk_end(e, j.first_chunk), c);
    bool written_next;
    {
        std::lock_guard hold(e.table);
        j.state = begin ? job_state::begun : job_state::passed_over;
        j.begin = begin.value_or(0);
        written_next = w.job_index == e.retired;
        e.table_changed.notify_all();
    }
    if (!begin) {
        if (written_next)
            drain(e, drain_chunks, w.id);
        return;
    }

    bool seen = false;
    std::int64_t at = *begin;
    std::int64_t limit = chunk_end(e, j.first_chunk);
    std::int64_t next_job = w.job_index + 1;
    bool last = false;
    bool first_block = w.job_index == 0;
    for (;;) {
        if (at == limit) {
            if (last) {
                end_job(w, at, std::nullopt);
                return;
            }
            limit = limit_after(w, limit, next_job, last);
            if (stopping(e))
                return;
            continue;
        }
        const std::size_t most = clamp(limit - at, e.sizes.block);
        const std::optional<fill_result> first =
            fill_watched(w, w.first, e.input_1.may_wait, most, c);
        const std::optional<fill_result> second =
            first ? fill_watched(w, w.second, e.input_2.may_wait, most, c) : std::nullopt;
        if (!first || !second)
            return;
        if (const std::optional<ending> how = ending_of(*first, *second)) {
            end_job(w, at, how);
            return;
        }

        const std::size_t size = std::min({w.first.available(), w.second.available(), most});
        // Where nobody reads the report, the first difference settles what
        // the comparison has to say of the bytes: the rest is only read.
        if (!(e.discarding && e.difference_seen.load(std::memory_order_relaxed)) &&
            compare_span(w.report, at, w.first.next, w.second.next, size) && !seen) {
            seen = true;
            e.difference_seen.store(true, std::memory_order_relaxed);
        }
        w.first.consume(size);
        w.second.consume(size);
        at += static_cast<std::int64_t>(size);

        // Between blocks.
        e.compared.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
        publish(w);
        if (first_block) {
            first_block = false;
            std::lock_guard hold(e.table);
            look_at_pages_filled(w);
        }
        if (w.coordinates && !coordinator_tick(e, c))
            return;
        if (stopping(e))
            return;
    }
}

void work(worker &w)
{
    engine &e = w.owner;
    coordinator_state c;
    for (;;) {
        {
            std::unique_lock hold(e.table);
            e.table_changed.wait(hold, [&] {
                return stopping(e) || e.next_chunk > e.last_chunk ||
                       (e.taken - e.retired < e.job_slots &&
                        !(e.output_bound && e.taken > e.retired));
            });
            if (stopping(e) || e.next_chunk > e.last_chunk)
                return;
            w.job_index = e.taken++;
            job &j = slot(e, w.job_index);
            j.state = job_state::taken;
            j.worker = w.id;
            j.first_chunk = j.last_chunk = e.next_chunk++;
            j.how.reset();
            j.first_page = j.page_count = 0;
        }
        run_job(w, c);
        if (stopping(e))
            return;
    }
}

void *worker_main(void *argument)
{
    become_worker_thread();
    auto &w = *static_cast<worker *>(argument);
    work(w);
    w.owner.working.fetch_sub(1);
    wake(w.owner.wake_fd);
    return nullptr;
}

// ---- The run --------------------------------------------------------------

std::size_t round_up(std::size_t size, std::size_t to) { return (size + to - 1) / to * to; }

// Everything the engine needs, in one mapping made when the run starts:
// nothing is allocated while comparing.  Where the system cannot give it
// all, fewer workers or fewer pages do the job.
engine *allocate(engine_sizes &sizes)
{
    for (;;) {
        const int slots = 2 * sizes.workers + 2;
        const int pages = sizes.workers * (sizes.pages_per_worker + 1);
        const std::size_t page_room = round_up(sizes.page + output_reserve_limit, 4096);
        // A single piece's line pair is made from report_width bytes,
        // whatever its length: a block has that many more behind it.
        const std::size_t block = round_up(sizes.block + report_width_size, 4096);
        std::size_t size = round_up(sizeof(engine), 64);
        const std::size_t jobs_at = size;
        size += round_up(sizeof(job) * static_cast<std::size_t>(slots), 64);
        const std::size_t pages_at = size;
        size += round_up(sizeof(page) * static_cast<std::size_t>(pages), 64);
        const std::size_t crew_at = size;
        size += round_up(sizeof(worker) * static_cast<std::size_t>(sizes.workers), 4096);
        size = round_up(size, 4096);
        const std::size_t data_at = size;
        // A worker's scratch page takes one reservation at a time.
        size += (page_room * static_cast<std::size_t>(sizes.pages_per_worker) +
                 round_up(output_reserve_limit, 64) + 2 * block) *
                static_cast<std::size_t>(sizes.workers);
        const std::size_t buffer_capacity = sizes.page + front_capacity;
        size += round_up(buffer_capacity, 64);

        void *memory =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            if (sizes.workers > 1)
                sizes.workers /= 2;
            else if (sizes.pages_per_worker > 1)
                sizes.pages_per_worker = 1;
            else if (sizes.page > smallest_buffer || sizes.block > smallest_buffer)
                sizes.page = sizes.block = smallest_buffer;
            else
                return nullptr;
            continue;
        }
        auto *base = static_cast<char *>(memory);
        auto *e = new (base) engine;
        e->sizes = sizes;
        e->job_slots = slots;
        e->jobs = reinterpret_cast<job *>(base + jobs_at);
        for (int i = 0; i < slots; ++i)
            new (&e->jobs[i]) job;
        e->pages = reinterpret_cast<page *>(base + pages_at);
        e->crew = reinterpret_cast<worker *>(base + crew_at);
        char *data = base + data_at;
        for (int w = 0; w < sizes.workers; ++w) {
            worker &each = *new (&e->crew[w]) worker(*e);
            each.id = w;
            each.out.make_room = &make_page_room;
            each.out.line_end = &page_line_end;
            each.out.owner = &each;
            for (int p = 0; p < sizes.pages_per_worker + 1; ++p) {
                page &slot_page = *new (&e->pages[w * (sizes.pages_per_worker + 1) + p]) page;
                slot_page.data = data;
                data += p < sizes.pages_per_worker ? page_room : round_up(output_reserve_limit, 64);
            }
            each.first.block = reinterpret_cast<unsigned char *>(data);
            each.second.block = reinterpret_cast<unsigned char *>(data + block);
            each.first.capacity = each.second.capacity = sizes.block;
            data += 2 * block;
        }
        e->buffer = data;
        e->buffer_capacity = buffer_capacity;
        return e;
    }
}

bool start_thread(worker &w)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setstacksize(&attributes, worker_stack_size);
    const bool started = pthread_create(&w.thread, &attributes, worker_main, &w) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

void cancel(engine &e)
{
    e.cancelled.store(true);
    wake(e.cancel_fd);
    std::lock_guard hold(e.table);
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

} // namespace

comparison_result compare_inputs(const engine_input &first, const engine_input &second,
                                 std::int64_t length, const engine_sizes &wanted)
{
    engine_sizes sizes = wanted;
    sizes.workers = std::max(sizes.workers, 1);
    sizes.pages_per_worker = std::clamp(sizes.pages_per_worker, 1, most_pages_per_worker);
    sizes.chunk = std::max<std::int64_t>(sizes.chunk, 1);
    sizes.block = std::max<std::size_t>(sizes.block, 1);
    sizes.page = std::max<std::size_t>(sizes.page, 1);
    engine *found = allocate(sizes);
    comparison_result result;
    if (found == nullptr) {
        // Not even one worker's buffers: nothing can be compared.
        result.how = ending::write_error;
        result.written = false;
        return result;
    }
    engine &e = *found;
    e.input_1 = first;
    e.input_2 = second;
    // One worker has one chunk, which goes on to the end; several share
    // those of the known length, the last going on to the end.
    e.last_chunk = e.sizes.workers == 1 || length <= 0 ? 0 : (length - 1) / e.sizes.chunk;
    e.output_bound = e.sizes.workers > 1;
    e.discarding = output().null_device;
    e.line_buffered = output().terminal;
    e.held = out_take_front(e.buffer);
    for (int w = 0; w < e.sizes.workers; ++w) {
        worker &each = e.crew[w];
        each.report.discarding = e.discarding;
        each.out.line_buffered = e.line_buffered;
        each.first.fd = first.fd;
        each.second.fd = second.fd;
        each.first.positional = each.second.positional = e.sizes.workers > 1;
    }

    // One worker is this thread; several are threads of their own, and
    // where none can be started, this thread does the whole job alone.
    int started = 0;
    if (e.sizes.workers > 1) {
        e.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        e.cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (e.wake_fd >= 0 && e.cancel_fd >= 0)
            for (; started < e.sizes.workers; ++started) {
                e.working.fetch_add(1);
                if (!start_thread(e.crew[started])) {
                    e.working.fetch_sub(1);
                    break;
                }
            }
    }
    bool going_on = true;
    if (started == 0) {
        // This thread is the one worker, and does the coordinator's duties
        // between its blocks.
        worker &only = e.crew[0];
        only.coordinates = true;
        only.first.positional = only.second.positional = false;
        e.sizes.workers = 1;
        e.last_chunk = 0;
        work(only);
        going_on = !e.interrupted.load();
    } else {
        // The workers that did start do the job.
        if (started < e.sizes.workers) {
            std::lock_guard hold(e.table);
            e.sizes.workers = started;
        }
        going_on = coordinate(e);
    }

    cancel(e);
    if (!going_on) {
        // Every complete line pair made before the signal goes out; the
        // run still being built does not.  The workers are left as they are:
        // one may wait on an input that never comes.
        lock_output_for_the_end(e);
        out_write_the_end();
        drain_locked(e, drain_final, coordinator_id);
        result.how = ending::interrupted;
        return result;
    }
    for (int w = 0; w < started; ++w)
        pthread_join(e.crew[w].thread, nullptr);
    std::lock_guard hold(e.output);
    // Whole writes first, as one thread makes them while it compares.
    drain_locked(e, drain_chunks, coordinator_id);
    drain_locked(e, drain_final, coordinator_id);
    if (process.signals.ending != 0) {
        // A signal came while the last bytes went out, and made them give
        // way: they go out now, before the program dies of it.
        out_write_the_end();
        drain_locked(e, drain_final, coordinator_id);
        result.how = ending::interrupted;
        return result;
    }
    result.how = e.result_how;
    result.byte_count = e.result_end;
    result.difference_seen = e.difference_seen.load();
    result.written = !e.write_failed;
    return result;
}
