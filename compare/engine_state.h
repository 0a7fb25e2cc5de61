// SPDX-License-Identifier: MIT
// The engine's shared state, and what each of its rooms offers the others.
// ENGINE.md names the words (job, page, stream, writer, coordinator) and
// draws the road.  Each shared field says who writes it, who reads it, and
// under which lock or memory order.  The rooms:
//
//   job_table.cpp    jobs taken, their state moves, the chunks after them
//   stream.cpp       the writer: pages in job order, whole writes, the
//                    timed flush, the one write-error ending
//   pages.cpp        a worker's pages: taking, sealing, handing over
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
// sees each line pair within a fifth of a second of its finding: they are
// looked for at the coordinator's looks, a tenth of a second apart.
constexpr std::int64_t longest_wait_ns = 100'000'000;
// How often the one worker that coordinates lets in the signals held off
// meanwhile.
constexpr std::int64_t signals_period_ns = 1'000'000;

enum class job_state {
    taken,       // its worker looks for its begin
    begun,       // `begin` is known: the job before ends there
    passed_over, // its chunk has no equal pair: the job before covers it
    done,        // its worker reached its end: the next job's begin, or an ending
};

struct page {
    // Set when the memory is laid out; read by its worker and the writer.
    char *data = nullptr;
    // Bytes the writer may write.  Written by the page's worker with
    // release, once they are made; read by the writer with acquire.  Final
    // once `sealed`.
    std::atomic<std::size_t> published{0};
    // Written by the page's worker with release; read by the writer with
    // acquire.
    std::atomic<bool> sealed{false};
    // Bytes written or copied out.  Under the table lock: written by the
    // writer, and by the worker that takes the page free; read by the
    // writer.  The one worker on the main thread, which is the writer too,
    // also moves it as it writes a full page in place.
    std::size_t sent = 0;
    // Listed in a job, or free.  Under the table lock: set by its worker,
    // cleared by the writer (written) or its worker (left empty); read by
    // both, the writer to tell whether a waiting worker has a page free.
    bool in_use = false;
};

struct job {
    // All under the table lock.  The taker sets state, worker and chunks;
    // the worker moves the state (taken -> begun or passed_over, begun ->
    // done), takes the chunks after and appends pages; the writer removes
    // pages once written.  Read by the writer and by the workers of the
    // jobs before and after it.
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
    // The only worker, on the main thread: it writes its own pages, and
    // does the coordinator's duties between its blocks.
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
    // It waits for a page: the writer may copy its sealed pages out.  Under
    // the table lock: written by the worker, read by the writer.
    bool waits_for_page = false;
    // One of its pages is free again, or the run stops; notified under the
    // table lock by the writer and by cancel().  Its own, so that a page
    // written wakes no other worker.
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
    char *buffer = nullptr; // the writer's own, for the front and for copied bytes
    // A block of zeros, never written: a hole's bytes, as a read gives them.
    const unsigned char *zeros = nullptr;
    // The coordinator is woken through it: by a worker that sealed a page of
    // the job being written, moved that job on where the writer has work
    // (writer_has_work), is about to wait on the writer, made a line for a
    // terminal, or ended.  -1 without threads.
    int wake_fd = -1;
    int cancel_fd = -1; // readable once the run is cancelled; -1 without threads

    // The job table.  Everything below it up to the writer's own is under it.
    mutex table;
    // A job moved on or was written, or output_bound was cleared, or the run
    // stops.  Waited on by workers for a job to take and for the job after
    // theirs to begin.
    condition table_changed;
    std::int64_t next_chunk = 0; // the first chunk no job has taken: the takers
    std::int64_t taken = 0;      // jobs taken: the takers
    std::int64_t retired = 0;    // jobs written and done with: the writer
    // The report is made faster than it is written: a worker ahead of the
    // writes filled all its pages.  No new job is taken meanwhile, while
    // one is not yet written, so that the job being written takes the
    // chunks after it: more makers would only fill pages that wait for the
    // writer, in memory the writer's copies go through.  Set by a worker
    // that waits for a page; cleared by one whose chunk filled few pages.
    // Several workers start so: the first job's first block tells whether
    // the others are to take jobs.
    bool output_bound = false;
    // Workers that wait for what only the writer's next pass gives: a page
    // freed, a job retired.  A move of the job being written wakes the
    // writer while one waits.  Each waiter counts itself in and out.
    int awaiting_writer = 0;

    // Bytes in `buffer`, the front of what is not yet written.  Written by
    // the writer under the table lock; read by it, and by the workers
    // under the table lock (writer_has_work).
    std::size_t held = 0;

    // The writer's own: the main thread's, which writes the stream (the
    // coordinator, or the one worker), read and written by it alone.
    std::int64_t writes = 0;
    // A write of this run failed and made the run's one write-error
    // ending: what follows is dropped.  Not process.writes.output_broken,
    // which may have been set before the run (a terminal that refused the
    // "Comparing" line): the run's first write then fails and still makes
    // that ending.
    bool write_failed = false;
    ending result_how = ending::same_length;
    std::int64_t result_end = 0;

    // A signal asked the run to end: the main thread's own.
    bool interrupted = false;

    // Set once by cancel() (the main thread), before it notifies every wait
    // under the table lock; read by all, relaxed, as a hint to stop: what
    // it stops is then settled under a lock.
    std::atomic<bool> cancelled{false};
    // result_how is known: set by the writer; read by the workers, relaxed,
    // to stop.  The coordinator cancels the run once it is set, which wakes
    // the workers' waits.
    std::atomic<bool> finished{false};
    // Set by any worker, relaxed; read at the end, after the joins.
    std::atomic<bool> difference_seen{false};
    // Positions compared, for the status line: added to by the workers,
    // read by the coordinator, relaxed.
    std::atomic<std::int64_t> compared{0};
    // Worker threads not yet ended: the main thread adds one before it
    // starts each, each takes one off as it ends; read by the coordinator.
    std::atomic<int> working{0};
};

// What the writer writes.  Where standard output is a terminal, every write
// is `due`.
enum class write_mode {
    whole, // writes of exactly sizes.page bytes only: a failure ends the comparison there
    due,   // whatever is published: a failure ends the comparison, unless it ended before
    last,  // whatever is published, at the end: a failure ends nothing
};

// The coordinator's own: the timed flush and the status line's pace.  One
// for the coordinator, or one for the worker that coordinates.
struct coordinator_state {
    std::int64_t next_look = 0;
    std::int64_t next_signals = 0;  // when signals held off are next let in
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

// A page of worker `w`'s that is free (its scratch page aside), or -1.
// Under the table lock.
inline int free_page(const engine &e, const worker &w)
{
    const int first = w.id * pages_each(e);
    for (int i = first; i < first + e.sizes.pages_per_worker; ++i)
        if (!e.pages[i].in_use)
            return i;
    return -1;
}

// Whether job `index` is the first not yet written: the one the stream
// writes now.  Under the table lock.
inline bool being_written(const engine &e, std::int64_t index) { return index == e.retired; }

// job_table.cpp.  Each takes the table lock.
bool take_job(worker &w);
bool mark_begun(worker &w, std::optional<std::int64_t> begin);
std::int64_t limit_after(worker &w, std::int64_t limit, std::int64_t equal_to,
                         std::int64_t &next_job, bool &last);
void after_first_block(worker &w);
bool mark_done(worker &w, std::int64_t at, std::optional<ending> how);
std::int64_t chunk_start(const engine &e, std::int64_t chunk);
std::int64_t chunk_end(const engine &e, std::int64_t chunk);

// stream.cpp: the writer, on the main thread alone.
void write_stream(engine &e, write_mode mode);
bool writer_has_work(const engine &e);
void look_for_waiting_bytes(engine &e, coordinator_state &c, std::int64_t now);

// pages.cpp.
char *make_page_room(sink &s);
void page_line_end(sink &s);
char *next_page(worker &w, bool last);
void publish(worker &w);
void hand_over(worker &w, write_mode mode);

// worker.cpp.
void work(worker &w);
void *worker_main(void *argument);

// coordinator.cpp.
void wake(int fd);
bool coordinator_tick(engine &e, coordinator_state &c);
bool coordinate(engine &e);
void cancel(engine &e);

} // namespace engine_parts
