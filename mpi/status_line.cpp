// SPDX-License-Identifier: MIT
// The status line across ranks: rank 0 draws it, as vortanex draws its
// own, with the positions compared by every rank.  A comparing rank tells
// rank 0 its count at its engine's pace (a few times a second, only while
// rank 0 draws a line); rank 0 adds them up with its own.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "job.h"
#include "process.h"

namespace mpi_job {

namespace {

// A comparing rank's count, all on its main thread (the engine calls
// `tell` between blocks or as its coordinator wakes): the positions of the
// stretches it has finished, and the count in flight to rank 0.
std::int64_t finished = 0;
std::int64_t in_flight = 0;
MPI_Request telling = MPI_REQUEST_NULL;

// Sends `whole` to rank 0 unless it is the count sent last; `wait`: after
// the one still on its way, which otherwise makes this one wait for the
// next look.
void send_count(std::int64_t whole, bool wait)
{
    int done = 1;
    if (telling != MPI_REQUEST_NULL) {
        if (wait)
            wait_quietly(telling);
        else
            MPI_Test(&telling, &done, MPI_STATUS_IGNORE);
    }
    if (done != 0 && whole != in_flight) {
        in_flight = whole;
        MPI_Isend(&in_flight, 1, MPI_INT64_T, 0, tag_count, MPI_COMM_WORLD, &telling);
    }
}

std::int64_t tell(std::int64_t own)
{
    send_count(finished + own, false);
    return finished + own;
}

// Rank 0's, all on its main thread: the last count each rank told, their
// sum, and the positions of rank 0's own pieces that it has finished.
std::int64_t *told = nullptr;
std::int64_t told_sum = 0;
std::int64_t own_finished = 0;

// While rank 0 compares a piece of its own, its engine calls this between
// blocks: the counts that came meanwhile are taken, so that the line does
// not stand still while the piece's reads wait.
void receive_counts()
{
    for (;;) {
        int ready = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, tag_count, MPI_COMM_WORLD, &ready, &status);
        if (ready == 0)
            return;
        receive_count(status.MPI_SOURCE);
    }
}

std::int64_t add_up(std::int64_t own)
{
    receive_counts();
    const std::int64_t whole = told_sum + own_finished + own;
    // A rank's count runs on past its stretch's end to the next begin, for
    // a moment, before its stretch is counted whole.
    const std::int64_t total = process.progress.total;
    return total >= 0 ? std::min(whole, total) : whole;
}

} // namespace

void count_for_rank_0() { process.progress.whole = tell; }

// A finished stretch is told at once: the rank may wait for room before
// its engine looks again.
void count_finished(std::int64_t positions)
{
    finished += positions;
    if (process.progress.whole != nullptr)
        send_count(finished, true);
}

void send_last_count()
{
    if (telling != MPI_REQUEST_NULL)
        wait_quietly(telling);
}

void count_all_ranks()
{
    told = new std::int64_t[static_cast<std::size_t>(world_size)]();
    process.progress.whole = add_up;
}

void receive_count(int from)
{
    std::int64_t count = 0;
    MPI_Recv(&count, 1, MPI_INT64_T, from, tag_count, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (told == nullptr)
        return;
    told_sum += count - told[from];
    told[from] = count;
}

void own_count_finished(std::int64_t positions) { own_finished += positions; }

void look_at_launchers_terminal(bool take_it)
{
    if (isatty(STDERR_FILENO) == 1)
        return;
    // Opened without waiting: a FIFO that nobody reads any more fails to
    // open instead of holding rank 0 up.
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%ld/fd/2", static_cast<long>(getppid()));
    const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    if (isatty(fd) == 1) {
        process.out.error_forwarded_to_terminal = true;
        if (take_it && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0 &&
            dup2(fd, STDERR_FILENO) == STDERR_FILENO) {
            process.out.terminal_owner = getpgid(getppid());
            // Rank 0's own group is never the one in front: on a terminal
            // set to stop the writes of groups behind (stty tostop), each
            // of its writes would stop it, and the job with it.
            std::signal(SIGTTOU, SIG_IGN);
        }
    }
    close(fd);
}

} // namespace mpi_job
