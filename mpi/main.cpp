// SPDX-License-Identifier: MIT
// vortanex-mpi: the comparison of vortanex shared among the ranks of an MPI
// job, with the report, the closing message and the exit status of one
// process.  DESIGN.md beside this file tells how.
//
// Rank 0 runs the program as vortanex does (command line, opening, plan,
// closing message, exit status) and, in the place of the engine, hands
// stretches of the inputs to the other ranks and writes their reports in
// order.  Each other rank compares the stretches it takes with the engine
// (compare_range), into a pipe that a thread of its own empties, sending
// the bytes to rank 0 once its stretch is the front one.
//
// VORTANEX_MPI_STRETCH (bytes) and VORTANEX_MPI_THREADS (threads of each
// comparing rank) change the plan's choices.  VORTANEX_MPI_OUTPUT names a
// file that rank 0 writes the report into itself, in the place of its
// standard output, which mpirun forwards slowly, and drops in part when
// the job fails.
#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "clock.h"
#include "engine.h"
#include "entry.h"
#include "exit_status.h"
#include "input.h"
#include "locks.h"
#include "output.h"
#include "plan.h"
#include "process.h"
#include "signals.h"

namespace {

enum tag : int {
    tag_setup = 1, // rank 0 -> all: what the run is (a broadcast)
    tag_want,      // a rank asks for a stretch
    tag_stretch,   // rank 0 answers: a stretch's index, or -1 for none
    tag_go,        // rank 0: send the stretch's report now, or drop it
    tag_data,      // report bytes of the front stretch
    tag_end,       // a stretch's report is whole: how it ended
    tag_bye,       // a rank has nothing more to send
};

// The most report bytes in one message.
constexpr std::size_t most_data = 1024 * 1024;
// A stretch, where the user does not choose: some tens of MiB, fewer for a
// pair that would otherwise give some ranks nothing to do.
constexpr std::int64_t default_stretch = 64 * 1024 * 1024;
// Stretches handed out ahead of the one being written, for each comparing
// rank: rank 0 keeps the results of that many, whatever the files' size.
constexpr int stretches_ahead = 4;
// Bytes of report that waited this long on rank 0 go out.
constexpr std::int64_t longest_wait_ns = 1'000'000'000;
// How long rank 0 sleeps, with the signals let in, when no message waits:
// after this many looks in a row found none, so that a report that streams
// in is not held up by the sleeps.
constexpr std::int64_t idle_ns = 100'000;
constexpr int looks_before_sleeping = 200;

struct setup {
    std::int64_t shared = 0; // 0: rank 0 did or does it all; 1: the ranks share it
    std::int64_t length = 0;
    std::int64_t stretch = 0;
    std::int64_t chunk = 0;
    std::int64_t terminal = 0;
    std::int64_t null_device = 0;
    std::int64_t skip_known = 1;
    std::int64_t name_size_1 = 0, name_size_2 = 0;
};

// What a rank tells of a stretch it compared.
struct stretch_result {
    std::int64_t index = 0;
    std::int64_t how = 0;
    std::int64_t byte_count = 0;
    std::int64_t difference_seen = 0;
    std::int64_t written = 1;
};

struct go_message {
    std::int64_t index = 0;
    std::int64_t drop = 0;
};

int world_rank = 0, world_size = 1;
bool threads_shared = false; // MPI lets every thread of a rank call it

long setting(const char *name, long otherwise)
{
    const char *value = std::getenv(name);
    return value == nullptr || *value == '\0' ? otherwise : std::strtol(value, nullptr, 10);
}

std::int64_t stretch_count(std::int64_t length, std::int64_t stretch)
{
    return length <= stretch ? 1 : (length + stretch - 1) / stretch;
}

engine_stretch stretch_at(const setup &s, std::int64_t index)
{
    const bool last = index + 1 >= stretch_count(s.length, s.stretch);
    return {index * s.stretch, last ? -1 : (index + 1) * s.stretch};
}

// The one run of the job: rank 0's, in the place of compare_inputs.
struct writer {
    setup plan;
    engine_sizes sizes;
    const engine_input *first = nullptr, *second = nullptr;
    std::int64_t count = 0; // stretches
    // A ring of the stretches handed out and not yet written past.
    struct slot {
        int owner = 0;
        bool go_sent = false, ended = false;
        stretch_result result;
    };
    slot *ring = nullptr;
    std::int64_t window = 0;
    std::int64_t next = 0, front = 0;
    bool over = false; // the ending is known: nothing more is handed out
    comparison_result result;
    bool write_failed = false;
    int *waiting = nullptr; // ranks that asked while the window was full
    int waiting_count = 0;
    int gone = 0; // ranks that said bye
    char *buffer = nullptr;
    std::size_t held = 0;
    std::int64_t held_since = 0;

    slot &at(std::int64_t index) { return ring[index % window]; }

    // Writes the complete line pairs held, or only when a whole write is
    // due; what follows the last pair's end waits for the rest of it.
    void write_held(bool all)
    {
        if (held == 0)
            return;
        std::size_t size = held;
        if (!all) {
            if (!plan.terminal && held < sizes.page &&
                monotonic_ns() - held_since < longest_wait_ns)
                return;
            while (size >= 2 && !(buffer[size - 1] == '\n' && buffer[size - 2] == '\n'))
                --size;
            if (size < 2)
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

    void send_go(std::int64_t index, bool drop)
    {
        slot &s = at(index);
        if (s.go_sent)
            return;
        s.go_sent = true;
        go_message m{index, drop ? 1 : 0};
        MPI_Send(&m, 2, MPI_INT64_T, s.owner, tag_go, MPI_COMM_WORLD);
    }

    void drop_after(std::int64_t from)
    {
        for (std::int64_t k = from; k < next; ++k)
            send_go(k, true);
    }

    void answer(int rank)
    {
        std::int64_t index = -1;
        if (!over && next < count) {
            if (next - front >= window) {
                waiting[waiting_count++] = rank;
                return;
            }
            index = next++;
            slot &s = at(index);
            s = slot{};
            s.owner = rank;
        }
        MPI_Send(&index, 1, MPI_INT64_T, rank, tag_stretch, MPI_COMM_WORLD);
        if (index >= 0 && index == front)
            send_go(index, false);
    }

    void on_end(const stretch_result &r)
    {
        if (over)
            return;
        at(r.index).ended = true;
        at(r.index).result = r;
        while (front < next && at(front).ended) {
            const stretch_result &done = at(front).result;
            result.difference_seen = result.difference_seen || done.difference_seen != 0;
            result.written = result.written && done.written != 0;
            const auto how = static_cast<ending>(done.how);
            if (how != ending::stretch_end) {
                over = true;
                result.how = how;
                result.byte_count = done.byte_count;
                drop_after(front + 1);
                break;
            }
            ++front;
        }
        // Every stretch's report ends on a complete line pair.
        write_held(false);
        if (!over && front < next)
            send_go(front, false);
        const int asked = waiting_count;
        waiting_count = 0;
        for (int k = 0; k < asked; ++k)
            answer(waiting[k]);
    }

    // Where every comparing rank has left before the end (none could open
    // the files), rank 0 compares the rest itself.
    void compare_the_rest()
    {
        write_held(true);
        const comparison_result rest =
            compare_range(*first, *second, plan.length, sizes, {front * plan.stretch, -1});
        result.how = rest.how;
        result.byte_count = rest.byte_count;
        result.difference_seen = result.difference_seen || rest.difference_seen;
        result.written = result.written && rest.written;
    }

    bool interrupted() const { return process.signals.ending != 0; }

    comparison_result run()
    {
        held = out_take_front(buffer);
        held_since = monotonic_ns();
        int looks = 0;
        while (gone < world_size - 1 && !interrupted()) {
            int ready = 0;
            MPI_Status status;
            MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &ready, &status);
            if (ready == 0) {
                if (++looks >= looks_before_sleeping) {
                    looks = 0;
                    write_held(false);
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
                write_held(false);
                break;
            }
            case tag_end: {
                stretch_result r;
                MPI_Recv(&r, 5, MPI_INT64_T, from, tag_end, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                on_end(r);
                break;
            }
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
};

// Rank 0's comparison, in the place of compare_inputs: shared among the
// ranks where both inputs are regular files and there are ranks to share
// with; otherwise made here alone, as vortanex makes it.
bool setup_sent = false;

comparison_result share_comparison(const engine_input &first, const engine_input &second,
                                   std::int64_t length, const engine_sizes &sizes)
{
    setup s;
    s.length = length;
    s.shared = world_size > 1 && threads_shared && length >= 0 ? 1 : 0;
    s.stretch = setting("VORTANEX_MPI_STRETCH", 0);
    if (s.stretch <= 0) {
        const std::int64_t share = length / (stretches_ahead * std::max(1, world_size - 1));
        s.stretch = std::clamp<std::int64_t>(share, sizes.chunk, default_stretch);
    }
    // A stretch is made of whole chunks, four at least where it can be.
    s.chunk = std::clamp<std::int64_t>(s.stretch / 4, 1, sizes.chunk);
    s.stretch = (s.stretch + s.chunk - 1) / s.chunk * s.chunk;
    s.terminal = output().terminal ? 1 : 0;
    s.null_device = output().null_device ? 1 : 0;
    s.skip_known = sizes.skip_known ? 1 : 0;
    s.name_size_1 = static_cast<std::int64_t>(std::strlen(process.file_name_1));
    s.name_size_2 = static_cast<std::int64_t>(std::strlen(process.file_name_2));
    MPI_Bcast(&s, sizeof s / sizeof(std::int64_t), MPI_INT64_T, 0, MPI_COMM_WORLD);
    setup_sent = true;
    if (s.shared == 0)
        return compare_inputs(first, second, length, sizes);
    MPI_Bcast(const_cast<char *>(process.file_name_1), static_cast<int>(s.name_size_1), MPI_CHAR, 0,
              MPI_COMM_WORLD);
    MPI_Bcast(const_cast<char *>(process.file_name_2), static_cast<int>(s.name_size_2), MPI_CHAR, 0,
              MPI_COMM_WORLD);

    writer w;
    w.plan = s;
    w.sizes = sizes;
    w.sizes.chunk = s.chunk;
    w.first = &first;
    w.second = &second;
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

// Waits for `request` to complete without keeping a processor: MPI's own
// waits poll, and would take it from the engine's threads.
void wait_quietly(MPI_Request &request)
{
    for (int looks = 0;; ++looks) {
        int done = 0;
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done != 0)
            return;
        if (looks > 100) {
            const timespec pause{0, 50'000};
            nanosleep(&pause, nullptr);
        }
    }
}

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
            MPI_Send(&item.result, 5, MPI_INT64_T, 0, tag_end, MPI_COMM_WORLD);
    }
}

// The number of ranks on this rank's machine, itself included.
int ranks_here()
{
    MPI_Comm node;
    if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node) !=
        MPI_SUCCESS)
        return 1;
    int size = 1;
    MPI_Comm_size(node, &size);
    MPI_Comm_free(&node);
    return size;
}

// A rank other than 0: it compares the stretches it takes.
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
    // The engine's waits and writes take the signals as vortanex's do; a
    // signal that ends the run ends this rank by it.
    signals_setup(false);

    // A rank that cannot open a file takes no stretch: the others do the
    // work, or rank 0 where none can.
    input_file &first = process.file_1, &second = process.file_2;
    if (first.open(name_1) && second.open(name_2)) {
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
    }
    std::int64_t none = 0;
    MPI_Send(&none, 1, MPI_INT64_T, 0, tag_bye, MPI_COMM_WORLD);
}

} // namespace

int main(int argc, char **argv)
{
    int provided = MPI_THREAD_SINGLE;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
    threads_shared = provided == MPI_THREAD_MULTIPLE;
    MPI_Comm_rank(MPI_COMM_WORLD, &world_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &world_size);
    const int sharing = ranks_here();
    int status = 0;
    if (world_rank == 0) {
        const char *report = std::getenv("VORTANEX_MPI_OUTPUT");
        if (report != nullptr && *report != '\0') {
            const int fd = open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
                const char *words[] = {"vortanex-mpi: cannot write the report to \"", report,
                                       "\": ", std::strerror(errno), "\n"};
                for (const char *word : words)
                    [[maybe_unused]] const ssize_t ignored =
                        write(STDERR_FILENO, word, std::strlen(word));
                status = exit_write_error;
            }
            if (fd > STDOUT_FILENO)
                close(fd);
        }
        if (status == 0)
            status = run_program(argv, nullptr, share_comparison);
        if (!setup_sent) {
            // The program ended before comparing: nothing for the others.
            setup s;
            MPI_Bcast(&s, sizeof s / sizeof(std::int64_t), MPI_INT64_T, 0, MPI_COMM_WORLD);
        }
    } else {
        setup s;
        MPI_Bcast(&s, sizeof s / sizeof(std::int64_t), MPI_INT64_T, 0, MPI_COMM_WORLD);
        if (s.shared != 0)
            compare_stretches(s, sharing);
    }
    MPI_Finalize();
    return status;
}
