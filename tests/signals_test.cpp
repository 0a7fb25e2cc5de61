// SPDX-License-Identifier: MIT
// Interrupted runs: SIGINT or SIGTERM in the middle of a comparison ends it
// by that signal, and what it wrote ends at a line pair's end and holds
// every line pair found well before the point it reached.  The second file
// is a FIFO, fed up to a known point and held open there while the signal
// is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "program.h"
#include "terminal.h"

namespace {

using namespace std::chrono_literals;

// A copy of `a` that differs at every byte (dense), or in short runs now
// and then (sparse).
std::string changed(std::mt19937_64 &random, std::string a, bool dense)
{
    for (std::size_t at = 0; at < a.size();) {
        const std::size_t run = dense ? a.size() : 1 + static_cast<std::size_t>(random() % 20);
        for (std::size_t i = at; i < std::min(a.size(), at + run); ++i)
            a[i] = static_cast<char>(~a[i]);
        at += dense ? a.size() : run + 3000 + static_cast<std::size_t>(random() % 5000);
    }
    return a;
}

// The line pairs of a report, each with the offset just past its last pair.
struct line_pair {
    std::string text;
    long long end;
};
std::vector<line_pair> line_pairs(const std::string &report)
{
    std::vector<line_pair> pairs;
    for (std::size_t at = 0; at < report.size();) {
        const std::size_t end = report.find("\n\n", at);
        std::string text = report.substr(at, end + 2 - at);
        const long long offset = std::stoll(text, nullptr, 16);
        const auto count =
            static_cast<long long>(text.substr(0, text.find('\n')).size() - text.find(": ") - 5) /
            4;
        pairs.push_back({std::move(text), offset + count});
        at = end + 2;
    }
    return pairs;
}

// Where the output of an interrupted run goes.
enum class destination { file, pipe, terminal };

struct interrupted_run {
    std::string out; // standard output, or the terminal's bytes
    program_result result;
    // The program ended while the FIFO was open and had no more bytes.
    bool ended_without_more_input = false;
};

// Compares `a` with a FIFO fed `b`'s first `fed` bytes, sends `signals`,
// a little apart, once the program has had time to compare them, and then
// lets the FIFO end: once the program has ended where one of the signals
// is not ignored, since such a signal ends the wait for more bytes at once.
interrupted_run interrupt(const std::string &a, const std::string &b, std::size_t fed,
                          const std::vector<int> &signals, destination to, run_options options = {})
{
    scratch_dir dir;
    dir.file("a", a);
    EXPECT_EQ(mkfifo((dir.path() + "/b").c_str(), 0600), 0);
    pseudo_terminal terminal(false);
    int pipe_ends[2] = {-1, -1};
    int out = -1, err = -1;
    switch (to) {
    case destination::file:
        out = open((dir.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        err = open("/dev/null", O_WRONLY | O_CLOEXEC);
        break;
    case destination::pipe:
        EXPECT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
        out = pipe_ends[1];
        err = open("/dev/null", O_WRONLY | O_CLOEXEC);
        break;
    case destination::terminal:
        out = open((dir.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        err = terminal.slave();
        break;
    }
    options.directory = dir.path();
    const pid_t child = start_vortanex({"a", "b"}, out, err, options);
    close(out);
    if (err != terminal.slave())
        close(err);
    terminal.close_slave();

    interrupted_run r;
    std::thread reader;
    if (to == destination::pipe)
        reader = std::thread([&] {
            char buffer[65536];
            for (ssize_t size; (size = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
                r.out.append(buffer, static_cast<std::size_t>(size));
        });
    const int fifo = open_fifo(dir.path() + "/b");
    feed(fifo, b.substr(0, fed), 1, 0ms);
    if (to == destination::terminal) {
        // Long enough for the status line, which must not stay behind.
        feed(fifo, b.substr(fed, 16000), 16, 100ms);
        fed += 16000;
        EXPECT_NE(terminal.read_until_seen(" compared", 30s).find(" compared"), std::string::npos);
    }
    for (const int signal : signals) {
        std::this_thread::sleep_for(300ms);
        kill(child, signal);
    }
    const bool ends = std::any_of(signals.begin(), signals.end(), [&](int signal) {
        return std::find(options.ignored_signals.begin(), options.ignored_signals.end(), signal) ==
               options.ignored_signals.end();
    });
    if (ends)
        r.ended_without_more_input = ends_within(child, 10s);
    else
        // A program that the signals left going sees the FIFO end.
        std::this_thread::sleep_for(300ms);
    close(fifo);
    wait_for_vortanex(child, r.result);
    if (reader.joinable())
        reader.join();
    if (to == destination::pipe)
        close(pipe_ends[0]);
    else if (to == destination::file)
        r.out = read_file(dir.path() + "/out");
    else
        r.out = terminal.read_to_end();
    return r;
}

// Files "a" and "b" of 1 MiB in `dir`, differing at every byte: a report
// of some 10 MiB, more than any pipe or terminal holds.
void make_dense_pair(const scratch_dir &dir, unsigned seed)
{
    std::mt19937_64 random(seed);
    const std::string a = random_bytes(random, 1 << 20);
    dir.file("a", a);
    dir.file("b", changed(random, a, true));
}

TEST(signals, an_interrupted_run_keeps_every_line_pair_it_found)
{
    std::mt19937_64 random(15);
    const std::string a = random_bytes(random, 3 << 20);
    const std::string comparing = "\nComparing : \"a\" with \"b\".\n\n";
    for (const bool dense : {false, true}) {
        const std::string b = changed(random, a, dense);
        // What the whole run writes: the interrupted one writes a part of it.
        scratch_dir plain;
        plain.file("a", a);
        plain.file("b", b);
        const std::string whole = run_vortanex({"a", "b"}, in_directory(plain.path())).out;
        const std::vector<line_pair> pairs = line_pairs(whole.substr(comparing.size()));

        // Dense, the run goes on past the point reached, with 7 pairs of a
        // piece there: they are not written.
        const std::size_t fed = dense ? 200007 : (2 << 20) + 12345;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGXCPU})
            for (const destination to : {destination::file, destination::pipe}) {
                if (to == destination::pipe && (signal == SIGHUP || signal == SIGXCPU))
                    continue;
                const std::string what = std::string(dense ? "dense" : "sparse") + ", signal " +
                                         std::to_string(signal) +
                                         (to == destination::file ? ", to a file" : ", to a pipe");
                const interrupted_run r = interrupt(a, b, fed, {signal}, to);
                EXPECT_EQ(r.result.signal, signal) << what;
                EXPECT_TRUE(r.ended_without_more_input) << what;
                // A part of the whole report that ends where a line pair
                // ends ...
                ASSERT_TRUE(r.out.size() <= whole.size() &&
                            whole.compare(0, r.out.size(), r.out) == 0)
                    << what;
                ASSERT_GE(r.out.size(), comparing.size()) << what;
                std::size_t at = comparing.size();
                std::size_t kept = 0;
                while (at < r.out.size())
                    at += pairs[kept++].text.size();
                EXPECT_EQ(at, r.out.size()) << what << ": it ends within a line pair";
                // ... with every line pair that ends well before the point
                // reached: only a run still pending there may be missing.
                for (std::size_t i = kept; i < pairs.size(); ++i)
                    EXPECT_GE(pairs[i].end, static_cast<long long>(fed) - 16)
                        << what << ": the line pair at " << pairs[i].text.substr(0, 8)
                        << " is missing";
                EXPECT_GT(kept, 0u) << what;
                if (dense && kept != 0) {
                    EXPECT_LE(pairs[kept - 1].end, static_cast<long long>(fed - fed % 16))
                        << what << ": the run still pending was written";
                }
            }
    }
}

TEST(signals, an_interrupted_run_leaves_a_clean_screen)
{
    std::mt19937_64 random(16);
    const std::string a = random_bytes(random, 1 << 20);
    const std::string b = changed(random, a, false);
    for (const int signal : {SIGINT, SIGTERM}) {
        const interrupted_run r = interrupt(a, b, 300000, {signal}, destination::terminal);
        EXPECT_EQ(r.result.signal, signal);
        EXPECT_TRUE(r.ended_without_more_input);
        EXPECT_NE(r.out.find(" compared"), std::string::npos) << r.out;
        EXPECT_TRUE(screen_after(r.out).empty()) << r.out;
    }
}

TEST(signals, a_signal_ignored_at_the_start_stays_ignored)
{
    // As under nohup: SIGHUP changes nothing, before an ending signal or
    // after it.
    std::mt19937_64 random(18);
    const std::string a = random_bytes(random, 1 << 20);
    const std::string b = changed(random, a, false);
    run_options nohup;
    nohup.ignored_signals = {SIGHUP};
    interrupted_run r =
        interrupt(a, b, 300000, {SIGHUP, SIGTERM, SIGHUP}, destination::file, nohup);
    EXPECT_EQ(r.result.signal, SIGTERM);
    EXPECT_TRUE(r.ended_without_more_input);
    r = interrupt(a, b, 300000, {SIGHUP}, destination::file, nohup);
    EXPECT_EQ(r.result.signal, 0);
    EXPECT_EQ(r.result.status, 0);
}

TEST(signals, a_stop_is_taken_while_a_write_waits)
{
    // Both streams on one terminal that nobody reads: the writes wait, and
    // Ctrl-Z must stop the program all the same.
    scratch_dir dir;
    make_dense_pair(dir, 19);
    pseudo_terminal terminal;
    run_options job = in_directory(dir.path());
    job.own_process_group = true;
    const pid_t child = start_vortanex({"a", "b"}, terminal.slave(), terminal.slave(), job);
    terminal.close_slave();
    std::this_thread::sleep_for(300ms);
    kill(child, SIGTSTP);
    int status = 0;
    pid_t waited = 0;
    for (int i = 0; i < 30 && waited == 0; ++i) {
        std::this_thread::sleep_for(50ms);
        waited = waitpid(child, &status, WUNTRACED | WNOHANG);
    }
    EXPECT_EQ(waited, child) << "not stopped";
    EXPECT_TRUE(waited == child && WIFSTOPPED(status));
    kill(child, SIGCONT);
    terminal.read_to_end();
    program_result r;
    wait_for_vortanex(child, r);
    EXPECT_EQ(r.status, 0);
}

TEST(signals, a_second_signal_ends_a_stalled_ending_at_once)
{
    // The report fills a pipe that nobody reads: the ending's last writes
    // wait on it, and a second signal must not.
    scratch_dir dir;
    make_dense_pair(dir, 17);
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    const int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = start_vortanex({"a", "b"}, pipe_ends[1], err, in_directory(dir.path()));
    close(pipe_ends[1]);
    close(err);
    std::this_thread::sleep_for(300ms);
    kill(child, SIGTERM);
    std::this_thread::sleep_for(200ms);
    kill(child, SIGINT);
    const auto start = std::chrono::steady_clock::now();
    program_result r;
    wait_for_vortanex(child, r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(r.signal, SIGINT);
    close(pipe_ends[0]);
}

TEST(signals, a_signal_while_standard_output_closes_ends_the_run)
{
    // The report is out and standard output closes when the signal comes:
    // the program dies of it at the closing message, however long the
    // message or whatever it tells, and never waits for room that cannot
    // come.
    scratch_dir dir;
    dir.file("short", "abc");
    dir.file("long", "abcd");
    ASSERT_EQ(mkdir((dir.path() + "/directory").c_str(), 0755), 0);
    std::string long_name;
    for (int i = 0; i < 600; ++i)
        long_name += "./";
    long_name += "short";
    const std::vector<std::vector<std::string>> cases = {
        {long_name, "long"}, {"short", "long"}, {"short", "short"}, {"directory", "short"}};
    for (const auto &args : cases) {
        run_options options = in_directory(dir.path());
        options.environment = io_fault({"CLOSE_SIGNAL_FD=1"});
        const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t child = start_vortanex(args, out, out, options);
        close(out);
        std::atomic<bool> ended{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 100 && !ended; ++i)
                std::this_thread::sleep_for(50ms);
            if (!ended)
                kill(child, SIGKILL);
        });
        program_result r;
        wait_for_vortanex(child, r);
        ended = true;
        watchdog.join();
        EXPECT_EQ(r.signal, SIGTERM) << args[0].substr(0, 20) << " " << args[1];
    }
}

} // namespace
