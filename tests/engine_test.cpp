// SPDX-License-Identifier: MIT
// The engine as the program ships it, in the shapes its plan may give it
// and in smaller ones: many jobs, many pages to a job, pages of a few
// bytes, one worker and several, against the model; where each ending
// comes; when the first line pairs go out; and the plan's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "model.h"
#include "plan.h"
#include "program.h"
#include "residency.h"
#include "terminal.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORTANEX_SANITIZED 1
#endif
#endif

namespace {

using namespace std::chrono_literals;

// A sanitizer reserves far more address space than the program uses.
constexpr bool sanitized =
#ifdef VORTANEX_SANITIZED
    true;
#else
    false;
#endif

// The sizes the engine is run with; 0 keeps what the plan chose.
struct shape {
    const char *name;
    int workers;
    long chunk;
    long block;
    long page;
    int pages;
    // Positions of each stretch compared on its own, one after another
    // (compare_range, as vortanex-mpi's ranks do); 0 compares the pair whole.
    long stretch = 0;
};

void PrintTo(const shape &s, std::ostream *os) { *os << s.name; }

std::vector<std::string> sizes_of(const shape &s)
{
    std::vector<std::string> environment;
    const auto set = [&](const char *name, long value) {
        if (value != 0)
            environment.push_back(std::string(name) + "=" + std::to_string(value));
    };
    set("TEST_WORKERS", s.workers);
    set("TEST_CHUNK", s.chunk);
    set("TEST_BLOCK", s.block);
    set("TEST_PAGE", s.page);
    set("TEST_PAGES", s.pages);
    set("TEST_STRETCH", s.stretch);
    return environment;
}

run_options shaped(const std::string &directory, const shape &s, std::vector<std::string> more = {})
{
    run_options options = in_directory(directory);
    options.binary = VORTANEX_SIZED_BINARY;
    options.environment = std::move(more);
    for (std::string &size : sizes_of(s))
        options.environment.push_back(std::move(size));
    return options;
}

// Shapes that cut a pair of some hundred KiB at many places.
const shape shapes[] = {
    {"one worker, small blocks", 1, 4096, 1000, 1500, 2},
    {"one worker, one page of a few bytes", 1, 4096, 777, 7, 1},
    {"four workers, jobs of many pages", 4, 16384, 1024, 300, 2},
    {"four workers, pages of a few bytes", 4, 4096, 512, 5, 3},
    {"eight workers, one page each", 8, 2048, 2048, 4096, 1},
    {"three workers, chunks of a block", 3, 1024, 1024, 256 * 1024, 4},
    {"stretches of three chunks, one worker", 1, 2048, 1000, 1500, 2, 3 * 2048},
    {"stretches of four chunks, four workers", 4, 1024, 512, 300, 2, 4 * 1024},
};

class engine_shapes : public testing::TestWithParam<shape> {
protected:
    // The coordinator acts only when a worker wakes it, never on its own:
    // a wake that is lost, or a wait that nobody ends, stalls the run for
    // good instead of for a moment.
    run_options woken_only() { return shaped(dir_.path(), GetParam(), {"TEST_NO_LOOKS=1"}); }

    std::mt19937_64 random_{2012};
    scratch_dir dir_;
};

// A case's name as GoogleTest takes it: letters, digits and '_'.
template <class Case> std::string case_name(const testing::TestParamInfo<Case> &param)
{
    std::string name = param.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// A copy of `a` whose stretches of `stretch` bytes each differ with a
// density drawn from `densities`: equal stretches, sparse ones, and runs
// across every kind of edge.
std::string mixed(std::mt19937_64 &random, const std::string &a, std::size_t stretch)
{
    static const double densities[] = {0.0, 0.0005, 0.003, 0.05, 0.6, 0.97, 1.0};
    std::string b;
    for (std::size_t at = 0; at < a.size(); at += stretch)
        b += with_differences(random, a.substr(at, stretch),
                              densities[static_cast<std::size_t>(random() % std::size(densities))]);
    return b;
}

TEST_P(engine_shapes, random_pairs_match_the_model)
{
    for (const std::size_t stretch : {700u, 4096u, 20000u}) {
        const std::string a =
            random_bytes(random_, 150000 + static_cast<std::size_t>(random_() % 50000));
        const std::string b = mixed(random_, a, stretch);
        const std::size_t cut = a.size() - 1 - static_cast<std::size_t>(random_() % 9000);
        const std::pair<std::string, std::string> pairs[] = {
            {a, b}, {a.substr(0, cut), b}, {a, b.substr(0, cut)}, {a, a}};
        for (const auto &[first, second] : pairs) {
            dir_.file("a", first);
            dir_.file("b", second);
            EXPECT_TRUE(matches_model(run_vortanex({"a", "b"}, woken_only()), first, second))
                << "stretches of " << stretch << ", sizes " << first.size() << " and "
                << second.size();
        }
    }
}

TEST_P(engine_shapes, runs_across_every_edge)
{
    // A run at each chunk and block edge of many, from 20 pairs before it
    // to 3 after, of lengths around a line pair's; and runs longer than a
    // chunk, so that jobs pass over chunks.
    const shape &s = GetParam();
    const auto chunk = static_cast<std::size_t>(s.chunk), block = static_cast<std::size_t>(s.block);
    const std::size_t lengths[] = {1, 2, 15, 16, 17, 18, 31, 32, 33, 48, 49};
    const std::string a = random_bytes(random_, 200 * chunk);
    std::string b = with_differences(random_, a, 0.0002);
    for (std::size_t edge = 1; edge < 190; ++edge) {
        const std::size_t run = lengths[edge % std::size(lengths)];
        const std::size_t start = edge * (edge % 2 ? chunk : block) - 20 + edge % 24;
        for (std::size_t i = start; i < start + run; ++i)
            b[i] = static_cast<char>(~a[i]);
    }
    for (std::size_t start = 5; start + 5 * chunk < a.size(); start += 17 * chunk + 77)
        for (std::size_t i = start; i < start + chunk * (1 + start % 4) + start % 40; ++i)
            b[i] = static_cast<char>(~a[i]);
    dir_.file("a", a);
    dir_.file("b", b);
    EXPECT_TRUE(matches_model(run_vortanex({"a", "b"}, woken_only()), a, b));
}

INSTANTIATE_TEST_SUITE_P(engine, engine_shapes, testing::ValuesIn(shapes), case_name<shape>);

TEST(engine, a_front_of_a_whole_buffer_before_pages_of_a_few_bytes)
{
    // Names whose "Comparing" line nearly fills the front's buffer, ahead of
    // pages of a few bytes: the writer holds that whole line before the
    // first page, on any number of workers, within the engine's memory,
    // which ends at a page that no access is allowed to.
    scratch_dir dir;
    std::string first, second;
    for (int depth = 0; depth < 7; ++depth) {
        first += std::string(250, static_cast<char>('c' + depth)) + "/";
        second += std::string(250, static_cast<char>('m' + depth)) + "/";
        mkdir((dir.path() + "/" + first).c_str(), 0755);
        mkdir((dir.path() + "/" + second).c_str(), 0755);
    }
    first += "a";
    second += "b";
    std::mt19937_64 random(4096);
    const std::string a = random_bytes(random, 60000);
    const std::string b = with_differences(random, a, 0.3);
    dir.file(first, a);
    dir.file(second, b);
    const std::string front = "\nComparing : \"" + first + "\" with \"" + second + "\".\n\n";
    ASSERT_LT(front.size(), 4096u);
    const std::string report = model(a, b).out.substr(model("", "").out.size());
    for (const shape &s :
         {shape{"one worker", 1, 4096, 1000, 7, 1}, shape{"three workers", 3, 4096, 512, 5, 2},
          shape{"eight workers", 8, 2048, 700, 1, 3}}) {
        const program_result r =
            run_vortanex({first, second}, shaped(dir.path(), s, io_fault({"MMAP_GUARD_END=1"})));
        EXPECT_TRUE(r.out == front + report) << s.name << ": standard output differs";
        EXPECT_EQ(r.status, 0) << s.name;
        EXPECT_EQ(r.signal, 0) << s.name;
    }
}

TEST(engine, dense_pairs_on_tiny_pages_of_every_count)
{
    // Reports made far faster than they are written, on 1 to 8 workers
    // with 3 to 8 pages each of a few bytes: every page ring wraps many
    // times, at every count, and the jobs hand over again and again.
    std::mt19937_64 random(38);
    scratch_dir dir;
    for (int round = 0; round < 48; ++round) {
        const shape s{"drawn",
                      1 + static_cast<int>(random() % 8),
                      static_cast<long>(256 + random() % 2048),
                      static_cast<long>(64 + random() % 700),
                      static_cast<long>(1 + random() % 40),
                      3 + static_cast<int>(random() % 6)};
        const std::string a =
            random_bytes(random, 6000 + static_cast<std::size_t>(random() % 12000));
        std::string b = with_differences(random, a, round % 3 == 0 ? 1.0 : 0.7);
        if (round % 4 == 1)
            b.resize(b.size() - 1 - static_cast<std::size_t>(random() % 500));
        dir.file("a", a);
        dir.file("b", b);
        EXPECT_TRUE(matches_model(
            run_vortanex({"a", "b"}, shaped(dir.path(), s, {"TEST_NO_LOOKS=1"})), a, b))
            << "round " << round << ": " << s.workers << " workers, chunks of " << s.chunk
            << ", blocks of " << s.block << ", " << s.pages << " pages of " << s.page;
    }
}

// Where each ending comes: reads of the two files that fail or end at
// their own offsets, inside one block or far apart, either first, and
// both at once; on four workers and on one, which must agree with each
// other and with what the bytes before the ending say.
struct ending_case {
    const char *name;
    std::size_t fault_a, fault_b; // read errors from there on; 0 for none
    std::size_t size_a, size_b;   // where each file ends
    const char *err;              // the closing message, with %s for nothing
    int status;
};

const std::size_t big = 40 * 4096;

const ending_case endings[] = {
    {"first fails first within a block", 80000, 80100, big, big,
     "Could not read the 1st File \"a\" (at 13880).\n\n\a", 255},
    {"second fails first within a block", 80100, 80000, big, big,
     "Could not read the 2nd File \"b\" (at 13880).\n\n\a", 254},
    {"both fail at one offset", 80000, 80000, big, big,
     "Could not read the 1st File \"a\" (at 13880).\n\n\a", 255},
    {"second fails where the first ends", 0, 80000, 80000, big,
     "Could not read the 2nd File \"b\" (at 13880).\n\n\a", 254},
    {"first fails where the second ends", 80000, 0, big, 80000,
     "Could not read the 1st File \"a\" (at 13880).\n\n\a", 255},
    {"both end at one length in a run", 0, 0, 80000, 80000, "", 0},
    {"first ends within a block of the second's end", 0, 0, 80000, 80100,
     "EOF (at 13880) on the 1st file \"a\".\n\n\a", 0},
    {"second fails at the start of a chunk", 0, 16384, big, big,
     "Could not read the 2nd File \"b\" (at 4000).\n\n\a", 254},
    {"first fails one past a chunk edge, inside a run", 16385, 0, big, big,
     "Could not read the 1st File \"a\" (at 4001).\n\n\a", 255},
};

void PrintTo(const ending_case &c, std::ostream *os) { *os << c.name; }

class engine_endings : public testing::TestWithParam<ending_case> {};

TEST_P(engine_endings, the_first_ending_decides)
{
    const ending_case &c = GetParam();
    std::mt19937_64 random(7);
    const std::string whole = random_bytes(random, big);
    std::string other = with_differences(random, whole, 0.002);
    // Runs that cross the endings and the chunk edges near them.
    for (std::size_t i = 79990; i < 80110; ++i)
        other[i] = static_cast<char>(~whole[i]);
    for (std::size_t i = 16370; i < 16400; ++i)
        other[i] = static_cast<char>(~whole[i]);
    scratch_dir dir;
    const std::string a = whole.substr(0, c.size_a), b = other.substr(0, c.size_b);
    dir.file("a", a);
    dir.file("b", b);
    std::vector<std::string> faults;
    if (c.fault_a != 0 || c.fault_b != 0) {
        const std::size_t never = std::string::npos >> 1;
        faults = io_fault({"READ_FAULT_PATH=" + dir.path() + "/a:" + dir.path() + "/b",
                           "READ_FAULT_AT=" + std::to_string(c.fault_a ? c.fault_a : never) + ":" +
                               std::to_string(c.fault_b ? c.fault_b : never)});
    }
    // The writer acts only when woken, as in the rows of shapes: the ending
    // of a later job must wake it.
    faults.push_back("TEST_NO_LOOKS=1");
    // What the bytes before the ending give, where one of the files stops.
    std::size_t stop = std::min(a.size(), b.size());
    for (const std::size_t fault : {c.fault_a, c.fault_b})
        if (fault != 0)
            stop = std::min(stop, fault);
    const std::string out = model(a.substr(0, stop), b.substr(0, stop)).out;
    for (const shape &s :
         {shape{"four", 4, 16384, 4096, 2000, 2}, shape{"one", 1, 16384, 4096, 2000, 2}}) {
        const program_result r = run_vortanex({"a", "b"}, shaped(dir.path(), s, faults));
        EXPECT_TRUE(r.out == out) << s.name << " workers: standard output differs";
        EXPECT_EQ(r.err, c.err) << s.name << " workers";
        EXPECT_EQ(r.status, c.status) << s.name << " workers";
    }
}

INSTANTIATE_TEST_SUITE_P(engine, engine_endings, testing::ValuesIn(endings),
                         case_name<ending_case>);

TEST(engine, an_ending_stops_the_workers_that_wait_for_a_page)
{
    // The first two chunks hold few differences and nine pairs in ten after
    // them differ, on pages of 300 bytes: the workers of the later jobs fill
    // their pages and wait for one, while a write of an early job's report
    // fails at the file size limit.  That ending stops them: the run ends,
    // with the bytes, the message and the status of one worker.
    std::mt19937_64 random(61);
    scratch_dir dir;
    const std::string a = random_bytes(random, 40000);
    dir.file("a", a);
    dir.file("b", with_differences(random, a.substr(0, 2048), 0.01) +
                      with_differences(random, a.substr(2048), 0.9));
    const auto run = [&](const shape &s, int limit, program_result &r) {
        const int out =
            open((dir.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err =
            open((dir.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        run_options options = shaped(dir.path(), s);
        options.limits = {{RLIMIT_FSIZE, static_cast<unsigned long long>(limit)}};
        const pid_t child = start_vortanex({"a", "b"}, out, err, options);
        close(out);
        close(err);
        const bool ended = ends_within(child, 30s);
        if (!ended)
            kill(child, SIGKILL);
        wait_for_vortanex(child, r);
        r.out = read_file(dir.path() + "/out");
        r.err = read_file(dir.path() + "/err");
        return ended;
    };
    for (int round = 0; round < 12; ++round) {
        const int limit = 400 + 350 * (round % 4);
        const int pages = 2 + round % 3;
        program_result want, got;
        ASSERT_TRUE(run({"", 1, 1024, 256, 300, pages}, limit, want));
        const std::string what =
            "round " + std::to_string(round) + ", " + std::to_string(2 + round % 7) + " workers";
        ASSERT_TRUE(run({"", 2 + round % 7, 1024, 256, 300, pages}, limit, got))
            << what << ": the run does not end";
        EXPECT_TRUE(got.out == want.out) << what << ": not the report of one worker";
        EXPECT_EQ(got.err, "Could not write to standard output.\n\n\a") << what;
        EXPECT_EQ(got.status, 253) << what;
        EXPECT_EQ(want.status, 253);
    }
}

TEST(engine, where_threads_cannot_start_the_main_thread_does_the_job)
{
    // pthread_create refused from the first call on, and from the third:
    // the run is that of one worker, or of the workers that started, to
    // the byte, with every kind of ending.
    if (sanitized)
        GTEST_SKIP() << "a sanitizer's own pthread_create comes before a preloaded one";
    scratch_dir dir;
    std::mt19937_64 random(11);
    const std::string a = random_bytes(random, big);
    const std::string b = with_differences(random, a, 0.003);
    dir.file("a", a);
    dir.file("b", b);
    dir.file("short", b.substr(0, 70000));
    const std::string read_fault = "READ_FAULT_PATH=" + dir.path() + "/b";
    const struct {
        const char *name;
        const char *second;
        std::vector<std::string> faults;
        const char *stdout_path;
    } cases[] = {
        {"a plain pair", "b", {}, nullptr},
        {"the second shorter", "short", {}, nullptr},
        {"a read error", "b", {read_fault, "READ_FAULT_AT=90001"}, nullptr},
        {"an unwritable report", "b", {}, "/dev/full"},
        {"a report for nobody", "b", {}, "/dev/null"},
    };
    const shape four{"four", 4, 16384, 4096, 2000, 2}, one{"one", 1, 16384, 4096, 2000, 2};
    for (const auto &c : cases) {
        run_options want_options = shaped(dir.path(), one, io_fault(c.faults));
        if (c.stdout_path != nullptr)
            want_options.stdout_path = c.stdout_path;
        const program_result want = run_vortanex({"a", c.second}, want_options);
        for (const char *after : {"0", "2"}) {
            std::vector<std::string> refused = c.faults;
            refused.push_back(std::string("THREADS_REFUSED_AFTER=") + after);
            run_options options = shaped(dir.path(), four, io_fault(refused));
            options.stdout_path = want_options.stdout_path;
            const program_result got = run_vortanex({"a", c.second}, options);
            const std::string what = std::string(c.name) + ", threads refused after " + after;
            EXPECT_TRUE(got.out == want.out) << what << ": standard output differs";
            EXPECT_EQ(got.err, want.err) << what;
            EXPECT_EQ(got.status, want.status) << what;
        }
    }
    EXPECT_TRUE(matches_model(
        run_vortanex({"a", "b"}, shaped(dir.path(), four, io_fault({"THREADS_REFUSED_AFTER=0"}))),
        a, b));
}

// The first line pair of a run that goes on: whether it is in the file
// `after` the start, while the run still goes on.
TEST(engine, line_pairs_go_out_while_the_reads_after_them_wait)
{
    // A difference in one job: every read of the first file from the next
    // chunk on waits until the test has seen the line pair, in a file or on
    // a terminal.  So the pair, from whichever job, goes out while the
    // workers past it wait, not when the run ends; only a program that
    // never writes it reaches the watchdog.  One worker is the thread that
    // reads: to a file it writes the pair before a read that would keep it
    // waiting, as the reads before it took long (slow reads of the first
    // file), and to a terminal at once.
    constexpr long chunk = 16384;
    std::mt19937_64 random(31);
    const std::string a = random_bytes(random, 48 * chunk);
    const struct {
        int workers;
        long job; // the job that differs, at its 100th position
        bool terminal;
        int delay_ms = 0; // of each read of the first file
        long block = 4096;
    } cases[] = {{4, 0, false},
                 {4, 2, false},
                 {8, 5, false},
                 {3, 1, true},
                 {8, 6, true},
                 {1, 1, true},
                 {1, 0, false, 200, 1 << 17}};
    for (const auto &c : cases) {
        const std::string what = std::to_string(c.workers) + " workers, a pair in job " +
                                 std::to_string(c.job) + (c.terminal ? ", to a terminal" : "");
        scratch_dir dir;
        std::string b = a;
        const auto at = static_cast<std::size_t>(c.job * chunk + 100);
        b[at] = static_cast<char>(~a[at]);
        dir.file("a", a);
        dir.file("b", b);
        const expected_run want = model(a, b);
        const std::string released = dir.path() + "/released";
        const run_options options =
            shaped(dir.path(), {"", c.workers, chunk, c.block, 0, 0},
                   io_fault({"READ_FAULT_PATH=" + dir.path() + "/a",
                             "READ_FAULT_HOLD_AT=" + std::to_string((c.job + 1) * chunk),
                             "READ_FAULT_HOLD_UNTIL=" + released,
                             "READ_FAULT_DELAY_MS=" + std::to_string(c.delay_ms)}));
        pseudo_terminal terminal;
        const std::string out_path = dir.path() + "/out";
        const int out = c.terminal ? terminal.slave()
                                   : open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t child = start_vortanex({"a", "b"}, out, err, options);
        close(err);
        std::string seen;
        if (c.terminal) {
            terminal.close_slave();
            seen = terminal.read_until(want.out.size(), 30s);
        } else {
            close(out);
            for (const auto watchdog = std::chrono::steady_clock::now() + 30s;
                 seen != want.out && std::chrono::steady_clock::now() < watchdog;
                 std::this_thread::sleep_for(10ms))
                seen = read_file(out_path);
        }
        const bool waiting = waitpid(child, nullptr, WNOHANG) == 0;
        dir.file("released", "");
        program_result r;
        wait_for_vortanex(child, r);
        EXPECT_TRUE(seen == want.out) << what << ": the line pair is not out while reads wait";
        EXPECT_TRUE(waiting) << what << ": the run did not wait for the held reads";
        const std::string all = c.terminal ? terminal.read_to_end() : read_file(out_path);
        EXPECT_TRUE(all == want.out) << what << ": not the report";
        EXPECT_EQ(r.status, 0) << what;
    }
}

TEST(engine, after_a_first_block_of_few_pairs_the_others_take_jobs_at_once)
{
    // Four workers, and few differences: job 0's first block fills fewer
    // pages than a worker has, so the others take jobs at once, not once
    // job 0 is written.  Job 0's reads past its first block wait until the
    // test has seen another thread read a later chunk; only a run whose
    // other workers wait for job 0 reaches the watchdog.
    constexpr long chunk = 1 << 20;
    std::mt19937_64 random(128);
    scratch_dir dir;
    const std::string a = random_bytes(random, 4 * chunk);
    const std::string b = with_differences(random, a, 0.0001);
    dir.file("a", a);
    dir.file("b", b);
    const std::string log = dir.path() + "/reads", released = dir.path() + "/released";
    run_options options =
        shaped(dir.path(), {"", 4, chunk, 0, 0, 0},
               io_fault({"READ_FAULT_PATH=" + dir.path() + "/a",
                         "READ_FAULT_HOLD_AT=" + std::to_string(engine_sizes{}.block),
                         "READ_FAULT_HOLD_TO=" + std::to_string(chunk),
                         "READ_FAULT_HOLD_UNTIL=" + released, "READ_LOG_PATH=" + log}));
    options.stdout_path = dir.path() + "/out";
    const int out = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = start_vortanex({"a", "b"}, out, err, options);
    close(out);
    close(err);
    const auto later_chunk_read = [&] {
        std::istringstream lines(read_file(log));
        for (long file, thread, offset, size; lines >> file >> thread >> offset >> size;)
            if (offset >= chunk)
                return true;
        return false;
    };
    bool seen = false;
    for (const auto watchdog = std::chrono::steady_clock::now() + 30s;
         !(seen = later_chunk_read()) && std::chrono::steady_clock::now() < watchdog;)
        std::this_thread::sleep_for(10ms);
    dir.file("released", "");
    program_result r;
    wait_for_vortanex(child, r);
    EXPECT_TRUE(seen) << "no later chunk was read while job 0 waited";
    EXPECT_TRUE(read_file(options.stdout_path) == model(a, b).out) << "not the report";
    EXPECT_EQ(r.status, 0);
}

TEST(engine, writes_are_whole_pages_on_any_number_of_workers)
{
    // A report made faster than it is written, by four workers whose jobs
    // hand over many times: every write but the last is one whole page, as
    // one thread writes it.  A worker that waited for another's write once
    // wrote whatever was published, now and then.  And two jobs that start
    // at once, on eight small pages each, the second of which differs only
    // at its start: its report is still in its pages when the ending is
    // known, and goes out at the end in whole pages too.  The coordinator
    // does not look on its own: bytes that waited while a busy machine held
    // the workers off would go out in a write of their own, and rightly.
    scratch_dir dir;
    std::mt19937_64 random(262144);
    const std::string a = random_bytes(random, 1000000);
    const std::string shifted = std::string(1, '\0') + a.substr(0, a.size() - 1);
    const struct {
        shape four;
        std::size_t size, from, to; // the pair's length, and where it differs
    } cases[] = {{{"jobs handed over", 4, 100000, 1000, 262144, 3}, a.size(), 0, a.size()},
                 {{"the last job short", 2, 100000, 1000, 4096, 8}, 200000, 1000, 105000}};
    const std::string sizes = dir.path() + "/sizes";
    for (const auto &[four, size, from, to] : cases) {
        dir.file("a", a.substr(0, size));
        dir.file("b",
                 a.substr(0, from) + shifted.substr(from, to - from) + a.substr(to, size - to));
        for (int run = 0; run < 30; ++run) {
            std::remove(sizes.c_str());
            const program_result r = run_vortanex(
                {"a", "b"}, shaped(dir.path(), four,
                                   io_fault({"WRITE_SIZES_PATH=" + sizes, "TEST_NO_LOOKS=1"})));
            ASSERT_EQ(r.status, 0);
            std::istringstream written(read_file(sizes));
            std::vector<long> each;
            for (long bytes; written >> bytes;)
                each.push_back(bytes);
            ASSERT_FALSE(each.empty());
            long total = 0;
            for (const long bytes : each)
                total += bytes;
            EXPECT_EQ(total, static_cast<long>(r.out.size()));
            ASSERT_LE(each.back(), four.page) << four.name << ", run " << run;
            each.pop_back();
            for (const long bytes : each)
                ASSERT_EQ(bytes, four.page) << four.name << ", run " << run;
        }
    }
}

TEST(engine, exact_under_an_address_space_of_8_mib)
{
    // The engine takes what the system gives: fewer workers, fewer and
    // smaller pages and blocks.  A dense pair of 16 MiB, as one thread and
    // as the plan for several would compare it, and as a cold pair on a
    // rotating disk, whose blocks of a stretch alone would not fit.
    if (sanitized || under_emulator())
        GTEST_SKIP() << "a sanitizer's or an emulator's own memory does not fit in 8 MiB";
    scratch_dir dir("/dev/shm");
    std::mt19937_64 random(8);
    const std::string a = random_bytes(random, 16 << 20);
    const std::string b = with_differences(random, a, 0.9);
    dir.file("a", a);
    dir.file("b", b);
    const expected_run want = model(a, b);
    struct run_case {
        shape s;
        std::vector<std::string> facts;
    };
    const run_case runs[] = {
        {{"as planned", 0, 0, 0, 0, 0}, {}},
        {{"eight workers", 8, 0, 0, 0, 0}, {}},
        {{"a cold pair on a rotating disk", 0, 0, 0, 0, 0}, {"TEST_ROTATIONAL=1", "TEST_CACHED=0"}},
    };
    for (const run_case &c : runs) {
        run_options options = shaped(dir.path(), c.s, c.facts);
        options.stdout_path = dir.path() + "/out";
        options.limits = {{RLIMIT_AS, 8 << 20}};
        const program_result r = run_vortanex({"a", "b"}, options);
        EXPECT_EQ(r.status, 0) << c.s.name;
        EXPECT_EQ(r.signal, 0) << c.s.name;
        EXPECT_EQ(r.err, want.err) << c.s.name;
        EXPECT_TRUE(read_file(dir.path() + "/out") == want.out) << c.s.name << ": not the report";
    }
}

TEST(engine, memory_refused_is_told_as_such)
{
    // The engine's one mapping refused above a size: fewer workers, one
    // page and then buffers of 16 KiB do the job, exactly; refused at any
    // size, nothing is compared, and that is what the program says, with
    // its own status, not that a write failed.  A report that cannot be
    // written either is told as well, after it.
    if (sanitized)
        GTEST_SKIP() << "a sanitizer's own mmap comes before a preloaded one";
    scratch_dir dir;
    std::mt19937_64 random(252);
    const std::string a = random_bytes(random, 600000);
    const std::string b = with_differences(random, a, 0.8);
    dir.file("a", a);
    dir.file("b", b);
    const expected_run want = model(a, b);
    const std::string no_memory = "Not enough memory to compare the files.\n\n\a";
    const struct {
        int workers;
        const char *above; // MMAP_REFUSED_ABOVE: the largest mapping the system gives
        const char *stdout_path;
        std::string out, err;
        int status;
    } cases[] = {
        {1, "1048576", nullptr, want.out, want.err, 0},
        {8, "4194304", nullptr, want.out, want.err, 0},
        {1, "300000", nullptr, want.out, want.err, 0},
        {8, "300000", nullptr, want.out, want.err, 0},
        {1, "0", nullptr, "\nComparing : \"a\" with \"b\".\n\n", no_memory, 252},
        {8, "0", nullptr, "\nComparing : \"a\" with \"b\".\n\n", no_memory, 252},
        {1, "0", "/dev/full", "", no_memory + "Could not write to standard output.\n\n\a", 252},
    };
    for (const auto &c : cases) {
        const std::string what = std::to_string(c.workers) + " workers, mappings up to " + c.above +
                                 (c.stdout_path ? ", to an unwritable report" : "");
        run_options options = shaped(dir.path(), {"", c.workers, 65536, 0, 0, 0},
                                     io_fault({std::string("MMAP_REFUSED_ABOVE=") + c.above}));
        if (c.stdout_path != nullptr)
            options.stdout_path = c.stdout_path;
        const program_result r = run_vortanex({"a", "b"}, options);
        EXPECT_TRUE(r.out == c.out) << what << ": standard output differs";
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.signal, 0) << what;
    }
}

TEST(engine, a_chunk_that_differs_throughout_near_the_start)
{
    // Of a pair of 8 MiB, chunk 1 differs throughout, with sparse
    // differences around it, on four workers: the job that took it finds
    // no equal pair and passes it over, and job 0 goes on through it and
    // makes its line pairs.  The report is exact; the thread that read
    // the first block read all of chunk 1, and no more than one other
    // thread read any of it, once.
    constexpr std::size_t chunk = 1 << 20;
    std::mt19937_64 random(1);
    scratch_dir dir("/dev/shm");
    const std::string a = random_bytes(random, 8 * chunk);
    std::string b = with_differences(random, a, 0.0001);
    for (std::size_t i = chunk; i < 2 * chunk; ++i)
        b[i] = static_cast<char>(~a[i]);
    dir.file("a", a);
    dir.file("b", b);
    const std::string log = dir.path() + "/reads";
    EXPECT_TRUE(matches_model(
        run_vortanex({"a", "b"}, shaped(dir.path(), {"", 4, chunk, 0, 0, 0},
                                        io_fault({"READ_FAULT_PATH=" + dir.path() + "/a",
                                                  "READ_LOG_PATH=" + log}))),
        a, b));
    std::istringstream lines(read_file(log));
    struct read {
        int file;
        long thread;
        std::size_t offset, size;
    };
    std::vector<read> reads;
    for (read r; lines >> r.file >> r.thread >> r.offset >> r.size;)
        reads.push_back(r);
    ASSERT_FALSE(reads.empty());
    long first = -1;
    for (const read &r : reads)
        if (r.offset == 0)
            first = r.thread;
    ASSERT_NE(first, -1) << "no read at 0";
    std::vector<bool> read_by_first(chunk);
    std::size_t by_others = 0;
    std::vector<long> others;
    for (const read &r : reads)
        for (std::size_t at = std::max(r.offset, chunk);
             at < std::min(r.offset + r.size, 2 * chunk); ++at) {
            if (r.thread == first) {
                read_by_first[at - chunk] = true;
                continue;
            }
            ++by_others;
            if (std::find(others.begin(), others.end(), r.thread) == others.end())
                others.push_back(r.thread);
        }
    EXPECT_EQ(std::count(read_by_first.begin(), read_by_first.end(), false), 0)
        << "positions of chunk 1 that job 0's thread did not read";
    EXPECT_LE(others.size(), 1u);
    EXPECT_LE(by_others, chunk);
}

TEST(engine, inputs_and_outputs_of_other_kinds)
{
    scratch_dir dir;
    // A sysfs file says it holds 4096 bytes and holds fewer: they are
    // compared, and counted.
    const std::string online = read_file("/sys/devices/system/cpu/online");
    ASSERT_FALSE(online.empty());
    ASSERT_EQ(symlink("/sys/devices/system/cpu/online", (dir.path() + "/online").c_str()), 0);
    dir.file("copy", online);
    program_result r = run_vortanex({"online", "copy"}, in_directory(dir.path()));
    EXPECT_EQ(r.err, "The files are identical (" + std::to_string(online.size()) +
                         " decimal bytes compared).\n\n");
    EXPECT_EQ(r.status, 0);

    // A character device other than the null device gets the report made.
    dir.file("a", "abcdef");
    dir.file("b", "abXdefg");
    run_options to_zero = in_directory(dir.path());
    to_zero.stdout_path = "/dev/zero";
    r = run_vortanex({"a", "b"}, to_zero);
    EXPECT_EQ(r.err, "EOF (at 6) on the 1st file \"a\".\n\n\a");
    EXPECT_EQ(r.status, 0);
    run_options to_full = in_directory(dir.path());
    to_full.stdout_path = "/dev/full";
    r = run_vortanex({"a", "b"}, to_full);
    EXPECT_EQ(r.err, "Could not write to standard output.\n\n\a");
    EXPECT_EQ(r.status, 253);
}

TEST(engine, a_known_ending_waits_for_no_stalled_reader)
{
    // One file ends while the other, a FIFO, has given more bytes and then
    // stalls with its writer still there: the ending is known, and the run
    // ends on it without another read of the FIFO.
    std::mt19937_64 random(29);
    const std::string regular = random_bytes(random, 100000);
    const std::string fed = with_differences(random, regular + random_bytes(random, 5000), 0.01);
    for (const bool fifo_first : {false, true}) {
        SCOPED_TRACE(fifo_first ? "the FIFO first" : "the FIFO second");
        scratch_dir dir;
        const std::string fifo_name = fifo_first ? "a" : "b";
        dir.file(fifo_first ? "b" : "a", regular);
        ASSERT_EQ(mkfifo((dir.path() + "/" + fifo_name).c_str(), 0600), 0);
        const int out = open((dir.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const int err = open((dir.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const pid_t child = start_vortanex({"a", "b"}, out, err, in_directory(dir.path()));
        close(out);
        close(err);
        const int fifo = open_fifo(dir.path() + "/" + fifo_name);
        feed(fifo, fed, 1, 0ms);
        EXPECT_TRUE(ends_within(child, 10s)) << "the run waits on the stalled FIFO";
        close(fifo);
        program_result r;
        wait_for_vortanex(child, r);
        const expected_run want = fifo_first ? model(fed, regular) : model(regular, fed);
        EXPECT_TRUE(read_file(dir.path() + "/out") == want.out) << "not the report";
        EXPECT_EQ(read_file(dir.path() + "/err"), want.err);
        EXPECT_EQ(r.status, 0);
    }
}

// The plan: its rules as a table of the facts it is made from.
struct plan_case {
    const char *name;
    storage_facts facts;
    int workers;
    std::size_t block;
};

TEST(plan, workers_follow_the_facts)
{
    const std::int64_t mib = 1 << 20;
    const std::size_t block = engine_sizes{}.block;
    const plan_case cases[] = {
        {"two large regular files, many processors", {true, 1024 * mib, 15, false}, 8, block},
        {"as many as there are processors", {true, 1024 * mib, 3, false}, 3, block},
        {"one processor", {true, 1024 * mib, 1, false}, 1, block},
        {"not both regular", {false, -1, 15, false}, 1, block},
        {"shorter than two chunks", {true, 8 * mib - 1, 15, false}, 1, block},
        {"just two chunks", {true, 8 * mib, 2, false}, 2, block},
        {"a rotating disk, cold", {true, 1024 * mib, 15, true, 0.0}, 1, rotating_stretch},
        {"a rotating disk, not known whether cached",
         {true, 1024 * mib, 15, true},
         1,
         rotating_stretch},
        {"a rotating disk, partly cached", {true, 1024 * mib, 15, true, 0.6}, 1, rotating_stretch},
        {"a rotating disk, cached", {true, 1024 * mib, 15, true, 0.95}, 8, block},
        {"a rotating disk, a short pair", {true, 3 * mib, 15, true, 0.0}, 1, 3 << 20},
        {"a rotating disk, a pair of one block", {true, 1000, 15, true, 0.0}, 1, block},
        {"a rotating disk that reads ahead a stretch",
         {true, 1024 * mib, 15, true, 0.0, static_cast<std::int64_t>(rotating_stretch)},
         1,
         block},
        {"a rotating disk that reads ahead less",
         {true, 1024 * mib, 15, true, 0.0, static_cast<std::int64_t>(rotating_stretch) - 4096},
         1,
         rotating_stretch},
        {"a rotating disk that reads ahead a stretch, cached",
         {true, 1024 * mib, 15, true, 0.95, static_cast<std::int64_t>(rotating_stretch)},
         8,
         block},
    };
    for (const plan_case &c : cases) {
        const engine_sizes sizes = plan_for(c.facts);
        EXPECT_EQ(sizes.workers, c.workers) << c.name;
        EXPECT_EQ(sizes.block, c.block) << c.name;
    }
}

// The reads a trace holds of the files "a" and "b", both `length` bytes:
// each file front to back, in turns of `turn` bytes, the last shorter.
void expect_turns(const std::string &trace, std::size_t length, std::size_t turn)
{
    std::istringstream lines(read_file(trace));
    std::string file;
    std::size_t offset, size, reads = 0;
    std::size_t next[2] = {0, 0};
    while (lines >> file >> offset >> size) {
        const int which = file == "a" ? 0 : 1;
        const bool last = offset + size >= length;
        if (offset != next[which] || size > turn || (!last && size != turn)) {
            ADD_FAILURE() << "read " << reads << " of " << file << ": " << size << " bytes at "
                          << offset << ", wanted " << turn << " at " << next[which];
            return;
        }
        next[which] = offset + size;
        ++reads;
    }
    EXPECT_EQ(next[0], length);
    EXPECT_EQ(next[1], length);
    EXPECT_EQ(reads, 2 * ((length + turn - 1) / turn));
}

run_options traced(const std::string &directory, const std::string &trace)
{
    run_options options = in_directory(directory);
    options.binary = VORTANEX_SIZED_BINARY;
    options.environment = {"LD_PRELOAD=" READ_TRACE_LIBRARY, "READ_TRACE_FILES=a:b",
                           "READ_TRACE_OUT=" + trace};
    return options;
}

TEST(plan, a_cold_pair_on_a_rotating_disk_is_read_in_long_stretches)
{
    // Taken for a cold pair on a rotating disk, the program reads each file
    // front to back in turns, the last turn of each file shorter: turns of
    // rotating_stretch bytes, or of the usual block where the kernel reads
    // a stretch ahead by itself; and the report is exact.
    scratch_dir dir("/dev/shm");
    std::mt19937_64 random(21);
    const std::string a = random_bytes(random, 5 * rotating_stretch / 2);
    const std::string b = with_differences(random, a, 0.001);
    dir.file("a", a);
    dir.file("b", b);
    const std::string trace = dir.path() + "/trace";
    const std::size_t block = engine_sizes{}.block;
    struct turns {
        std::string read_ahead; // bytes, or "" for not told
        std::size_t size;
    };
    for (const turns &t : {turns{"", rotating_stretch}, turns{"4096", rotating_stretch},
                           turns{std::to_string(rotating_stretch), block}}) {
        SCOPED_TRACE("read ahead: " + t.read_ahead);
        std::remove(trace.c_str());
        run_options options = traced(dir.path(), trace);
        options.environment.push_back("TEST_ROTATIONAL=1");
        options.environment.push_back("TEST_CACHED=0");
        if (!t.read_ahead.empty())
            options.environment.push_back("TEST_READ_AHEAD=" + t.read_ahead);
        EXPECT_TRUE(matches_model(run_vortanex({"a", "b"}, options), a, b));
        expect_turns(trace, a.size(), t.size);
    }
}

// What the kernel says of the disk that `path` lies on: "1" for rotating,
// "0" for not, "" where no one block device holds it.
std::string rotational_disk_of(const std::string &path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return "";
    const std::string device = "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                               std::to_string(minor(status.st_dev));
    for (const std::string &queue : {device + "/queue", device + "/../queue"}) {
        const int fd = open((queue + "/rotational").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        close(fd);
        return read_file(queue + "/rotational").substr(0, 1);
    }
    return "";
}

TEST(plan, one_file_alone_on_a_rotating_disk_makes_a_rotating_pair)
{
    // Of a cold pair, one file lies on a rotating disk and the other in
    // memory, which no disk holds: the disk must still seek between the
    // two at every turn, so the pair is read as a rotating pair, in turns
    // of a stretch.  The plan is made from what this machine says of its
    // disks, as the program ships.
    const std::string disk_folder = "/var/tmp";
    if (rotational_disk_of(disk_folder) != "1")
        GTEST_SKIP() << disk_folder << " lies on no disk the kernel calls rotational";
    ASSERT_EQ(rotational_disk_of("/dev/shm"), "");
    scratch_dir memory("/dev/shm"), disk(disk_folder);
    std::mt19937_64 random(22);
    const std::string a = random_bytes(random, 5 * rotating_stretch / 2);
    const std::string b = with_differences(random, a, 0.001);
    const std::string trace = memory.path() + "/trace";
    for (const std::string on_disk : {"b", "a"}) {
        SCOPED_TRACE("on the disk: " + on_disk);
        for (const std::string name : {"a", "b"}) {
            const std::string &bytes = name == "a" ? a : b;
            const std::string here = memory.path() + "/" + name;
            std::remove(here.c_str());
            if (name != on_disk) {
                memory.file(name, bytes);
                continue;
            }
            // Written, then dropped from the page cache: cold.
            const std::string there = disk.file(name, bytes);
            ASSERT_EQ(symlink(there.c_str(), here.c_str()), 0);
            const int fd = open(there.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(fdatasync(fd), 0);
            EXPECT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
            EXPECT_LT(cached_share(fd, static_cast<std::int64_t>(bytes.size())), mostly_cached);
            close(fd);
        }
        std::remove(trace.c_str());
        EXPECT_TRUE(matches_model(run_vortanex({"a", "b"}, traced(memory.path(), trace)), a, b));
        expect_turns(trace, a.size(), rotating_stretch);
    }
}

} // namespace
