// SPDX-License-Identifier: MIT
// The job table: jobs taken in chunk order, the moves of their state
// (taken -> begun or passed_over, begun -> done), each made here under the
// table lock and announced on table_changed, and the chunks a job takes
// after its first.
#include "engine_state.h"

namespace engine_parts {

std::int64_t chunk_start(const engine &e, std::int64_t chunk)
{
    return e.origin + chunk * e.sizes.chunk;
}

// Where a job's chunks end when nothing goes on past them.
std::int64_t chunk_end(const engine &e, std::int64_t chunk)
{
    return chunk >= e.last_chunk ? e.stretch_end : chunk_start(e, chunk + 1);
}

namespace {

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

} // namespace

// After the first block of job 0: whether it filled all its pages tells
// whether the others are to take jobs at once.
void after_first_block(worker &w)
{
    lock_hold hold(w.owner.table);
    look_at_pages_filled(w);
}

// Where the job that reached `limit`, the end of its chunks, ends: it takes
// the next chunk where nobody has, with every chunk after it that ends at
// or before `equal_to` (the bytes from `limit` up to there are known
// equal, and need no other worker), covers a chunk that was passed over,
// and otherwise ends at the next job's begin.  Sets `last` when it ends
// there.
std::int64_t limit_after(worker &w, std::int64_t limit, std::int64_t equal_to,
                         std::int64_t &next_job, bool &last)
{
    engine &e = w.owner;
    lock_hold hold(e.table);
    look_at_pages_filled(w);
    w.pages_filled = 0;
    const std::int64_t chunk = (limit - e.origin) / e.sizes.chunk;
    if (e.next_chunk == chunk) {
        // The chunks after the next one that no job has taken yet.
        const std::int64_t known = std::min(e.last_chunk, equal_to / e.sizes.chunk - 1);
        e.next_chunk = std::max(chunk, known) + 1;
        slot(e, w.job_index).last_chunk = e.next_chunk - 1;
        return chunk_end(e, e.next_chunk - 1);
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

// Takes the next chunk as a new job, once the table has a slot for it and
// the report is not bound by its writes; false when there is none to take
// or the run stops.
bool take_job(worker &w)
{
    engine &e = w.owner;
    lock_hold hold(e.table);
    const auto may_take = [&] {
        return stopping(e) || e.next_chunk > e.last_chunk ||
               (e.taken - e.retired < e.job_slots && !(e.output_bound && e.taken > e.retired));
    };
    if (!may_take()) {
        // A job retired makes room, and only the writer retires them.
        ++e.awaiting_writer;
        hold.unlock();
        wake(e.wake_fd);
        hold.lock();
        e.table_changed.wait(hold, may_take);
        --e.awaiting_writer;
    }
    if (stopping(e) || e.next_chunk > e.last_chunk)
        return false;
    w.job_index = e.taken++;
    job &j = slot(e, w.job_index);
    j.state = job_state::taken;
    j.worker = w.id;
    j.first_chunk = j.last_chunk = e.next_chunk++;
    j.how.reset();
    j.first_page = j.page_count = 0;
    return true;
}

// taken -> begun at `begin`, or passed_over without one.  Returns whether
// the job passed over is the one being written, and the writer has work
// past it.
bool mark_begun(worker &w, std::optional<std::int64_t> begin)
{
    engine &e = w.owner;
    lock_hold hold(e.table);
    job &j = slot(e, w.job_index);
    j.state = begin ? job_state::begun : job_state::passed_over;
    j.begin = begin.value_or(0);
    e.table_changed.notify_all();
    return !begin && being_written(e, w.job_index) && writer_has_work(e);
}

// begun -> done at `at`, where the comparison ends as `how` or goes on in
// the next job.  Returns whether the job is the one being written, and the
// writer has work there or past it.
bool mark_done(worker &w, std::int64_t at, std::optional<ending> how)
{
    engine &e = w.owner;
    lock_hold hold(e.table);
    job &j = slot(e, w.job_index);
    j.state = job_state::done;
    j.end = at;
    j.how = how;
    e.table_changed.notify_all();
    return being_written(e, w.job_index) && writer_has_work(e);
}

} // namespace engine_parts
