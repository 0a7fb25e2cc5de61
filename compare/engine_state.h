// SPDX-License-Identifier: MIT
// The engine's shared state, and what each of its rooms offers the others.
// ENGINE.md names the words (job, page, stream, drain, coordinator) and
// draws the road.  Each shared field says who writes it, who reads it, and
// under which lock or memory order.  The rooms:
//
//   job_table.cpp    jobs taken, their state moves, the chunks after them
//   stream.cpp       pages in job order, whole writes, the timed flush,
//                    the one write-error ending
//   pages.cpp        a worker's pages: taking, sealing, writing in place
//   worker.cpp       the block loop, and the search for a job's begin
//   coordinator.cpp  signals, status line, waking, the run's end
//   engine.cpp       memory, threads, compare_inputs
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <pthread.h>

#include "engine.h"
#include "extents.h"
#include "input.h"
#include "locks.h"
#include "report.h"
#include "sink.h"

namespace engine_parts {

constexpr std::int64_t no_limit = std::numeric_limits<std::int64_t>::max();
// Bytes that waited this long in a page go out, so that a file or a pipe
// sees a long run's first differences while it runs.
constexpr std::int64_t longest_wait_ns = 1'000'000'000;
// How often the coordinator looks at the signals, the status line and the
// pages, when nothing wakes it before.
constexpr std::int64_t coordinator_period_ns = 100'000'000;
// Who drains: a worker's id, or this for the coordinator.
constexpr int coordinator_id = -1;

enum class job_state {
    taken,       // its worker looks for its begin
    begun,       // `begin` is known: the job before ends there
    passed_over, // its chunk has no equal pair: the job before covers it
    done,        // its worker reached its end: the next job's begin, or an ending
};

struct page {
    // Set when the memory is laid out; read by its worker and the drain.
    char *data = nullptr;
    // Bytes the drain may write.  Written by the page's worker with
    // release, once they are made; read by the drain with acquire.  Final
    // once `sealed`.
    std::atomic<std::size_t> published{0};
    // Written by the page's worker with release; read by the drain with
    // acquire.
    std::atomic<bool> sealed{false};
    // Bytes written or copied out.  Written under both locks by the drain
    // and by the worker writing in place, and under the table lock by the
    // worker that takes the page free; read by them under the output lock.
    std::size_t sent = 0;
    // Listed in a job, or free.  Under the table lock: set by its worker,
    // cleared by the drain (written) or its worker (left empty).
    bool in_use = false;
};

struct job {
    // All under the table lock.  The taker sets state, worker and chunks;
    // the worker moves the state (taken -> begun or passed_over, begun ->
    // done), takes the chunks after and appends pages; the drain removes
    // pages once written.  Read by the drain and by the workers of the jobs
    // before and after it.
    job_state state = job_state::taken;
    int worker = 0;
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
    // Set before the workers start.
    int id = 0;
    // The only worker, on the main thread: it does the coordinator's duties
    // between its blocks.
    bool coordinates = false;
    // The worker's own, touched by no other thread.
    block_reader first, second;
    // What the files' extents tell from where it reads; null where all is
    // read.
    extent_map *map = nullptr;
    sink out;
    report_lines report{out};
    std::int64_t job_index = -1;
    int page_index = -1;           // the page being filled, or -1
    bool discarding_pages = false; // the run is over: what is made goes nowhere
    int pages_filled = 0;          // pages it filled in the chunk it compares now
    // It waits for a page: any drain may copy its pages out.  Under the
    // table lock: written by the worker, read by the drain.
    bool waits_for_page = false;
    // One of its pages is free again, or its job became the one being
    // written, or the run stops; with the table lock.  Its own, so that a
    // page written wakes no other worker.
    condition page_freed;
    // Written by the main thread when it starts the worker, read at the join.
    pthread_t thread{};
};

struct engine {
    // Set before the workers start; read by all.
    engine_sizes sizes;
    engine_input input_1, input_2;
    std::int64_t last_chunk = no_limit; // the chunk that goes on to the end
    // The stretch compared (compare_range): chunk 0 starts at `origin`, and
    // the last chunk ends at `stretch_end`, from where its job goes on up to
    // the first equal pair; no_limit where the run goes on to the end.
    std::int64_t origin = 0;
    std::int64_t stretch_end = no_limit;
    // Whether standard output is the null device or a terminal is read from
    // process.out, written before the comparison starts.
    int job_slots = 0;
    job *jobs = nullptr;
    page *pages = nullptr; // pages_per_worker + 1 for each worker, the last its scratch
    worker *crew = nullptr;
    char *maps = nullptr;   // room for an extent_map for each worker
    char *buffer = nullptr; // the drain's own, for the front and for copied bytes
    // A block of zeros, never written: a hole's bytes, as a read gives them.
    const unsigned char *zeros = nullptr;
    int wake_fd = -1;   // the coordinator is woken through it; -1 without threads
    int cancel_fd = -1; // readable once the run is cancelled; -1 without threads

    // The job table.  Everything below it up to the output lock is under it.
    mutex table;
    // A job moved on or was written, or output_bound was cleared, or the run
    // stops.  Waited on by workers for a job to take and for the job after
    // theirs to begin.
    condition table_changed;
    std::int64_t next_chunk = 0; // the first chunk no job has taken: the takers
    std::int64_t taken = 0;      // jobs taken: the takers
    std::int64_t retired = 0;    // jobs written and done with: the drain
    // The report is made faster than it is written: a worker ahead of the
    // writes filled all its pages.  No new job is taken meanwhile, while
    // one is not yet written, so that the job being written takes the
    // chunks after it, and the writes stay on its processor: writes made
    // from one processor after another cost the kernel more.  Set by a
    // worker that waits for a page; cleared by one whose chunk filled few
    // pages.  Several workers start so: the first job's first block tells
    // whether the others are to take jobs.
    bool output_bound = false;

    // Held by the thread that drains; read and written only by it.
    mutex output;
    // The most demanding drain_mode asked for by a thread that found the
    // output lock taken, or 0: raised by any thread, taken (exchanged for
    // 0) by the next holder.  Sequentially consistent.
    std::atomic<int> drain_wanted{0};
    // Under the output lock.
    std::size_t held = 0; // bytes in `buffer`, the front of what is not yet written
    std::int64_t writes = 0;
    // A write of this run failed and made the run's one write-error
    // ending: what follows is dropped.  Not process.writes.output_broken,
    // which may have been set before the run (a terminal that refused the
    // "Comparing" line): the run's first write then fails and still makes
    // that ending.
    bool write_failed = false;
    ending result_how = ending::same_length;
    std::int64_t result_end = 0;

    // Set once by cancel() (the main thread); read by all, relaxed, as a
    // hint to stop: what it stops is then settled under a lock.
    std::atomic<bool> cancelled{false};
    // result_how is known: set by the drain with release, under the output
    // lock; read by all (relaxed to stop, acquire to read the result).
    std::atomic<bool> finished{false};
    // A signal asked the run to end: set by the main thread, read by it.
    std::atomic<bool> interrupted{false};
    // Set by any worker, relaxed; read at the end, after the joins.
    std::atomic<bool> difference_seen{false};
    // Positions compared, for the status line: added to by the workers,
    // read by the coordinator, relaxed.
    std::atomic<std::int64_t> compared{0};
    // Worker threads not yet ended: the main thread adds one before it
    // starts each, each takes one off as it ends; read by the coordinator.
    std::atomic<int> working{0};
};

enum drain_mode {
    drain_chunks = 1, // whole writes only
    drain_due = 2,    // whatever is published
    drain_final = 3,  // whatever is published, at the end: a failure ends nothing
};

// The coordinator's own: the timed flush and the status line's pace.  One
// for the coordinator thread, or one for the worker that coordinates.
struct coordinator_state {
    std::int64_t next_look = 0;
    std::int64_t waiting_since = 0; // report bytes have waited since then, or 0
    std::int64_t writes_seen = -1;
    // How long the reads of the worker that coordinates took since the
    // last look: bytes that would wait too long if the next reads take as
    // long go out before them.
    std::int64_t read_ns = 0;
};

inline bool stopping(const engine &e)
{
    return e.cancelled.load(std::memory_order_relaxed) ||
           e.finished.load(std::memory_order_relaxed);
}

inline job &slot(engine &e, std::int64_t index) { return e.jobs[index % e.job_slots]; }
inline page &page_of(engine &e, int index) { return e.pages[index]; }
inline int pages_each(const engine &e) { return e.sizes.pages_per_worker + 1; }

// Whether job `index` is the first not yet written: the one the stream
// writes now.  Under the table lock.
inline bool being_written(const engine &e, std::int64_t index) { return index == e.retired; }

// job_table.cpp.  Each takes the table lock.
bool take_job(worker &w);
bool mark_begun(worker &w, std::optional<std::int64_t> begin);
std::int64_t limit_after(worker &w, std::int64_t limit, std::int64_t &next_job, bool &last);
void after_first_block(worker &w);
bool mark_done(worker &w, std::int64_t at, std::optional<ending> how);
std::int64_t chunk_start(const engine &e, std::int64_t chunk);
std::int64_t chunk_end(const engine &e, std::int64_t chunk);

// stream.cpp.
void finish(engine &e, ending how, std::int64_t end, bool before_any = false);
void drain_locked(engine &e, int mode, int drainer);
void drain(engine &e, int mode, int drainer, bool wait = false);
void release_output(engine &e, lock_hold &out, int drainer);
void look_for_waiting_bytes(engine &e, coordinator_state &c, std::int64_t now);

// pages.cpp.
char *make_page_room(sink &s);
void page_line_end(sink &s);
char *next_page(worker &w, bool last);
void publish(worker &w);

// worker.cpp.
void work(worker &w);
void *worker_main(void *argument);

// coordinator.cpp.
void wake(int fd);
bool coordinator_tick(engine &e, coordinator_state &c);
bool coordinate(engine &e);
void cancel(engine &e);
void lock_output_for_the_end(engine &e);

} // namespace engine_parts
