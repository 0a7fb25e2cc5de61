// SPDX-License-Identifier: MIT
// vortanex-mpi: the comparison of vortanex shared among the ranks of an MPI
// job, with the report, the closing message and the exit status of one
// process.  DESIGN.md beside this file tells how.
//
// Rank 0 runs the program as vortanex does (command line, opening, plan,
// closing message, exit status) and, in the place of the engine, hands
// stretches of the inputs to the other ranks and writes their reports in
// order, comparing a stretch of its own between its writes (writer.cpp,
// hand_out.cpp).  Each other rank compares the stretches it takes with
// the engine (comparer.cpp).
//
// VORTANEX_MPI_STRETCH (bytes) and VORTANEX_MPI_THREADS (threads of each
// rank) change the plan's choices.  VORTANEX_MPI_OUTPUT names a file that
// the report goes into, in the place of rank 0's standard output, which
// mpirun forwards slowly, and drops in part when the job fails: where it
// is a regular file, each stretch's rank writes its part in place.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "entry.h"
#include "exit_status.h"
#include "job.h"

namespace mpi_job {

int world_rank = 0, world_size = 1;
bool threads_shared = false;
int ranks_on_node = 1;

} // namespace mpi_job

using namespace mpi_job;

namespace {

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

// Whether an argument names the file that `facts` describe.
bool names_file(char **argv, const struct stat &facts)
{
    for (char **name = argv + 1; *name != nullptr; ++name) {
        struct stat named;
        if (stat(*name, &named) == 0 && named.st_dev == facts.st_dev &&
            named.st_ino == facts.st_ino)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    int provided = MPI_THREAD_SINGLE;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
    threads_shared = provided == MPI_THREAD_MULTIPLE;
    MPI_Comm_rank(MPI_COMM_WORLD, &world_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &world_size);
    ranks_on_node = ranks_here();
    int status = 0;
    if (world_rank == 0) {
        const char *report = std::getenv("VORTANEX_MPI_OUTPUT");
        if (report != nullptr && *report != '\0') {
            int fd = open(report, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            // A regular file is open for reading too, where it may be: a job
            // that fails looks back at its end (writer.cpp).  A FIFO is not,
            // so that its reader's end is seen.
            struct stat facts;
            if (fd >= 0 && fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode)) {
                const int both = open(report, O_RDWR | O_CLOEXEC);
                if (both >= 0) {
                    close(fd);
                    fd = both;
                }
                // Emptied, unless it is one of the files named: the program
                // refuses to write its report into an input, and the input
                // keeps its bytes.  One that cannot be emptied cannot hold
                // the report alone.
                if (!names_file(argv, facts) && ftruncate(fd, 0) != 0) {
                    const int error = errno;
                    close(fd);
                    fd = -1;
                    errno = error;
                }
            }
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
        look_at_launchers_terminal(report != nullptr && *report != '\0' && status == 0);
        if (status == 0)
            status = run_program(argv, nullptr, share_comparison);
        if (!setup_sent) {
            // The program ended before comparing: nothing for the others.
            setup s;
            broadcast_setup(s);
        }
    } else {
        setup s;
        broadcast_setup(s);
        if (s.shared != 0)
            compare_stretches(s, ranks_on_node);
    }
    // A rank that is done waits here for the others, and would keep a
    // processor from them in MPI_Finalize's own wait.
    wait_for_every_rank();
    MPI_Finalize();
    return status;
}
