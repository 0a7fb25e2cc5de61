// SPDX-License-Identifier: MIT
// A worker: it takes jobs, finds where each begins, and compares its blocks
// with the report rules into its pages, publishing them between blocks.
#include <algorithm>
#include <poll.h>

#include "clock.h"
#include "engine_state.h"
#include "kernels.h"
#include "process.h"
#include "signals.h"
#include "span.h"

namespace engine_parts {

namespace {

// Makes bytes of `r` available, up to `most`; a read that may wait on a
// writer is waited for first, so that the run can be ended meanwhile.
std::optional<fill_result> fill_watched(worker &w, block_reader &r, bool may_wait, std::size_t most,
                                        coordinator_state &c)
{
    engine &e = w.owner;
    while (may_wait && r.available() == 0) {
        pollfd watched[2] = {{r.fd, POLLIN, 0}, {e.cancel_fd, POLLIN, 0}};
        const wait_result result =
            wait_for(watched, 2, w.coordinates ? e.sizes.look_period_ns : -1);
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

// What comes next of both inputs: `size` bytes of each at `first` and
// `second`, read or, for a hole, zeros; or `equal` positions known equal
// without reading; or how the comparison ends there.
struct block {
    std::size_t size = 0;
    const unsigned char *first = nullptr, *second = nullptr;
    bool hole_1 = false, hole_2 = false; // that side's bytes are zeros, not read
    std::int64_t equal = 0;
    std::optional<ending> how;
};

// Lets go of what `r` holds read and not consumed: those positions are
// known without it.
void drop(block_reader &r) { r.start_at(r.position); }

// Reads the next block of both inputs from `at`, up to `to` and to a block's
// size; nothing where the run is over meanwhile.  The extent map tells what
// the range holds first, at every block, whatever bytes either side still
// holds from a read before (a read may give less than asked): a block never
// mixes kinds, bytes known equal are never read, and a hole's side is never
// read, since bytes held of a range told equal or of a hole are let go.
std::optional<block> read_block(worker &w, std::int64_t at, std::int64_t to, coordinator_state &c)
{
    engine &e = w.owner;
    std::size_t most = clamp(to - at, e.sizes.block);
    block b;
    if (w.map != nullptr) {
        // Bytes to read are asked for no further than a block.
        const known_range range = w.map->next(at, to, at + static_cast<std::int64_t>(most));
        if (range.kind == range_kind::equal) {
            drop(w.first);
            drop(w.second);
            b.equal = range.to - at;
            return b;
        }
        most = clamp(range.to - at, most);
        b.hole_1 = range.kind == range_kind::read_second;
        b.hole_2 = range.kind == range_kind::read_first;
        if (b.hole_1)
            drop(w.first);
        if (b.hole_2)
            drop(w.second);
    }
    // A hole reads as zeros, as far as the other side gives bytes.
    std::optional<fill_result> first = fill_result::data, second = fill_result::data;
    if (!b.hole_1)
        first = fill_watched(w, w.first, e.input_1.may_wait, most, c);
    if (first && !b.hole_2)
        second = fill_watched(w, w.second, e.input_2.may_wait, most, c);
    if (!first || !second)
        return std::nullopt;
    b.how = ending_of(*first, *second);
    if (b.how)
        return b;
    b.first = b.hole_1 ? e.zeros : w.first.next;
    b.second = b.hole_2 ? e.zeros : w.second.next;
    b.size = std::min(
        {b.hole_1 ? most : w.first.available(), b.hole_2 ? most : w.second.available(), most});
    return b;
}

// Takes the first `size` positions of `b` as compared.
void consume(worker &w, const block &b, std::size_t size)
{
    if (b.hole_1)
        w.first.pass(static_cast<std::int64_t>(size));
    else
        w.first.consume(size);
    if (b.hole_2)
        w.second.pass(static_cast<std::int64_t>(size));
    else
        w.second.consume(size);
}

// Finds the job's begin: the first equal pair from `start` on, within its
// chunk, or where the comparison ends first.  Nothing when the chunk
// differs throughout.  The bytes before it are consumed.
std::optional<std::int64_t> find_begin(worker &w, std::int64_t start, std::int64_t end,
                                       coordinator_state &c)
{
    engine &e = w.owner;
    for (std::int64_t at = start; at < end;) {
        const std::optional<block> b = read_block(w, at, end, c);
        if (!b || b->how || b->equal != 0)
            return at;
        const std::size_t differing = kernels().differing_prefix(b->first, b->second, b->size);
        consume(w, *b, differing);
        at += static_cast<std::int64_t>(differing);
        if (differing < b->size)
            return at;
        if (stopping(e))
            return at;
    }
    return std::nullopt;
}

// Ends the job at `at`, where the comparison ends as `how` or goes on in
// the next job.
void end_job(worker &w, std::int64_t at, std::optional<ending> how)
{
    // The run in the columns ends here: the next job begins at an equal
    // pair, or the comparison ends.
    if (w.report.run_length != 0)
        w.report.flush_report_lines();
    if (w.page_index >= 0)
        next_page(w, true);
    // Where the job is the one being written, the writer goes on past it;
    // a later one it reaches through the jobs before.
    if (mark_done(w, at, how))
        hand_over(w, write_mode::whole);
}

// Between blocks: what was made is published, and the coordinator's duties
// done; false where the run is over.
bool after_block(worker &w, bool &first_block, coordinator_state &c)
{
    engine &e = w.owner;
    publish(w);
    if (first_block) {
        first_block = false;
        after_first_block(w);
    }
    if (w.coordinates && !coordinator_tick(e, c))
        return false;
    return !stopping(e);
}

// The job's next block from `at`, or nothing where the job ends there:
// the run is stopping, or an input ended or failed, which ends the job.
std::optional<block> job_block(worker &w, std::int64_t at, std::int64_t to, coordinator_state &c)
{
    std::optional<block> b = read_block(w, at, to, c);
    if (b && b->how) {
        end_job(w, at, b->how);
        return std::nullopt;
    }
    return b;
}

// The stretch's last job reached the stretch's end: it goes on up to the
// next stretch's begin, the first equal pair from there, so that a run of
// differences across the end is cut into line pairs here alone.
void run_on_to_next_begin(worker &w, std::int64_t at, coordinator_state &c)
{
    engine &e = w.owner;
    bool first_block = false;
    while (!process.out.null_device) {
        const std::optional<block> b = job_block(w, at, no_limit, c);
        if (!b)
            return;
        if (b->equal != 0)
            break;
        const std::size_t differing = kernels().differing_prefix(b->first, b->second, b->size);
        if (differing != 0) {
            compare_span(w.report, at, b->first, b->second, differing);
            e.difference_seen.store(true, std::memory_order_relaxed);
            consume(w, *b, differing);
            at += static_cast<std::int64_t>(differing);
            e.compared.fetch_add(static_cast<std::int64_t>(differing), std::memory_order_relaxed);
        }
        if (differing < b->size)
            break;
        if (!after_block(w, first_block, c))
            return;
    }
    end_job(w, at, ending::stretch_end);
}

void run_job(worker &w, coordinator_state &c)
{
    engine &e = w.owner;
    // The job's first chunk is set by its taker, this worker.
    const std::int64_t first_chunk = slot(e, w.job_index).first_chunk;
    const std::int64_t start = chunk_start(e, first_chunk);
    w.first.start_at(start);
    w.second.start_at(start);
    w.page_index = -1;
    w.discarding_pages = false;
    w.pages_filled = 0;
    w.out.data = w.out.next = w.out.end = nullptr;

    std::optional<std::int64_t> begin = start;
    // The first job begins at the start, that of a stretch after the
    // first does not; where no report is made, no run can cross from one
    // job into the next.
    if ((w.job_index != 0 || e.origin != 0) && !process.out.null_device)
        begin = find_begin(w, start, chunk_end(e, first_chunk), c);
    if (const bool written_now = mark_begun(w, begin); !begin) {
        if (written_now)
            hand_over(w, write_mode::whole);
        return;
    }

    bool seen = false;
    std::int64_t at = *begin;
    std::int64_t limit = chunk_end(e, first_chunk);
    std::int64_t next_job = w.job_index + 1;
    bool last = false;
    bool first_block = w.job_index == 0;
    for (;;) {
        if (at == limit) {
            if (limit == e.stretch_end && !last) {
                run_on_to_next_begin(w, at, c);
                return;
            }
            if (last) {
                end_job(w, at, std::nullopt);
                return;
            }
            // Where the map tells the bytes on from here equal, the job
            // takes the chunks they fill with the next one: a worker that
            // took each of them would only pass it over.
            std::int64_t equal_to = limit;
            if (w.map != nullptr) {
                const known_range ahead = w.map->next(limit, no_limit, limit + e.sizes.chunk);
                if (ahead.kind == range_kind::equal)
                    equal_to = ahead.to;
            }
            limit = limit_after(w, limit, equal_to, next_job, last);
            if (stopping(e))
                return;
            continue;
        }
        const std::optional<block> b = job_block(w, at, limit, c);
        if (!b)
            return;
        if (b->equal != 0) {
            // Equal pairs, as if read: a run in the columns ends here.
            if (w.report.run_length != 0)
                w.report.flush_report_lines();
            w.first.pass(b->equal);
            w.second.pass(b->equal);
            at += b->equal;
            e.compared.fetch_add(b->equal, std::memory_order_relaxed);
            if (!after_block(w, first_block, c))
                return;
            continue;
        }

        // Where nobody reads the report, differences are only looked for,
        // and the first one settles what the comparison has to say of the
        // bytes: the rest is only read.
        bool differs;
        if (!process.out.null_device)
            differs = compare_span(w.report, at, b->first, b->second, b->size);
        else
            differs = !e.difference_seen.load(std::memory_order_relaxed) &&
                      kernels().equal_prefix(b->first, b->second, b->size) != b->size;
        if (differs && !seen) {
            seen = true;
            e.difference_seen.store(true, std::memory_order_relaxed);
        }
        consume(w, *b, b->size);
        at += static_cast<std::int64_t>(b->size);
        e.compared.fetch_add(static_cast<std::int64_t>(b->size), std::memory_order_relaxed);
        if (!after_block(w, first_block, c))
            return;
    }
}

} // namespace

void work(worker &w)
{
    coordinator_state c;
    while (take_job(w)) {
        run_job(w, c);
        if (stopping(w.owner))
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

} // namespace engine_parts
