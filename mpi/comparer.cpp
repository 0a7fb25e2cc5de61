// SPDX-License-Identifier: MIT
// A comparing rank (any rank but 0): it takes stretches from rank 0's work
// counter and compares each with the engine (compare_range) into a pipe;
// a sender thread of its own empties the pipe, sending the bytes to rank 0
// once rank 0 says the stretch is the front one, then the stretch's ending.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    std::size_t capacity = 0; // the buffer's bytes
    // Held for each write into the file in place, so that the rank ends by
    // a signal between two writes, never inside one.
    mutex writing;
    // Where the report goes in place: the file's name.
    const char *file_name = nullptr;
};

sender_state sender;

// Whether a signal that ends the run has come to this process: the rank
// is about to end, and starts no more writes.  The signals wait blocked in
// this thread, so the pending ones are looked at too.
bool ending_signal_came()
{
    if (process.signals.ending != 0)
        return true;
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (const int signal : ending_signals)
        if (sigismember(&pending, signal) == 1)
            return true;
    return false;
}

// Ends the rank by the signal that came, from the sender thread: the
// signal, blocked here, is let in, so that its handler notes it.
[[noreturn]] void end_by_the_signal()
{
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : ending_signals)
        sigaddset(&ending, signal);
    pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
    die_of_ending_signal();
}

// A stretch's report on its way out: read from the pipe ahead of the go,
// then sent to rank 0 or written into the file in place.
struct report_out {
    queued item;
    go_message go;
    bool go_here = false, read_all = false;
    std::size_t held = 0;
    int file = -1; // in place: the file, open from the go on
    std::int64_t written = 0;
    bool failed = false;

    // Reads what the pipe has, into the room the buffer has; waits at most
    // `wait_ns` for it (-1: until it comes).
    void read_some(std::int64_t wait_ns)
    {
        const ssize_t got = read(item.fd, sender.buffer + held, sender.capacity - held);
        if (got > 0) {
            held += static_cast<std::size_t>(got);
            return;
        }
        if (got == 0) {
            read_all = true;
            return;
        }
        if (errno == EINTR)
            return;
        if (errno != EAGAIN) {
            read_all = true;
            return;
        }
        pollfd ready{item.fd, POLLIN, 0};
        const timespec pause{0, static_cast<long>(wait_ns)};
        ppoll(&ready, 1, wait_ns < 0 ? nullptr : &pause, nullptr);
    }

    // Writes `size` bytes at the file's place for them, or fails.
    bool write_in_place(const char *data, std::size_t size)
    {
        lock_hold hold(sender.writing);
        if (ending_signal_came())
            end_by_the_signal();
        // Rank 0 takes the lock before it looks at the file's end.
        [[maybe_unused]] const int locked = flock(file, LOCK_EX);
        bool done = true;
        while (size > 0) {
            const ssize_t put = pwrite(file, data, size, item_offset());
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                done = false;
                break;
            }
            data += put;
            size -= static_cast<std::size_t>(put);
            written += put;
        }
        flock(file, LOCK_UN);
        return done;
    }
    std::int64_t item_offset() const { return go.offset + written; }

    // Sends or writes the bytes held: in place only complete line pairs,
    // until the whole report is read, so that the file ends on one.
    void put_out(bool in_place)
    {
        if (go.drop != 0 || failed) {
            held = 0;
            return;
        }
        if (!in_place) {
            for (std::size_t at = 0; at < held;) {
                const std::size_t size = std::min(most_data, held - at);
                MPI_Request request;
                MPI_Issend(sender.buffer + at, static_cast<int>(size), MPI_CHAR, 0, tag_data,
                           MPI_COMM_WORLD, &request);
                wait_quietly(request);
                at += size;
            }
            held = 0;
            return;
        }
        const std::size_t size = read_all ? held : complete_line_pairs(sender.buffer, held);
        if (size == 0)
            return;
        if (!write_in_place(sender.buffer, size)) {
            failed = true;
            held = 0;
            return;
        }
        std::memmove(sender.buffer, sender.buffer + size, held - size);
        held -= size;
    }

    // Takes the go, if it came: the one for this stretch, since the ones
    // for the stretches before it came before.
    void look_for_go(MPI_Request &request, bool in_place)
    {
        int done = 0;
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done == 0)
            return;
        if (go.index < item.index) {
            MPI_Irecv(&go, go_words, MPI_INT64_T, 0, tag_go, MPI_COMM_WORLD, &request);
            return;
        }
        go_here = true;
        if (in_place && go.drop == 0) {
            file = open(sender.file_name, O_WRONLY | O_CLOEXEC);
            // Every part before this one is written and its file closed:
            // a file shorter than that is not the one rank 0 opened (the
            // name is not on a file system that the ranks share).
            struct stat facts;
            failed = file < 0 || fstat(file, &facts) != 0 || !S_ISREG(facts.st_mode) ||
                     facts.st_size < go.offset;
        }
    }
};

void *send_reports(void *)
{
    const bool in_place = sender.file_name != nullptr;
    for (;;) {
        report_out out;
        {
            lock_hold hold(sender.lock);
            sender.changed.wait(hold, [] { return sender.count != 0 || sender.no_more; });
            if (sender.count == 0)
                return nullptr;
            out.item = sender.queue[sender.first];
        }
        fcntl(out.item.fd, F_SETFL, O_NONBLOCK);
        MPI_Request request;
        MPI_Irecv(&out.go, go_words, MPI_INT64_T, 0, tag_go, MPI_COMM_WORLD, &request);
        // Reads ahead until the go comes, then sends or writes the report
        // as it is read.  The pipe is read to the end, so that the
        // comparison is never held up by a report that is dropped.
        for (int looks = 0;;) {
            if (!out.go_here) {
                out.look_for_go(request, in_place);
                ++looks;
            }
            if (out.go_here && out.held > 0)
                out.put_out(in_place);
            if (out.go_here && out.read_all && out.held == 0)
                break;
            if (!out.read_all && out.held < sender.capacity)
                out.read_some(out.go_here ? -1 : 50'000);
            else if (!out.go_here && looks > 100) {
                const timespec pause{0, 50'000};
                nanosleep(&pause, nullptr);
            }
        }
        close(out.item.fd);
        if (out.file >= 0 && close(out.file) != 0)
            out.failed = true;
        lock_hold hold(sender.lock);
        sender.changed.wait(hold, [] { return sender.queue[sender.first].compared; });
        stretch_result result = sender.queue[sender.first].result;
        sender.first = (sender.first + 1) % most_queued;
        --sender.count;
        sender.changed.notify_all();
        hold.unlock();
        if (out.go.drop != 0)
            continue;
        result.report_bytes = out.written;
        // A report that could not be written ends the comparison here, as
        // in one process.
        if (out.failed) {
            result.how = static_cast<std::int64_t>(ending::write_error);
            result.byte_count = 0;
            result.written = 0;
        }
        MPI_Send(&result, stretch_result_words, MPI_INT64_T, 0, tag_end, MPI_COMM_WORLD);
    }
}

} // namespace

void compare_stretches(const setup &s, int sharing)
{
    char *name_1 = new char[static_cast<std::size_t>(s.name_size_1) + 1]();
    char *name_2 = new char[static_cast<std::size_t>(s.name_size_2) + 1]();
    char *name_out = new char[static_cast<std::size_t>(s.name_size_out) + 1]();
    MPI_Bcast(name_1, static_cast<int>(s.name_size_1), MPI_CHAR, 0, MPI_COMM_WORLD);
    MPI_Bcast(name_2, static_cast<int>(s.name_size_2), MPI_CHAR, 0, MPI_COMM_WORLD);
    if (s.in_place != 0) {
        MPI_Bcast(name_out, static_cast<int>(s.name_size_out), MPI_CHAR, 0, MPI_COMM_WORLD);
        sender.file_name = name_out;
    }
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

        // Room for a line pair, whatever the user asks.
        sender.capacity = static_cast<std::size_t>(std::max<long>(
            least_read_ahead, setting("VORTANEX_MPI_READ_AHEAD", static_cast<long>(read_ahead))));
        sender.buffer = new char[sender.capacity];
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
            if (run.how == ending::interrupted) {
                // Not in the middle of a write into the file in place.
                sender.writing.lock();
                die_of_ending_signal();
            }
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
