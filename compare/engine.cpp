// SPDX-License-Identifier: MIT
// The engine's memory, its threads, and compare_inputs: one worker is the
// main thread; several are threads of their own, watched by the main
// thread as the coordinator.
#include "engine.h"

#include <algorithm>
#include <new>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>

#include "engine_state.h"
#include "output.h"
#include "process.h"
#include "signals.h"

namespace engine_parts {

namespace {

// A worker's stack: its frames are few and small.
constexpr std::size_t worker_stack_size = 256 * 1024;
// Where memory is short, pages and blocks may be as small as this.
constexpr std::size_t smallest_buffer = 16 * 1024;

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
        size += round_up(sizeof(worker) * static_cast<std::size_t>(sizes.workers), 64);
        const std::size_t maps_at = size;
        size += round_up(sizeof(extent_map) * static_cast<std::size_t>(sizes.workers), 4096);
        size = round_up(size, 4096);
        const std::size_t data_at = size;
        // A worker's scratch page takes one reservation at a time.
        size += (page_room * static_cast<std::size_t>(sizes.pages_per_worker) +
                 round_up(output_reserve_limit, 64) + 2 * block) *
                static_cast<std::size_t>(sizes.workers);
        // The block of zeros, which a hole's side of a block is made of.
        size += block;
        // The writer's buffer: the front, and less than a whole write copied.
        size += round_up(sizes.page + front_capacity, 64);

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
        e->maps = base + maps_at;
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
        e->zeros = reinterpret_cast<const unsigned char *>(data);
        e->buffer = data + block;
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

} // namespace

} // namespace engine_parts

comparison_result compare_inputs(const engine_input &first, const engine_input &second,
                                 std::int64_t length, const engine_sizes &sizes)
{
    return compare_range(first, second, length, sizes, {});
}

comparison_result compare_range(const engine_input &first, const engine_input &second,
                                std::int64_t length, const engine_sizes &wanted,
                                const engine_stretch &stretch)
{
    using namespace engine_parts;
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
        result.how = ending::no_memory;
        return result;
    }
    engine &e = *found;
    e.input_1 = first;
    e.input_2 = second;
    // One worker has one chunk, which goes on to the end; several share
    // those of the known length, the last going on to the end.  A stretch's
    // chunks are those from its start to its end, or to the known length.
    e.origin = stretch.start;
    if (stretch.end >= 0)
        e.stretch_end = stretch.end;
    const std::int64_t span =
        stretch.end >= 0 ? stretch.end - stretch.start : length - stretch.start;
    e.last_chunk = e.sizes.workers == 1 || span <= 0 || length < 0 ? 0 : (span - 1) / e.sizes.chunk;
    e.output_bound = e.sizes.workers > 1;
    e.held = out_take_front(e.buffer);
    for (int w = 0; w < e.sizes.workers; ++w) {
        worker &each = e.crew[w];
        each.out.line_buffered = process.out.terminal;
        each.first.fd = first.fd;
        each.second.fd = second.fd;
        // Several workers read at their jobs' offsets; so does one that
        // passes over ranges not read, and whose extent questions move the
        // offsets.
        each.first.positional = e.sizes.workers > 1 || !first.may_wait;
        each.second.positional = e.sizes.workers > 1 || !second.may_wait;
        // Within one block there is nothing to pass over: one read each
        // is all, and the kernel is not asked.
        if (e.sizes.skip_known && first.file != nullptr && second.file != nullptr &&
            length > static_cast<std::int64_t>(e.sizes.block))
            each.map = new (e.maps + static_cast<std::size_t>(w) * sizeof(extent_map))
                extent_map(*first.file, *second.file);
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
        only.first.positional = !first.may_wait;
        only.second.positional = !second.may_wait;
        e.sizes.workers = 1;
        e.last_chunk = 0;
        work(only);
        going_on = !e.interrupted;
    } else {
        // The workers that did start do the job.
        if (started < e.sizes.workers) {
            lock_hold hold(e.table);
            e.sizes.workers = started;
        }
        going_on = coordinate(e);
    }

    cancel(e);
    if (!going_on) {
        // Every complete line pair made before the signal goes out; the
        // run still being built does not.  The workers are left as they are:
        // one may wait on an input that never comes.
        out_write_the_end();
        write_stream(e, write_mode::last);
        result.how = ending::interrupted;
        return result;
    }
    for (int w = 0; w < started; ++w)
        pthread_join(e.crew[w].thread, nullptr);
    // Whole writes first, as one thread makes them while it compares.
    write_stream(e, write_mode::whole);
    write_stream(e, write_mode::last);
    if (process.signals.ending != 0) {
        // A signal came while the last bytes went out, and made them give
        // way: they go out now, before the program dies of it.
        out_write_the_end();
        write_stream(e, write_mode::last);
        result.how = ending::interrupted;
        return result;
    }
    result.how = e.result_how;
    result.byte_count = e.result_end;
    // A stretch whose every chunk was passed over makes no report and has
    // no ending of its own: the stretch before covers it.
    if (!e.finished.load() && e.stretch_end != no_limit) {
        result.how = ending::stretch_end;
        result.byte_count = e.stretch_end;
    }
    result.difference_seen = e.difference_seen.load();
    result.written = !e.write_failed;
    return result;
}
