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
#include <vector>

#include "expected_texts.h"
#include "program.h"

namespace {

class streams : public testing::Test {
protected:
    streams()
    {
        dir_.file("same", "abc");
        dir_.file("shorter", "ab");
        dir_.file("other", "abd");
        // A report of about 40 MiB, far more than any pipe holds.
        dir_.file("a", std::string(4 << 20, 'a'));
        dir_.file("b", std::string(4 << 20, 'b'));
    }
    run_options options() const { return in_directory(dir_.path()); }

    scratch_dir dir_;
};

// The last step fails in one of three ways: the close of standard output
// reports an error, standard error is full, or the close of standard error
// reports an error (as a network file system reports, only when the file is
// closed, that it could not write what it had accepted).  Whatever went
// before, a message or a report that was not written is no success; where
// no message is due, nothing was lost.
enum class last_step { stdout_close_fails, stderr_full, stderr_close_fails };

struct fault_case {
    const char *name;
    last_step fault;
    std::vector<std::string> args;
    std::string out;
    std::string err; // nothing can be read back from a full standard error
    int status;
};

void PrintTo(const fault_case &c, std::ostream *os) { *os << c.name; }

std::string fault_name(const testing::TestParamInfo<fault_case> &param) { return param.param.name; }

class stream_faults : public streams, public testing::WithParamInterface<fault_case> {};

TEST_P(stream_faults, output_and_status)
{
    const fault_case &c = GetParam();
    run_options faulty = options();
    switch (c.fault) {
    case last_step::stdout_close_fails:
        faulty.environment = io_fault({"CLOSE_FAULT_FD=1"});
        break;
    case last_step::stderr_full:
        faulty.stderr_path = "/dev/full";
        break;
    case last_step::stderr_close_fails:
        faulty.environment = io_fault({"CLOSE_FAULT_FD=2"});
        break;
    }
    const program_result r = run_vortanex(c.args, faulty);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

const std::string same_same = comparing("same", "same");
const std::string same_shorter = comparing("same", "shorter");
const std::string same_other =
    comparing("same", "other") + "000002 1: 63   ;c\n       2: 64   ;d\n\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(closing_standard_output_fails, stream_faults, testing::Values(
    fault_case{"identical", last_step::stdout_close_fails, {"same", "same"},
               same_same, write_failed, 253},
    fault_case{"second_shorter", last_step::stdout_close_fails, {"same", "shorter"},
               same_shorter, write_failed, 253},
    fault_case{"usage", last_step::stdout_close_fails, {"same"},
               usage(0), write_failed, 253}),
    fault_name);

INSTANTIATE_TEST_SUITE_P(standard_error_full, stream_faults, testing::Values(
    fault_case{"identical", last_step::stderr_full, {"same", "same"},
               same_same, "", 253},
    fault_case{"second_shorter", last_step::stderr_full, {"same", "shorter"},
               same_shorter, "", 253},
    fault_case{"first_shorter", last_step::stderr_full, {"shorter", "same"},
               comparing("shorter", "same"), "", 253},
    fault_case{"no_message_due", last_step::stderr_full, {"same", "other"},
               same_other, "", 0}),
    fault_name);

INSTANTIATE_TEST_SUITE_P(closing_standard_error_fails, stream_faults, testing::Values(
    fault_case{"identical", last_step::stderr_close_fails, {"same", "same"},
               same_same, identical("3"), 253},
    fault_case{"second_shorter", last_step::stderr_close_fails, {"same", "shorter"},
               same_shorter, eof_2("2", "shorter"), 253},
    fault_case{"no_message_due", last_step::stderr_close_fails, {"same", "other"},
               same_other, "", 0}),
    fault_name);
// clang-format on

TEST_F(streams, early_line_pairs_do_not_wait_for_a_full_buffer)
{
    // A long run whose first difference comes early: its line pair is in
    // the file about a second later, while the input still comes, not at
    // the end of the run.  The input comes steadily in 200 steps of 50 ms,
    // or in two halves 30 s apart; once the line pair is there, the rest
    // comes at once.
    const std::string a(2 << 20, 'a');
    std::string b = a;
    b[100] = 'b';
    const std::string line_pair = "\nComparing : \"a\" with \"b\".\n\n"
                                  "000064 1: 61   ;a\n       2: 62   ;b\n\n";
    for (const std::size_t steps : {200u, 2u}) {
        scratch_dir capture;
        const std::string out_path = capture.path() + "/out";
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
        slow_comparison run(a, b, out, err, {}, steps,
                            std::chrono::milliseconds(steps == 2 ? 30000 : 50));
        close(out);
        close(err);
        // The file is read before the feeder is asked whether it is done,
        // so that a line pair written at the end is never taken for one
        // written before it.
        bool early = false, done = false;
        while (!early && !done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const bool there = read_file(out_path) == line_pair;
            done = run.fed();
            early = there && !done;
        }
        run.hurry();
        EXPECT_TRUE(early) << steps << " steps: " << read_file(out_path);
        EXPECT_EQ(run.wait().status, 0);
        EXPECT_EQ(read_file(out_path), line_pair);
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
