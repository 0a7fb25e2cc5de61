// SPDX-License-Identifier: MIT
// The last step of a run: standard output and standard error that fail
// late, that are full, that are non-blocking or that nobody reads.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "program.h"

namespace {

const std::string write_failed = "Could not write to standard output.\n\n\a";

class streams : public testing::Test {
protected:
    streams()
    {
        dir_.file("same", "abc");
        dir_.file("shorter", "ab");
        // A report of about 40 MiB, far more than any pipe holds.
        dir_.file("a", std::string(4 << 20, 'a'));
        dir_.file("b", std::string(4 << 20, 'b'));
    }
    run_options options() const { return in_directory(dir_.path()); }

    scratch_dir dir_;
};

TEST_F(streams, an_error_reported_on_close_is_a_write_error)
{
    run_options failing_close = options();
    failing_close.environment = io_fault({"CLOSE_FAULT_FD=1"});
    for (const auto &args :
         {std::vector<std::string>{"same", "same"}, std::vector<std::string>{"same", "shorter"},
          std::vector<std::string>{"same"}}) {
        program_result r = run_vortanex(args, failing_close);
        EXPECT_EQ(r.err, write_failed) << args.size() << " arguments";
        EXPECT_EQ(r.status, 253) << args.size() << " arguments";
    }
}

TEST_F(streams, a_closing_message_that_cannot_be_written_is_no_success)
{
    run_options full_stderr = options();
    full_stderr.stderr_path = "/dev/full";
    EXPECT_EQ(run_vortanex({"same", "same"}, full_stderr).status, 253);
    EXPECT_EQ(run_vortanex({"same", "shorter"}, full_stderr).status, 253);
    EXPECT_EQ(run_vortanex({"shorter", "same"}, full_stderr).status, 253);
    // Differences and the same length: no message is due, so none is lost.
    dir_.file("other", "abd");
    EXPECT_EQ(run_vortanex({"same", "other"}, full_stderr).status, 0);
}

TEST_F(streams, an_error_closing_standard_error_is_no_success)
{
    // The closing message went into a file system that reports its error
    // only when the file is closed.  Where no message is due, nothing was
    // lost.
    run_options failing_close = options();
    failing_close.environment = io_fault({"CLOSE_FAULT_FD=2"});
    EXPECT_EQ(run_vortanex({"same", "same"}, failing_close).status, 253);
    EXPECT_EQ(run_vortanex({"same", "shorter"}, failing_close).status, 253);
    dir_.file("other", "abd");
    EXPECT_EQ(run_vortanex({"same", "other"}, failing_close).status, 0);
}

TEST_F(streams, early_line_pairs_do_not_wait_for_a_full_buffer)
{
    // A long run whose first difference comes early: its line pair is in
    // the file about a second later, not at the end of the run.  The input
    // comes steadily in 25 steps of 100 ms, or in two halves 3 s apart.
    const std::string a(2 << 20, 'a');
    std::string b = a;
    b[100] = 'b';
    for (const std::size_t steps : {25u, 2u}) {
        scratch_dir capture;
        const std::string out_path = capture.path() + "/out";
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
        slow_comparison run(a, b, out, err, {}, steps,
                            std::chrono::milliseconds(steps == 2 ? 3000 : 100));
        close(out);
        close(err);
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        EXPECT_EQ(read_file(out_path), "\nComparing : \"a\" with \"b\".\n\n"
                                       "000064 1: 61   ;a\n       2: 62   ;b\n\n")
            << steps << " steps";
        EXPECT_EQ(run.wait().status, 0);
    }
}

TEST_F(streams, a_non_blocking_pipe_with_a_slow_reader_gets_everything)
{
    const program_result to_file = run_vortanex({"a", "b"}, options());

    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK), 0);
    scratch_dir capture;
    const int err = open((capture.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const pid_t child = start_vortanex({"a", "b"}, pipe_ends[1], err, options());
    close(pipe_ends[1]);
    close(err);

    // Small reads with pauses between them keep the pipe full most of the time.
    std::string got;
    char buffer[16384];
    for (int reads = 0;; ++reads) {
        if (reads % 64 == 0)
            usleep(2000);
        const ssize_t size = read(pipe_ends[0], buffer, sizeof buffer);
        if (size <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(size));
    }
    close(pipe_ends[0]);
    program_result r;
    wait_for_vortanex(child, r);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(capture.path() + "/err"), "");
    EXPECT_EQ(got.size(), to_file.out.size());
    EXPECT_TRUE(got == to_file.out);
}

TEST_F(streams, a_reader_that_stops_early_ends_the_run_quietly)
{
    // As in `vortanex a b | head`: the pipe's reader goes away, SIGPIPE
    // ends the program, and nothing is said about it.
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    scratch_dir capture;
    const int err = open((capture.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const pid_t child = start_vortanex({"a", "b"}, pipe_ends[1], err, options());
    close(pipe_ends[1]);
    close(err);
    char buffer[100];
    ASSERT_GT(read(pipe_ends[0], buffer, sizeof buffer), 0);
    close(pipe_ends[0]);
    program_result r;
    wait_for_vortanex(child, r);

    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(read_file(capture.path() + "/err"), "");
}

} // namespace
