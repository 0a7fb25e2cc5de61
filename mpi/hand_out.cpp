// SPDX-License-Identifier: MIT
// Rank 0's work counter: it hands out stretches in order, a window of them
// ahead of the front, tells the front stretch's rank to send its report,
// and takes the stretches' endings in order.  Rank 0 takes stretches for
// itself too, one at a time.
#include "writer.h"

namespace mpi_job {

void writer::send_go(std::int64_t index, bool drop)
{
    slot &s = at(index);
    if (s.go_sent)
        return;
    s.go_sent = true;
    // Rank 0's own stretch needs no go: it is compared once it is the front.
    if (s.owner == 0)
        return;
    // A go that is no drop is for the front stretch only: every report
    // before it is written, and the file ends where this one starts.
    go_message m{index, drop ? 1 : 0, file_end};
    MPI_Send(&m, go_words, MPI_INT64_T, s.owner, tag_go, MPI_COMM_WORLD);
}

void writer::drop_after(std::int64_t from)
{
    for (std::int64_t k = from; k < next; ++k)
        send_go(k, true);
}

void writer::answer(int rank)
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
    // Rank 0 takes a stretch after each one it hands out: the first ones
    // go to the ranks that wait for work.
    if (index >= 0)
        claim();
}

void writer::claim()
{
    if (own >= 0 || over || next >= count || next - front >= window ||
        report_seen > front * plan.stretch)
        return;
    own = next++;
    own_at = own * plan.stretch;
    own_seen = false;
    own_written = true;
    own_bytes = 0;
    slot &s = at(own);
    s = slot{};
    s.owner = 0;
}

void writer::on_end(const stretch_result &r)
{
    if (over)
        return;
    at(r.index).ended = true;
    at(r.index).result = r;
    while (front < next && at(front).ended) {
        const stretch_result &done = at(front).result;
        result.difference_seen = result.difference_seen || done.difference_seen != 0;
        result.written = result.written && done.written != 0;
        file_end += done.report_bytes;
        if (plan.in_place != 0 && at(front).owner != 0)
            report_seen += done.report_bytes;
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

} // namespace mpi_job
