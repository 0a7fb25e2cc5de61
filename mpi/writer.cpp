// SPDX-License-Identifier: MIT
// Rank 0's writing: the loop that receives the ranks' requests, the front
// stretch's report bytes and the stretches' endings, and writes the report
// in order, in the same writes as one process; and share_comparison, the
// comparison that run_program makes in the place of compare_inputs.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "clock.h"
#include "output.h"
#include "process.h"
#include "progress.h"
#include "signals.h"
#include "writer.h"

namespace mpi_job {

namespace {

// Bytes of report that waited this long on rank 0 go out.
constexpr std::int64_t longest_wait_ns = 100'000'000;
// How long rank 0 sleeps, with the signals let in, when no message waits:
// after this many looks in a row found none, so that a report that streams
// in is not held up by the sleeps.
constexpr std::int64_t idle_ns = 100'000;
constexpr int looks_before_sleeping = 200;

bool interrupted() { return process.signals.ending != 0; }

} // namespace

bool setup_sent = false;

void writer::write_held(bool all)
{
    if (held == 0)
        return;
    std::size_t size = held;
    if (!all) {
        if (!plan.terminal && held < sizes.page && monotonic_ns() - held_since < longest_wait_ns)
            return;
        size = complete_line_pairs(buffer, held);
        if (size == 0)
            return;
    }
    std::size_t written = size;
    if (!write_failed) {
        iovec part{buffer, size};
        bool failed = false;
        written = out_write_parts(&part, 1, size, failed);
        if (failed) {
            write_failed = true;
            written = size;
            if (!over) {
                over = true;
                result.how = ending::write_error;
                result.byte_count = 0;
                drop_after(front + 1);
            }
        }
    }
    std::memmove(buffer, buffer + written, held - written);
    held -= written;
    held_since = monotonic_ns();
}

void writer::compare_the_rest()
{
    write_held(true);
    // The pieces of rank 0's own stretch that it compared are not again.
    std::int64_t from = front * plan.stretch;
    if (own == front) {
        from = own_at;
        result.difference_seen = result.difference_seen || own_seen;
        result.written = result.written && own_written;
    }
    if (plan.in_place != 0)
        lseek(STDOUT_FILENO, file_end + (own == front ? own_bytes : 0), SEEK_SET);
    const comparison_result rest = compare_range(*first, *second, plan.length, sizes, {from, -1});
    result.how = rest.how;
    result.byte_count = rest.byte_count;
    result.difference_seen = result.difference_seen || rest.difference_seen;
    result.written = result.written && rest.written;
}

void writer::compare_own()
{
    write_held(true);
    // The pieces keep the begin rule between them, as stretches do: their
    // reports, one after the other, are the stretch's.
    const engine_stretch whole = stretch_at(plan, own);
    engine_stretch part{own_at, own_at + piece};
    if (whole.end >= 0 ? part.end >= whole.end : part.end >= plan.length)
        part.end = whole.end;
    // In place, the report goes where the reports before it end.
    if (plan.in_place != 0)
        lseek(STDOUT_FILENO, file_end + own_bytes, SEEK_SET);
    const comparison_result run = compare_range(*first, *second, plan.length, own_sizes, part);
    if (plan.in_place != 0)
        own_bytes = lseek(STDOUT_FILENO, 0, SEEK_CUR) - file_end;
    // A signal ends the loop, and the run with it.
    if (run.how == ending::interrupted)
        return;
    own_count_finished((run.how == ending::stretch_end ? part.end : run.byte_count) - part.start);
    own_seen = own_seen || run.difference_seen;
    own_written = own_written && run.written;
    if (run.how == ending::stretch_end && part.end != whole.end) {
        own_at = part.end;
        return;
    }
    const stretch_result r{own,
                           static_cast<std::int64_t>(run.how),
                           run.byte_count,
                           own_seen ? 1 : 0,
                           own_written ? 1 : 0,
                           own_bytes};
    own = -1;
    on_end(r);
}

void writer::end_on_a_line_pair()
{
    // Every rank writes into the file under this lock, whole line pairs in
    // each write: once it is held, no write is under way, and only one
    // that a killed rank did not finish may have left part of a pair.  It
    // is held until this rank ends, and a rank that took the signal starts
    // no more writes.
    [[maybe_unused]] const int locked = flock(STDOUT_FILENO, LOCK_EX);
    struct stat facts;
    if (fstat(STDOUT_FILENO, &facts) != 0)
        return;
    // The file ends on a line pair at file_end, where the front stretch's
    // report begins; the last pair's end after it is looked for from the
    // file's end back, a block at a time, the blocks one byte over.
    const std::int64_t end = facts.st_size;
    std::int64_t cut = file_end, to = end;
    char block[4096];
    while (to > file_end && cut == file_end) {
        const std::int64_t from = std::max(file_end, to - static_cast<std::int64_t>(sizeof block));
        const ssize_t got = pread(STDOUT_FILENO, block, static_cast<std::size_t>(to - from), from);
        if (got != to - from)
            break;
        for (std::int64_t i = got - 1; i >= 1; --i)
            if (block[i] == '\n' && block[i - 1] == '\n') {
                cut = from + i + 1;
                break;
            }
        if (from == file_end)
            break;
        to = from + 1;
    }
    if (cut < end) [[maybe_unused]]
        const int cut_off = ftruncate(STDOUT_FILENO, cut);
}

comparison_result writer::run()
{
    held = out_take_front(buffer);
    held_since = monotonic_ns();
    if (plan.in_place != 0) {
        // The front goes first, and the stretches' reports after it.
        write_held(true);
        file_end = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    }
    int looks = 0;
    while (gone < world_size - 1 && !interrupted()) {
        int ready = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &ready, &status);
        if (ready == 0) {
            // Rank 0's own stretch once it is the front, and only when no
            // message waits: a rank that asks for work is answered first.
            if (own >= 0 && own == front && !over) {
                looks = 0;
                compare_own();
                continue;
            }
            if (++looks >= looks_before_sleeping) {
                looks = 0;
                write_held(false);
                progress_tick(0, monotonic_ns());
                pause_with_signals_let_in(idle_ns);
            }
            continue;
        }
        looks = 0;
        const int from = status.MPI_SOURCE;
        switch (status.MPI_TAG) {
        case tag_want: {
            std::int64_t none = 0;
            MPI_Recv(&none, 1, MPI_INT64_T, from, tag_want, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            answer(from);
            break;
        }
        case tag_data: {
            int size = 0;
            MPI_Get_count(&status, MPI_CHAR, &size);
            MPI_Recv(buffer + held, size, MPI_CHAR, from, tag_data, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE);
            if (held == 0)
                held_since = monotonic_ns();
            held += static_cast<std::size_t>(size);
            report_seen += size;
            write_held(false);
            break;
        }
        case tag_end: {
            stretch_result r;
            MPI_Recv(&r, stretch_result_words, MPI_INT64_T, from, tag_end, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE);
            on_end(r);
            break;
        }
        case tag_count:
            receive_count(from);
            progress_tick(0, monotonic_ns());
            break;
        case tag_bye: {
            std::int64_t none = 0;
            MPI_Recv(&none, 1, MPI_INT64_T, from, tag_bye, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            ++gone;
            break;
        }
        default: {
            // Not ours: taken, so that it waits for nobody.
            char ignored[64];
            MPI_Recv(ignored, sizeof ignored, MPI_CHAR, from, status.MPI_TAG, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE);
            break;
        }
        }
    }
    if (interrupted()) {
        // Every complete line pair received goes out; the job ends by
        // the signal, and mpirun ends the other ranks.
        out_write_the_end();
        write_held(false);
        if (plan.in_place != 0)
            end_on_a_line_pair();
        comparison_result stopped;
        stopped.how = ending::interrupted;
        return stopped;
    }
    if (!over)
        compare_the_rest();
    write_held(true);
    if (write_failed)
        result.written = false;
    return result;
}

// Rank 0's comparison, in the place of compare_inputs: shared among the
// ranks where both inputs are regular files and there are ranks to share
// with; otherwise made here alone, as vortanex makes it.
comparison_result share_comparison(const engine_input &first, const engine_input &second,
                                   std::int64_t length, const engine_sizes &sizes)
{
    setup s;
    s.length = length;
    s.shared = world_size > 1 && threads_shared && length >= 0 ? 1 : 0;
    s.stretch = setting("VORTANEX_MPI_STRETCH", 0);
    if (s.stretch <= 0) {
        const std::int64_t share = length / (stretches_per_rank * world_size);
        s.stretch = std::clamp<std::int64_t>(share, least_stretch, default_stretch);
    }
    // A stretch is made of whole chunks, four at least where it can be.
    s.chunk = std::clamp<std::int64_t>(s.stretch / 4, 1, sizes.chunk);
    s.stretch = (s.stretch + s.chunk - 1) / s.chunk * s.chunk;
    s.terminal = output().terminal ? 1 : 0;
    s.null_device = output().null_device ? 1 : 0;
    s.skip_known = sizes.skip_known ? 1 : 0;
    s.status_line = output().status_line ? 1 : 0;
    s.name_size_1 = static_cast<std::int64_t>(std::strlen(process.file_name_1));
    s.name_size_2 = static_cast<std::int64_t>(std::strlen(process.file_name_2));
    // Into a regular file that VORTANEX_MPI_OUTPUT names, the front
    // stretch's rank writes its report itself.
    const char *report = std::getenv("VORTANEX_MPI_OUTPUT");
    struct stat report_facts;
    if (report != nullptr && *report != '\0' && fstat(STDOUT_FILENO, &report_facts) == 0 &&
        S_ISREG(report_facts.st_mode)) {
        s.in_place = 1;
        s.name_size_out = static_cast<std::int64_t>(std::strlen(report));
    }
    broadcast_setup(s);
    setup_sent = true;
    if (s.shared == 0)
        return compare_inputs(first, second, length, sizes);
    if (s.status_line != 0)
        count_all_ranks();
    MPI_Bcast(const_cast<char *>(process.file_name_1), static_cast<int>(s.name_size_1), MPI_CHAR, 0,
              MPI_COMM_WORLD);
    MPI_Bcast(const_cast<char *>(process.file_name_2), static_cast<int>(s.name_size_2), MPI_CHAR, 0,
              MPI_COMM_WORLD);
    if (s.in_place != 0)
        MPI_Bcast(const_cast<char *>(report), static_cast<int>(s.name_size_out), MPI_CHAR, 0,
                  MPI_COMM_WORLD);

    if (const int refused = file_not_opened(0); refused != 0) {
        // Nothing was compared: the "Comparing" line is not written either.
        char dropped[front_capacity];
        out_take_front(dropped);
        comparison_result none;
        none.how = refused == 1 ? ending::open_failed_1 : ending::open_failed_2;
        return none;
    }

    writer w;
    w.plan = s;
    w.sizes = sizes;
    w.sizes.chunk = s.chunk;
    w.first = &first;
    w.second = &second;
    w.own_sizes = w.sizes;
    // Rank 0 compares with the threads of a comparing rank on its node.
    w.own_sizes.workers = static_cast<int>(
        setting("VORTANEX_MPI_THREADS", std::max(1, sizes.workers / std::max(1, ranks_on_node))));
    // Eight pieces of whole chunks, or one chunk at least.
    w.piece = std::max(s.chunk, s.stretch / 8 / s.chunk * s.chunk);
    w.count = stretch_count(length, s.stretch);
    w.window = stretches_ahead * (world_size - 1);
    w.ring = new writer::slot[static_cast<std::size_t>(w.window)];
    w.waiting = new int[static_cast<std::size_t>(world_size)];
    w.buffer = new char[sizes.page + 2 * most_data + front_capacity];
    const comparison_result result = w.run();
    delete[] w.buffer;
    delete[] w.waiting;
    delete[] w.ring;
    return result;
}

} // namespace mpi_job
