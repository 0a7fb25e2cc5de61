// SPDX-License-Identifier: MIT
// The comparison cut into chunks for several threads gives the bytes one
// thread gives.  The program under test here is built with chunks of 4 KiB
// and four threads whatever the machine, and leaves a chunk's report to
// its writer past 2 KiB, so that files of a few hundred KiB have many chunk
// edges, runs across them, and chunks of every kind: compared by a worker,
// handed to the writer part-way, and left to it whole.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "model.h"
#include "program.h"

namespace {

constexpr std::size_t chunk = 4096;

class threads : public testing::Test {
protected:
    run_options chunked(std::vector<std::string> environment = {}) const
    {
        run_options options = in_directory(dir_.path());
        options.binary = VORTANEX_SIZED_BINARY;
        options.environment = std::move(environment);
        for (const char *size : {"TEST_WORKERS=4", "TEST_CHUNK=4096", "TEST_BLOCK=1024",
                                 "TEST_PAGE=1500", "TEST_PAGES=2"})
            options.environment.emplace_back(size);
        return options;
    }

    // The pair, compared in chunks, against the model.
    void check(const std::string &a, const std::string &b, const std::string &what)
    {
        dir_.file("a", a);
        dir_.file("b", b);
        ASSERT_TRUE(matches_model(run_vortanex({"a", "b"}, chunked()), a, b)) << what;
    }

    // The pair under `environment`, compared in chunks and by the program
    // as it ships, which compares files this small on one thread.
    void check_against_one_thread(const std::string &a, const std::string &b,
                                  const std::vector<std::string> &environment,
                                  const std::string &what, const std::string &stdout_path = {})
    {
        dir_.file("a", a);
        dir_.file("b", b);
        run_options options = chunked(environment);
        options.stdout_path = stdout_path;
        run_options one_thread = options;
        one_thread.environment.insert(one_thread.environment.begin(), "TEST_WORKERS=1");
        const program_result want = run_vortanex({"a", "b"}, one_thread);
        const program_result got = run_vortanex({"a", "b"}, options);
        EXPECT_TRUE(got.out == want.out) << what << ": standard output differs";
        EXPECT_EQ(got.err, want.err) << what;
        EXPECT_EQ(got.status, want.status) << what;
    }

    std::vector<std::string> read_fault(const std::string &file, std::size_t at) const
    {
        return io_fault(
            {"READ_FAULT_PATH=" + dir_.path() + "/" + file, "READ_FAULT_AT=" + std::to_string(at)});
    }

    std::mt19937_64 random_{1616};
    scratch_dir dir_;
};

// A copy of `a` whose stretches of `stretch` bytes each differ with a
// density drawn from `densities`.
std::string mixed(std::mt19937_64 &random, const std::string &a, std::size_t stretch,
                  const std::vector<double> &densities)
{
    std::string b;
    for (std::size_t at = 0; at < a.size(); at += stretch)
        b += with_differences(random, a.substr(at, stretch),
                              densities[static_cast<std::size_t>(random() % densities.size())]);
    return b;
}

TEST_F(threads, random_pairs_with_every_kind_of_chunk)
{
    // Stretches of a chunk, of less and of several, each sparse or dense
    // at random: chunks that a worker does, that it hands to the writer
    // part-way, and that it leaves to the writer whole.
    const std::vector<double> densities = {0.0, 0.0005, 0.003, 0.05, 0.6, 1.0};
    for (const std::size_t stretch : {chunk, chunk / 3, 5 * chunk})
        for (int round = 0; round < 6; ++round) {
            const std::string a = random_bytes(random_, 100 * chunk + random_() % chunk);
            const std::string b = mixed(random_, a, stretch, densities);
            const std::string what =
                "stretches of " + std::to_string(stretch) + ", round " + std::to_string(round);
            check(a, b, what);
            const std::size_t cut =
                a.size() - 1 - static_cast<std::size_t>(random_() % (10 * chunk));
            check(a.substr(0, cut), b, what + ", first cut at " + std::to_string(cut));
            check(a, b.substr(0, cut), what + ", second cut at " + std::to_string(cut));
        }
}

TEST_F(threads, runs_across_every_chunk_edge)
{
    // Runs of many lengths, one at each chunk edge, starting from 20 pairs
    // before it to 3 after, and runs longer than a chunk; only a few stray
    // differences elsewhere, so that the workers make the line pairs.
    const std::size_t lengths[] = {1, 2, 15, 16, 17, 18, 31, 32, 33, 48, 49};
    const std::string a = random_bytes(random_, 300 * chunk);
    std::string b = with_differences(random_, a, 0.0002);
    for (std::size_t edge = 1; edge < 290; ++edge) {
        const std::size_t run = lengths[edge % std::size(lengths)];
        const std::size_t start = edge * chunk - 20 + edge % 24;
        for (std::size_t i = start; i < start + run; ++i)
            b[i] = static_cast<char>(~a[i]);
    }
    check(a, b, "runs at the edges");

    // Runs of one to three chunks and a little, from anywhere in a chunk,
    // with sparse chunks around them.
    b = with_differences(random_, a, 0.0002);
    for (std::size_t start = 7 * chunk + 5; start + 4 * chunk < a.size();
         start += 23 * chunk + 77) {
        const std::size_t run = chunk * (1 + start % 3) + start % 40;
        for (std::size_t i = start; i < start + run; ++i)
            b[i] = static_cast<char>(~a[i]);
    }
    check(a, b, "runs longer than a chunk");
}

TEST_F(threads, the_first_and_the_last_byte)
{
    const std::string a = random_bytes(random_, 64 * chunk);
    std::string b = a;
    b.front() = static_cast<char>(~b.front());
    b.back() = static_cast<char>(~b.back());
    check(a, b, "first and last differ");
    check(a, b + "longer", "first and last differ, the second longer");
    check(a + "longer", b, "first and last differ, the first longer");
    check(a, a, "identical");
    check(a, a.substr(0, a.size() - 1), "the second a byte shorter");
}

TEST_F(threads, a_run_into_bytes_that_came_during_the_run)
{
    // The last chunk is three pairs long and a run crosses into it; both
    // files grow while the chunks are compared, and the run goes on into
    // the new bytes as one thread would take it: one line pair, not one cut
    // where the files ended at the start.
    const std::string a = random_bytes(random_, 120 * chunk + 3);
    std::string b = a;
    for (std::size_t i = a.size() - 8; i < a.size(); ++i)
        b[i] = static_cast<char>(~a[i]);
    dir_.file("a", a);
    dir_.file("b", b);
    const run_options slow =
        chunked(io_fault({"READ_FAULT_PATH=" + dir_.path() + "/a", "READ_FAULT_DELAY_MS=20"}));
    scratch_dir capture;
    const int out = open((capture.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const pid_t child = start_vortanex({"a", "b"}, out, out, slow);
    close(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string more_a = "wxyz", more_b = "WXYZ";
    {
        const int fa = open((dir_.path() + "/a").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const int fb = open((dir_.path() + "/b").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_EQ(write(fa, more_a.data(), more_a.size()), 4);
        ASSERT_EQ(write(fb, more_b.data(), more_b.size()), 4);
        close(fa);
        close(fb);
    }
    program_result r;
    wait_for_vortanex(child, r);
    EXPECT_EQ(r.status, 0);
    const expected_run want = model(a + more_a, b + more_b);
    EXPECT_EQ(read_file(capture.path() + "/out"), want.out + want.err);
}

TEST_F(threads, a_read_error_before_or_after_a_difference)
{
    // The first read error or difference in the order of the offsets
    // decides: a read error in a later chunk than a difference, and in an
    // earlier one, of either file.
    const std::string a = random_bytes(random_, 80 * chunk);
    std::string b = with_differences(random_, a, 0.0005);
    for (std::size_t i = 30 * chunk + 100; i < 30 * chunk + 140; ++i)
        b[i] = static_cast<char>(~a[i]);
    for (const char *file : {"a", "b"})
        for (const std::size_t at : {10 * chunk + 7, 30 * chunk + 120, 50 * chunk, 79 * chunk + 1})
            check_against_one_thread(a, b, read_fault(file, at),
                                     std::string("read error in ") + file + " at " +
                                         std::to_string(at));

    // Both files fail at one offset, or one ends where the other fails.
    const std::size_t at = 40 * chunk + 9;
    const std::string both = dir_.path() + "/a:" + dir_.path() + "/b";
    std::vector<std::string> both_fail = read_fault("a", at);
    both_fail[1] = "READ_FAULT_PATH=" + both;
    check_against_one_thread(a, b, both_fail, "both fail");
    check_against_one_thread(a.substr(0, at), b, read_fault("b", at), "the first ends there");
    check_against_one_thread(a, b.substr(0, at), read_fault("a", at), "the second ends there");

    // With a report that cannot be written either, the file that could not
    // be read is told and decides the status, as in one thread, where the
    // report is still in the buffer when the read fails.
    for (const std::size_t fault : {30 * chunk + 120, 79 * chunk + 1})
        check_against_one_thread(a, b, read_fault("a", fault),
                                 "unwritable, read error at " + std::to_string(fault), "/dev/full");
}

TEST_F(threads, a_size_limit_inside_a_job_and_a_later_read_error)
{
    // The report to a file runs out of the file size limit inside the
    // pages of one job, while a later job ends on a read error, or the
    // read error comes first: the bytes, the messages and the status of
    // one thread.
    const std::string a = random_bytes(random_, 80 * chunk);
    const std::string b = with_differences(random_, a, 0.03);
    dir_.file("a", a);
    dir_.file("b", b);
    for (const unsigned long long limit : {700ull, 20000ull, 60001ull})
        for (const std::size_t fault : {3 * chunk + 5, 60 * chunk}) {
            const auto run = [&](const std::vector<std::string> &environment) {
                run_options options = chunked(read_fault("a", fault));
                options.environment.insert(options.environment.begin(), environment.begin(),
                                           environment.end());
                options.stdout_path = dir_.path() + "/out";
                options.limits = {{RLIMIT_FSIZE, limit}};
                program_result r = run_vortanex({"a", "b"}, options);
                r.out = read_file(options.stdout_path);
                return r;
            };
            const program_result want = run({"TEST_WORKERS=1"}), got = run({});
            const std::string what = "a limit of " + std::to_string(limit) + ", a read error at " +
                                     std::to_string(fault);
            EXPECT_TRUE(got.out == want.out) << what << ": standard output differs";
            EXPECT_EQ(got.err, want.err) << what;
            EXPECT_EQ(got.status, want.status) << what;
        }
}

TEST_F(threads, a_report_to_the_null_device)
{
    // Differences found and not formatted: the status and the closing
    // message are those of a run that formats them.
    const std::string a = random_bytes(random_, 80 * chunk);
    for (const double density : {0.0, 0.0001, 1.0}) {
        const std::string b = with_differences(random_, a, density);
        for (const std::string &second : {b, b.substr(0, b.size() - 5), b + "more"}) {
            dir_.file("a", a);
            dir_.file("b", second);
            run_options to_null = chunked();
            to_null.stdout_path = "/dev/null";
            const program_result got = run_vortanex({"a", "b"}, to_null);
            const expected_run want = model(a, second);
            EXPECT_EQ(got.err, want.err) << "density " << density << ", " << second.size();
            EXPECT_EQ(got.status, 0);
        }
    }
    // A read error is still seen.
    dir_.file("b", a);
    run_options to_null = chunked(read_fault("b", 60 * chunk));
    to_null.stdout_path = "/dev/null";
    EXPECT_EQ(run_vortanex({"a", "b"}, to_null).status, 254);
}

TEST_F(threads, an_interrupted_or_unwritable_run_ends_as_one_thread_would)
{
    // Every read of the second file waits 20 ms, so that the run lasts
    // while a signal comes: what was written is the start of the whole
    // report, to the end of a line pair, and the program dies of it.
    const std::string a = random_bytes(random_, 200 * chunk);
    const std::string b = with_differences(random_, a, 0.002);
    dir_.file("a", a);
    dir_.file("b", b);
    const std::string whole = model(a, b).out;
    scratch_dir capture;
    const int out = open((capture.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    run_options slow =
        chunked(io_fault({"READ_FAULT_PATH=" + dir_.path() + "/b", "READ_FAULT_DELAY_MS=20"}));
    const pid_t child = start_vortanex({"a", "b"}, out, err, slow);
    close(out);
    close(err);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    kill(child, SIGTERM);
    program_result r;
    wait_for_vortanex(child, r);
    EXPECT_EQ(r.signal, SIGTERM);
    const std::string got = read_file(capture.path() + "/out");
    EXPECT_LT(got.size(), whole.size());
    EXPECT_TRUE(whole.compare(0, got.size(), got) == 0) << "not the start of the report";
    EXPECT_EQ(got.substr(got.size() - 2), "\n\n");

    // A report that cannot be written is no success.
    run_options full = chunked();
    full.stdout_path = "/dev/full";
    r = run_vortanex({"a", "b"}, full);
    EXPECT_EQ(r.err, "Could not write to standard output.\n\n\a");
    EXPECT_EQ(r.status, 253);
}

TEST_F(threads, a_signal_that_cuts_a_write_short)
{
    // Stretches that differ throughout, which the writer makes itself,
    // between sparse chunks that the workers make: each write of the run,
    // in turn, is the one a signal interrupts.  Whatever the writer had
    // kept back then goes out, and nothing after it: no worker's page goes
    // before those bytes.
    const std::string a = random_bytes(random_, 400 * chunk);
    std::string b = with_differences(random_, a, 0.002);
    b[100] = static_cast<char>(~a[100]);
    for (std::size_t stretch = 1; stretch < 400; stretch += 50)
        for (std::size_t i = stretch * chunk; i < (stretch + 4) * chunk; ++i)
            b[i] = static_cast<char>(~a[i]);
    dir_.file("a", a);
    dir_.file("b", b);
    const std::string whole = model(a, b).out;
    int interrupted = 0;
    for (int at = 1;; ++at) {
        run_options options = chunked(io_fault({"WRITE_SIGNAL_AT=" + std::to_string(at)}));
        options.stdout_path = dir_.path() + "/out";
        const program_result r = run_vortanex({"a", "b"}, options);
        const std::string got = read_file(dir_.path() + "/out");
        if (r.signal == 0) {
            // Fewer writes than that: the run went through.
            EXPECT_EQ(r.status, 0) << "write " << at;
            EXPECT_TRUE(got == whole) << "write " << at << ": not the whole report";
            break;
        }
        ++interrupted;
        EXPECT_EQ(r.signal, SIGTERM) << "write " << at;
        EXPECT_TRUE(whole.compare(0, got.size(), got) == 0)
            << "write " << at << ": not the start of the report";
        if (!got.empty()) {
            EXPECT_EQ(got.substr(got.size() - 2), "\n\n") << "write " << at;
        }
    }
    EXPECT_GE(interrupted, 4);
}

TEST_F(threads, the_same_file_twice_is_not_read)
{
    // A file that could not even be read is identical to itself.
    const std::string a = random_bytes(random_, 40 * chunk);
    dir_.file("a", a);
    for (const bool shipped : {true, false}) {
        run_options options = chunked(read_fault("a", 0));
        if (shipped)
            options.binary.clear();
        const program_result r = run_vortanex({"a", "a"}, options);
        EXPECT_EQ(r.err, "The files are identical (163840 decimal bytes compared).\n\n");
        EXPECT_EQ(r.status, 0);
    }

    // A file of /proc gives 0 as its size: it is read, and counted.
    ASSERT_EQ(symlink("/proc/version", (dir_.path() + "/v").c_str()), 0);
    const std::string version = read_file("/proc/version");
    ASSERT_FALSE(version.empty());
    const program_result r = run_vortanex({"v", "v"}, in_directory(dir_.path()));
    EXPECT_EQ(r.err, "The files are identical (" + std::to_string(version.size()) +
                         " decimal bytes compared).\n\n");
    EXPECT_EQ(r.status, 0);
}

} // namespace
