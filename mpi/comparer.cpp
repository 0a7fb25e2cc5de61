// SPDX-License-Identifier: MIT
// A comparing rank (any rank but 0): it takes stretches from rank 0's work
// counter and compares each with the engine (compare_range) into a pipe;
// a sender thread of its own empties the pipe, sending the bytes to rank 0
// once rank 0 says the stretch is the front one, then the stretch's ending.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "input.h"
#include "job.h"
#include "locks.h"
#include "output.h"
#include "plan.h"
#include "process.h"
#include "signals.h"

namespace mpi_job {

namespace {

// A comparing rank's stretches, in the order taken: the sender thread
// sends each one's report once rank 0 says so.  At most two: one whose
// report waits to be sent, and the one being compared.
constexpr int most_queued = 2;
struct queued {
    std::int64_t index = 0;
    int fd = -1; // the pipe's end the report is read from
    bool compared = false;
    stretch_result result;
};

struct sender_state {
    mutex lock;
    condition changed;
    queued queue[most_queued];
    int first = 0, count = 0;
    bool no_more = false;
    char *buffer = nullptr;
};

sender_state sender;

void *send_reports(void *)
{
    for (;;) {
        queued item;
        {
            lock_hold hold(sender.lock);
            sender.changed.wait(hold, [] { return sender.count != 0 || sender.no_more; });
            if (sender.count == 0)
                return nullptr;
            item = sender.queue[sender.first];
        }
        go_message go;
        do {
            MPI_Request request;
            MPI_Irecv(&go, 2, MPI_INT64_T, 0, tag_go, MPI_COMM_WORLD, &request);
            wait_quietly(request);
        } while (go.index < item.index);
        // Read to the end, so that the comparison is never held up by a
        // report that is dropped.
        for (;;) {
            const ssize_t got = read(item.fd, sender.buffer, most_data);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            if (go.drop == 0) {
                MPI_Request request;
                MPI_Issend(sender.buffer, static_cast<int>(got), MPI_CHAR, 0, tag_data,
                           MPI_COMM_WORLD, &request);
                wait_quietly(request);
            }
        }
        close(item.fd);
        lock_hold hold(sender.lock);
        sender.changed.wait(hold, [] { return sender.queue[sender.first].compared; });
        item = sender.queue[sender.first];
        sender.first = (sender.first + 1) % most_queued;
        --sender.count;
        sender.changed.notify_all();
        hold.unlock();
        if (go.drop == 0)
            MPI_Send(&item.result, stretch_result_words, MPI_INT64_T, 0, tag_end, MPI_COMM_WORLD);
    }
}

} // namespace

void compare_stretches(const setup &s, int sharing)
{
    char *name_1 = new char[static_cast<std::size_t>(s.name_size_1) + 1]();
    char *name_2 = new char[static_cast<std::size_t>(s.name_size_2) + 1]();
    MPI_Bcast(name_1, static_cast<int>(s.name_size_1), MPI_CHAR, 0, MPI_COMM_WORLD);
    MPI_Bcast(name_2, static_cast<int>(s.name_size_2), MPI_CHAR, 0, MPI_COMM_WORLD);
    output_setup(engine_sizes{}.page);
    // The report is made as rank 0's standard output wants it; this rank
    // draws no status line.
    process.out.terminal = s.terminal != 0;
    process.out.null_device = s.null_device != 0;
    process.out.regular = false;
    process.out.status_line = false;
    if (s.status_line != 0)
        count_for_rank_0();
    // The engine's waits and writes take the signals as vortanex's do; a
    // signal that ends the run ends this rank by it.
    signals_setup(false);

    // Where a rank cannot open a file, the job says so as one process
    // would, and no rank compares.
    input_file &first = process.file_1, &second = process.file_2;
    if (file_not_opened(!first.open(name_1) ? 1 : !second.open(name_2) ? 2 : 0) != 0)
        return;
    {
        storage_facts facts = storage_facts_of(first, second);
        facts.processors = std::max(1, facts.processors / std::max(1, sharing));
        engine_sizes sizes = plan_for(facts);
        sizes.workers = static_cast<int>(setting("VORTANEX_MPI_THREADS", sizes.workers));
        sizes.chunk = s.chunk;
        sizes.skip_known = s.skip_known != 0;
        const engine_input input_1{first.descriptor(), false, &first};
        const engine_input input_2{second.descriptor(), false, &second};
        const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);

        sender.buffer = new char[most_data];
        pthread_t thread;
        pthread_create(&thread, nullptr, send_reports, nullptr);
        for (;;) {
            {
                lock_hold hold(sender.lock);
                sender.changed.wait(hold, [] { return sender.count < most_queued; });
            }
            std::int64_t index = 0;
            MPI_Send(&index, 1, MPI_INT64_T, 0, tag_want, MPI_COMM_WORLD);
            MPI_Request request;
            MPI_Irecv(&index, 1, MPI_INT64_T, 0, tag_stretch, MPI_COMM_WORLD, &request);
            wait_quietly(request);
            if (index < 0)
                break;
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0)
                break;
            // Room for a sparse report, so that the comparison goes on
            // while the stretch waits to be written.
            fcntl(ends[1], F_SETPIPE_SZ, 1024 * 1024);
            dup2(ends[1], STDOUT_FILENO);
            close(ends[1]);
            int place;
            {
                lock_hold hold(sender.lock);
                place = (sender.first + sender.count) % most_queued;
                sender.queue[place] = queued{index, ends[0], false, {}};
                ++sender.count;
                sender.changed.notify_all();
            }
            const comparison_result run =
                compare_range(input_1, input_2, s.length, sizes, stretch_at(s, index));
            if (run.how == ending::interrupted)
                die_of_ending_signal();
            const engine_stretch whole = stretch_at(s, index);
            count_finished((run.how == ending::stretch_end ? whole.end : run.byte_count) -
                           whole.start);
            // The pipe's end is closed: the sender reads the report's end.
            dup2(nowhere, STDOUT_FILENO);
            lock_hold hold(sender.lock);
            queued &item = sender.queue[place];
            item.result = {index, static_cast<std::int64_t>(run.how), run.byte_count,
                           run.difference_seen ? 1 : 0, run.written ? 1 : 0};
            item.compared = true;
            sender.changed.notify_all();
        }
        {
            lock_hold hold(sender.lock);
            sender.no_more = true;
            sender.changed.notify_all();
        }
        pthread_join(thread, nullptr);
        send_last_count();
    }
    std::int64_t none = 0;
    MPI_Send(&none, 1, MPI_INT64_T, 0, tag_bye, MPI_COMM_WORLD);
}

} // namespace mpi_job
