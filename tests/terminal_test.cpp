// SPDX-License-Identifier: MIT
// On a terminal: line pairs as soon as they are complete, a status line on
// standard error that never garbles the screen and leaves nothing behind,
// and names that cannot drive the terminal.  The terminal is a
// pseudo-terminal; the second file is a FIFO that a thread feeds slowly, so
// that a run lasts long enough for the status line.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "model.h"
#include "output.h"
#include "program.h"
#include "progress.h"
#include "terminal.h"

namespace {

using namespace std::chrono_literals;

int open_for_writing(const std::string &path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// The same comparison of regular files, for what the slow one must give.
program_result compare_files(const std::string &a, const std::string &b, run_options options = {})
{
    scratch_dir dir;
    dir.file("a", a);
    dir.file("b", b);
    options.directory = dir.path();
    return run_vortanex({"a", "b"}, options);
}

const std::string comparing_a_b = "\nComparing : \"a\" with \"b\".\n\n";

TEST(terminal, line_pairs_arrive_as_they_are_found)
{
    const std::string a = pattern(200000);
    std::string b = a;
    b[5] = 'X';
    b[1000] = b[1001] = 'Y';
    b[150000] = 'Z';
    const program_result want = compare_files(a, b);

    // The first 64 KiB hold two runs, each ended by an equal byte: both
    // line pairs are on the screen while the rest of the file is still to
    // come, which it does only once they are.
    scratch_dir capture;
    pseudo_terminal terminal;
    const int err = open_for_writing(capture.path() + "/err");
    slow_comparison run(a, b, terminal.slave(), err, {}, 3, 30s);
    close(err);
    terminal.close_slave();
    const std::string first = comparing_a_b + "000005 1: 6A   ;j\n       2: 58   ;X\n\n"
                                              "0003E8 1: 67 6E   ;gn\n       2: 59 59   ;YY\n\n";
    EXPECT_EQ(terminal.read_until(first.size(), 30s), first);
    EXPECT_FALSE(run.fed());
    run.hurry();

    const std::string all = terminal.read_to_end();
    const program_result got = run.wait();
    EXPECT_EQ(all, want.out);
    EXPECT_EQ(read_file(capture.path() + "/err"), want.err);
    EXPECT_EQ(got.status, 0);
}

// The closing message of a run of "a" against a "b" 4 KiB shorter.
const std::string closing = "EOF (at 200000) on the 2nd file \"b\".\n\n\a";

TEST(terminal, a_status_line_shows_and_leaves_no_trace)
{
    const std::string b = pattern(2 << 20);
    scratch_dir capture;
    pseudo_terminal terminal;
    const int out = open_for_writing(capture.path() + "/out");
    slow_comparison run(b + pattern(4096), b, out, terminal.slave());
    close(out);
    terminal.close_slave();
    const std::string err = terminal.read_to_end();
    EXPECT_EQ(run.wait().status, 0);
    EXPECT_EQ(read_file(capture.path() + "/out"), comparing_a_b);

    // The line was drawn ("\r" and its text) ...
    EXPECT_NE(err.find(" compared"), std::string::npos) << err;
    // ... and the last thing drawn is its erasure, a return and the screen
    // cleared from there, followed by the closing message alone.
    const std::string erasure = "\r\033[J";
    ASSERT_GE(err.size(), erasure.size() + closing.size());
    EXPECT_EQ(err.substr(err.size() - closing.size() - erasure.size()), erasure + closing);
}

TEST(terminal, a_shorter_status_line_leaves_nothing_of_a_longer_one)
{
    // 2 MiB fed over 4 seconds: the count passes from "KiB" to "MiB" at
    // about 2 seconds, and its line gets shorter by two columns.
    const std::string b = pattern(2 << 20);
    scratch_dir capture;
    pseudo_terminal terminal;
    const int out = open_for_writing(capture.path() + "/out");
    slow_comparison run(b + pattern(4096), b, out, terminal.slave(), {}, 40);
    close(out);
    terminal.close_slave();
    const std::string err = terminal.read_to_end();
    EXPECT_EQ(run.wait().status, 0);

    // Each drawing, on the screen as it stands once the drawing is done.
    int shorter = 0;
    std::size_t longest = 0;
    for (std::size_t at = err.find("\r\033[J"); at != std::string::npos;
         at = err.find("\r\033[J", at + 1)) {
        const std::size_t end = err.find('\r', at + 1);
        if (end == std::string::npos)
            break;
        const std::string line = err.substr(at + 4, end - at - 4);
        if (line.empty())
            continue;
        shorter += line.size() < longest;
        longest = std::max(longest, line.size());
        EXPECT_EQ(screen_after(err.substr(0, end + 1)), std::vector<std::string>{line});
    }
    EXPECT_GT(shorter, 0) << err;
}

TEST(terminal, no_status_line_off_a_terminal)
{
    const std::string b = pattern(2 << 20);
    scratch_dir capture;
    const int out = open_for_writing(capture.path() + "/out");
    const int err = open_for_writing(capture.path() + "/err");
    slow_comparison run(b + pattern(4096), b, out, err);
    close(out);
    close(err);
    EXPECT_EQ(run.wait().status, 0);
    EXPECT_EQ(read_file(capture.path() + "/err"), closing);
}

TEST(terminal, no_status_line_where_standard_output_is_a_pipe)
{
    // The pipe's reader may be a pager, or write to this very screen.
    const std::string b = pattern(2 << 20);
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    pseudo_terminal terminal;
    slow_comparison run(b + pattern(4096), b, pipe_ends[1], terminal.slave());
    close(pipe_ends[1]);
    terminal.close_slave();
    std::string out;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t size; (size = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(size));
    });
    const std::string err = terminal.read_to_end();
    reader.join();
    close(pipe_ends[0]);
    EXPECT_EQ(run.wait().status, 0);
    EXPECT_EQ(out, comparing_a_b);
    EXPECT_EQ(err, closing);
}

// Report lines now and then all through a run long enough for the status
// line: on a screen that both streams share, what stays is what the same
// run writes to a file.  A missing erase before a report line, a redraw
// that leaves a longer line's tail, or a missing last erase would each
// leave a trace.  One thread compares a file with a FIFO fed slowly, the
// second file a little shorter; or four workers compare regular files in
// small chunks, each read of the second waiting 20 ms, while the writer
// writes their pages.
struct one_terminal_case {
    const char *name;
    std::pair<std::string, std::string> (*files)();
    bool fifo; // the second file a FIFO fed slowly, or a regular file read slowly
    run_options options = {};
};

void PrintTo(const one_terminal_case &c, std::ostream *os) { *os << c.name; }

std::string one_terminal_name(const testing::TestParamInfo<one_terminal_case> &param)
{
    return param.param.name;
}

class one_terminal : public testing::TestWithParam<one_terminal_case> {};

TEST_P(one_terminal, both_streams_show_what_files_would)
{
    const one_terminal_case &c = GetParam();
    const auto [a, b] = c.files();
    run_options merged = c.options;
    merged.merge_stderr = true;
    const program_result want = compare_files(a, b, merged);

    pseudo_terminal terminal(false);
    std::string seen;
    program_result r;
    if (c.fifo) {
        slow_comparison run(a, b, terminal.slave(), terminal.slave(), c.options);
        terminal.close_slave();
        seen = terminal.read_to_end();
        r = run.wait();
    } else {
        scratch_dir dir;
        dir.file("a", a);
        dir.file("b", b);
        run_options slow = c.options;
        slow.directory = dir.path();
        for (std::string &setting :
             io_fault({"READ_FAULT_PATH=" + dir.path() + "/b", "READ_FAULT_DELAY_MS=20"}))
            slow.environment.push_back(std::move(setting));
        const pid_t child = start_vortanex({"a", "b"}, terminal.slave(), terminal.slave(), slow);
        terminal.close_slave();
        seen = terminal.read_to_end();
        wait_for_vortanex(child, r);
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(seen.find(" compared"), std::string::npos) << "the status line was never drawn";
    EXPECT_EQ(screen_after(seen), screen_after(as_terminal_output(want.out)));
}

std::pair<std::string, std::string> pattern_and_a_shorter_copy()
{
    const std::string a = pattern(2 << 20);
    std::string b = a.substr(0, a.size() - 100);
    for (std::size_t at = 1000; at < b.size(); at += 40000)
        b[at] = static_cast<char>(b[at] ^ 0x20);
    return {a, b};
}

std::pair<std::string, std::string> random_pair_of_160_chunks()
{
    std::mt19937_64 random(1616);
    const std::string a = random_bytes(random, 160 * 4096);
    return {a, with_differences(random, a, 0.001)};
}

// The program as it ships, but with four workers and chunks of 4 KiB.
run_options four_workers()
{
    run_options options;
    options.binary = VORTANEX_SIZED_BINARY;
    options.environment = {"TEST_WORKERS=4", "TEST_CHUNK=4096", "TEST_BLOCK=1024", "TEST_PAGE=1500",
                           "TEST_PAGES=2"};
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    terminal, one_terminal,
    testing::Values(one_terminal_case{"one_thread_and_a_fifo", pattern_and_a_shorter_copy, true},
                    one_terminal_case{"four_workers_and_slow_reads", random_pair_of_160_chunks,
                                      false, four_workers()}),
    one_terminal_name);

TEST(terminal, nothing_stays_where_no_closing_message_is_due)
{
    // Same length, some bytes differ: the report says it all, and standard
    // error on its own terminal is left blank after a long run.
    const std::string a = pattern(2 << 20);
    std::string b = a;
    b[12345] = '!';
    scratch_dir capture;
    pseudo_terminal terminal;
    const int out = open_for_writing(capture.path() + "/out");
    slow_comparison run(a, b, out, terminal.slave());
    close(out);
    terminal.close_slave();
    const std::string err = terminal.read_to_end();
    EXPECT_EQ(run.wait().status, 0);
    EXPECT_NE(err.find(" compared"), std::string::npos) << "the status line was never drawn";
    EXPECT_TRUE(screen_after(err).empty()) << err;

    // A quick run draws nothing: the terminal gets the closing message's
    // bytes and no others.
    pseudo_terminal quick;
    scratch_dir dir;
    dir.file("a", "same");
    dir.file("b", "same");
    const int quick_out = open_for_writing(capture.path() + "/quick");
    const pid_t child =
        start_vortanex({"a", "b"}, quick_out, quick.slave(), in_directory(dir.path()));
    close(quick_out);
    quick.close_slave();
    EXPECT_EQ(quick.read_to_end(), "The files are identical (4 decimal bytes compared).\n\n");
    program_result done;
    wait_for_vortanex(child, done);
    EXPECT_EQ(done.status, 0);
}

// The pieces of text drawn between carriage returns in `seen`, from `from`
// on.
// The texts written between returns from `from` on, each without the
// clearing of the screen below the cursor that starts a drawing.
std::vector<std::string> drawn_pieces(const std::string &seen, std::size_t from)
{
    std::vector<std::string> pieces;
    std::size_t at = seen.find('\r', from);
    while (at != std::string::npos) {
        const std::size_t next = seen.find('\r', at + 1);
        std::string piece = seen.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        if (piece.rfind("\033[J", 0) == 0)
            piece.erase(0, 3);
        pieces.push_back(piece);
        at = next;
    }
    return pieces;
}

TEST(terminal, the_status_line_fits_the_window_as_it_changes)
{
    // Regular files, so that the line has its share, rate and time left,
    // with each block of the second file read slowly.
    scratch_dir dir;
    const std::string b = pattern(6 << 20);
    dir.file("a", b + pattern(4096));
    dir.file("b", b);
    scratch_dir capture;
    pseudo_terminal terminal(true, 80);
    const int out = open_for_writing(capture.path() + "/out");
    run_options slow = in_directory(dir.path());
    slow.environment =
        io_fault({"READ_FAULT_PATH=" + dir.path() + "/b", "READ_FAULT_DELAY_MS=100"});
    const pid_t child = start_vortanex({"a", "b"}, out, terminal.slave(), slow);
    close(out);
    terminal.close_slave();

    // Narrowed to 30 columns after a line of some 45 was drawn: no piece
    // drawn from then on, blanks included, is wider than 29.
    // The first redraw after the change is the one that could pad to the
    // old width: what came before it is read first.
    const std::string wide = terminal.read_until_seen(" left", 30s);
    ASSERT_NE(wide.find(" left"), std::string::npos) << wide;
    const std::size_t narrow_from = terminal.read_until(std::string::npos, 50ms).size();
    terminal.set_columns(30);
    std::this_thread::sleep_for(1000ms);
    // Below 20 columns the line is erased and not drawn again.
    terminal.set_columns(15);
    std::this_thread::sleep_for(400ms);
    const std::size_t tiny_from = terminal.read_until(std::string::npos, 100ms).size();
    const std::string seen = terminal.read_to_end();
    program_result r;
    wait_for_vortanex(child, r);
    EXPECT_EQ(r.status, 0);

    const std::vector<std::string> narrow = drawn_pieces(seen.substr(0, tiny_from), narrow_from);
    EXPECT_GE(narrow.size(), 2u) << seen.substr(narrow_from);
    for (const std::string &piece : narrow)
        EXPECT_LE(piece.size(), 29u) << '"' << piece << '"';
    const std::string closing_6m = "EOF (at 600000) on the 2nd file \"b\".\n\n\a";
    for (const std::string &piece : drawn_pieces(seen, tiny_from))
        EXPECT_TRUE(piece.find_first_not_of(' ') == std::string::npos || piece == closing_6m)
            << '"' << piece << '"';
    EXPECT_EQ(seen.substr(seen.size() - closing_6m.size()), closing_6m);
}

// Options for a run on regular files in `dir` whose second file "b" is
// read a block every 100 ms, so that the status line has its share, rate
// and time left.
run_options read_slowly(const scratch_dir &dir)
{
    run_options slow = in_directory(dir.path());
    slow.environment =
        io_fault({"READ_FAULT_PATH=" + dir.path() + "/b", "READ_FAULT_DELAY_MS=100"});
    return slow;
}

// The rate of the last status line in `seen`, in MiB/s, or -1.
double last_rate(const std::string &seen)
{
    const std::size_t per_second = seen.rfind("/s,");
    const std::size_t comma = seen.rfind(", ", per_second);
    if (per_second == std::string::npos || comma == std::string::npos)
        return -1;
    const std::string rate = seen.substr(comma + 2, per_second - comma - 2);
    const double value = std::stod(rate);
    return rate.find("KiB") != std::string::npos ? value / 1024 : value;
}

TEST(terminal, the_status_line_is_drawn_down_to_its_narrowest_width)
{
    // 20 columns: drawn, 19 wide at most.  One column fewer: never drawn,
    // the closing message alone.  Both run at once.
    scratch_dir dir;
    const std::string b = pattern(6 << 20);
    dir.file("a", b + pattern(4096));
    dir.file("b", b);
    const std::string closing_6m = "EOF (at 600000) on the 2nd file \"b\".\n\n\a";
    const std::size_t widths[] = {status_line_least_width, status_line_least_width - 1};
    scratch_dir capture;
    pseudo_terminal terminals[] = {pseudo_terminal(true, static_cast<unsigned short>(widths[0])),
                                   pseudo_terminal(true, static_cast<unsigned short>(widths[1]))};
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        const int out = open_for_writing(capture.path() + "/out" + std::to_string(i));
        children[i] = start_vortanex({"a", "b"}, out, terminals[i].slave(), read_slowly(dir));
        close(out);
        terminals[i].close_slave();
    }
    for (int i = 0; i < 2; ++i) {
        const std::size_t columns = widths[i];
        const std::string seen = terminals[i].read_to_end();
        program_result r;
        wait_for_vortanex(children[i], r);
        EXPECT_EQ(r.status, 0);
        ASSERT_TRUE(seen.ends_with(closing_6m)) << seen;
        std::vector<std::string> drawn;
        for (const std::string &piece :
             drawn_pieces(seen.substr(0, seen.size() - closing_6m.size()), 0))
            if (!piece.empty())
                drawn.push_back(piece);
        if (columns < status_line_least_width) {
            EXPECT_TRUE(drawn.empty()) << columns << " columns: " << seen;
            continue;
        }
        EXPECT_FALSE(drawn.empty()) << columns << " columns: " << seen;
        for (const std::string &piece : drawn) {
            EXPECT_LE(piece.size(), columns - 1) << '"' << piece << '"';
            EXPECT_NE(piece.find("compared"), std::string::npos) << '"' << piece << '"';
        }
    }
}

TEST(terminal, bytes_known_equal_unread_count_as_compared)
{
    // 1 GiB of holes in both files, then data of which the second gives a
    // block every 100 ms: each status line drawn counts the holes.
    scratch_dir dir;
    const std::string data = pattern(4 << 20);
    constexpr off_t holes = off_t{1} << 30;
    for (const char *name : {"a", "b"}) {
        const int fd = open_for_writing(dir.path() + "/" + name);
        ASSERT_GE(fd, 0);
        const std::string bytes = data + (name[0] == 'a' ? pattern(4096) : "");
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), holes),
                  static_cast<ssize_t>(bytes.size()));
        const bool told = lseek(fd, 0, SEEK_DATA) >= holes;
        close(fd);
        if (!told)
            GTEST_SKIP() << dir.path() << " tells no holes";
    }
    scratch_dir capture;
    pseudo_terminal terminal;
    const int out = open_for_writing(capture.path() + "/out");
    // One worker, so that the holes are passed over before anything else,
    // and before any line is drawn.
    run_options slow = read_slowly(dir);
    slow.binary = VORTANEX_SIZED_BINARY;
    slow.environment.push_back("TEST_WORKERS=1");
    const pid_t child = start_vortanex({"a", "b"}, out, terminal.slave(), slow);
    close(out);
    terminal.close_slave();
    const std::string seen = terminal.read_to_end();
    program_result r;
    wait_for_vortanex(child, r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(capture.path() + "/out"), comparing_a_b);
    const std::string closing_eof = "EOF (at 40400000) on the 2nd file \"b\".\n\n\a";
    ASSERT_GE(seen.size(), closing_eof.size());
    EXPECT_EQ(seen.substr(seen.size() - closing_eof.size()), closing_eof);
    std::size_t lines = 0;
    for (std::size_t at = seen.find(" compared"); at != std::string::npos;
         at = seen.find(" compared", at + 1), ++lines)
        EXPECT_EQ(seen.substr(at - 7, 7), "1.0 GiB") << seen;
    EXPECT_GE(lines, 1u) << "the status line was never drawn";
}

TEST(terminal, a_stop_takes_the_status_line_away)
{
    // Ctrl-Z, twice: the line is erased before the program stops, drawn
    // again once it goes on, and the time stopped is no part of the rate.
    scratch_dir dir;
    const std::string b = pattern(6 << 20);
    dir.file("a", b + pattern(4096));
    dir.file("b", b);
    scratch_dir capture;
    pseudo_terminal terminal;
    const int out = open_for_writing(capture.path() + "/out");
    run_options job = read_slowly(dir);
    job.own_process_group = true;
    const pid_t child = start_vortanex({"a", "b"}, out, terminal.slave(), job);
    close(out);
    terminal.close_slave();

    std::string seen = terminal.read_until_seen(" left", 30s);
    ASSERT_NE(seen.find(" left"), std::string::npos) << seen;
    const double rate = last_rate(seen);
    for (int stop = 0; stop < 2; ++stop) {
        kill(child, SIGTSTP);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status));
        seen = terminal.read_until(std::string::npos, 200ms);
        EXPECT_TRUE(screen_after(seen).empty()) << "stop " << stop << ": " << seen;
        std::this_thread::sleep_for(1500ms);
        const std::size_t before = terminal.read_until(std::string::npos, 0ms).size();
        kill(child, SIGCONT);
        seen = terminal.read_until_seen(" left", 30s, before);
        ASSERT_NE(seen.find(" left", before), std::string::npos)
            << "stop " << stop << ": not drawn again";
        EXPECT_GT(last_rate(seen), rate * 0.7) << "the stopped time counts in the rate";
    }
    const std::string all = terminal.read_to_end();
    program_result r;
    wait_for_vortanex(child, r);
    EXPECT_EQ(r.status, 0);
    const std::string closing_6m = "EOF (at 600000) on the 2nd file \"b\".\n\n\a";
    EXPECT_EQ(all.substr(all.size() - closing_6m.size()), closing_6m);
}

TEST(terminal, the_status_line_goes_where_it_garbles_nothing)
{
    // Standard error is a terminal; standard output goes, in turn, to a
    // file, the null device, the same terminal, a pipe and another
    // terminal.  The last two never see the line: the pipe's reader may
    // write to this very screen, and the other terminal is another screen.
    scratch_dir dir;
    const std::string b = pattern(2 << 20);
    dir.file("a", b);
    dir.file("b", b);
    struct where {
        const char *name;
        bool drawn;
    } const cases[] = {{"file", true},
                       {"null device", true},
                       {"same terminal", true},
                       {"pipe", false},
                       {"other terminal", false}};
    pseudo_terminal terminals[std::size(cases)];
    pseudo_terminal other;
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    pid_t children[std::size(cases)];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        int out = -1;
        switch (i) {
        case 0:
            out = open_for_writing(dir.path() + "/out");
            break;
        case 1:
            out = open("/dev/null", O_WRONLY | O_CLOEXEC);
            break;
        case 2:
            out = terminals[i].slave();
            break;
        case 3:
            out = pipe_ends[1];
            break;
        case 4:
            out = other.slave();
            break;
        }
        children[i] = start_vortanex({"a", "b"}, out, terminals[i].slave(), read_slowly(dir));
        if (out != terminals[i].slave() && out != other.slave())
            close(out);
        terminals[i].close_slave();
    }
    other.close_slave();
    std::thread drain_pipe([&] {
        char buffer[4096];
        while (read(pipe_ends[0], buffer, sizeof buffer) > 0) {
        }
    });
    std::thread drain_other([&] { other.read_to_end(); });
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string seen = terminals[i].read_to_end();
        program_result r;
        wait_for_vortanex(children[i], r);
        EXPECT_EQ(r.status, 0) << cases[i].name;
        // The line is drawn with a carriage return; the closing message has
        // none.
        EXPECT_EQ(seen.find('\r') != std::string::npos, cases[i].drawn)
            << cases[i].name << ": " << seen;
    }
    drain_pipe.join();
    drain_other.join();
    close(pipe_ends[0]);
}

TEST(terminal, names_cannot_drive_the_terminal)
{
    // A name's control characters show as '?' on a terminal, and go out as
    // they are to a file.
    const std::string name = "e\x1b]0;PWNED\a\x1b[2J";
    scratch_dir dir;
    dir.file(name, "abc");
    dir.file("b", "ab");

    pseudo_terminal terminal;
    const pid_t child =
        start_vortanex({name, "b"}, terminal.slave(), terminal.slave(), in_directory(dir.path()));
    terminal.close_slave();
    EXPECT_EQ(terminal.read_to_end(), "\nComparing : \"e?]0;PWNED??[2J\" with \"b\".\n\n"
                                      "EOF (at 2) on the 2nd file \"b\".\n\n\a");
    program_result r;
    wait_for_vortanex(child, r);
    EXPECT_EQ(r.status, 0);

    pseudo_terminal messages;
    const pid_t missing = start_vortanex({"b", name + "x"}, messages.slave(), messages.slave(),
                                         in_directory(dir.path()));
    messages.close_slave();
    EXPECT_EQ(messages.read_to_end(), "Could not open the 2nd File \"e?]0;PWNED??[2Jx\".\n\n\a");
    wait_for_vortanex(missing, r);
    EXPECT_EQ(r.status, 254);

    r = run_vortanex({"b", name}, in_directory(dir.path()));
    EXPECT_EQ(r.out, "\nComparing : \"b\" with \"" + name + "\".\n\n");
    EXPECT_EQ(r.err, "EOF (at 2) on the 1st file \"b\".\n\n\a");

    // Each stream by what it is: standard output to a file gets the name as
    // it is, standard error on a terminal the name cleaned, 0x7F too.
    const std::string deleted = "b\x7F";
    dir.file(deleted, "a");
    scratch_dir capture;
    pseudo_terminal errors;
    const int out = open_for_writing(capture.path() + "/out");
    const pid_t split =
        start_vortanex({"b", deleted}, out, errors.slave(), in_directory(dir.path()));
    close(out);
    errors.close_slave();
    EXPECT_EQ(errors.read_to_end(), "EOF (at 1) on the 2nd file \"b?\".\n\n\a");
    wait_for_vortanex(split, r);
    EXPECT_EQ(read_file(capture.path() + "/out"),
              "\nComparing : \"b\" with \"" + deleted + "\".\n\n");

    // The C1 controls too, raw and in UTF-8 (CSI is 0x9B, and C2 9B), in
    // the "Comparing" line and in a message, to both ends of their range
    // (U+0080 and U+009F; U+00A0 is none); the rest of UTF-8 as it is, even
    // where its bytes fall in 0x80 to 0x9F (the euro sign's 0x82).
    const std::string c1 = "c\x9b"
                           "1m\xc2\x9b"
                           "2J\xc2\x85\xe2\x82\xac\xc3\xa9"
                           "\xc2\x80\xc2\x9f\xc2\xa0\x9f";
    const std::string shown = "c?1m?2J?\xe2\x82\xac\xc3\xa9??\xc2\xa0?";
    dir.file(c1, "abc");
    pseudo_terminal eight_bit;
    const pid_t c1_run =
        start_vortanex({c1, "b"}, eight_bit.slave(), eight_bit.slave(), in_directory(dir.path()));
    eight_bit.close_slave();
    EXPECT_EQ(eight_bit.read_to_end(), "\nComparing : \"" + shown +
                                           "\" with \"b\".\n\n"
                                           "EOF (at 2) on the 2nd file \"b\".\n\n\a");
    wait_for_vortanex(c1_run, r);
    pseudo_terminal missing_c1;
    // A UTF-8 control that ends the name too.
    const pid_t c1_missing = start_vortanex({c1 + "x\xc2\x9b", "b"}, missing_c1.slave(),
                                            missing_c1.slave(), in_directory(dir.path()));
    missing_c1.close_slave();
    EXPECT_EQ(missing_c1.read_to_end(), "Could not open the 1st File \"" + shown + "x?\".\n\n\a");
    wait_for_vortanex(c1_missing, r);
}

TEST(terminal, status_line_text)
{
    char line[160];
    struct {
        std::int64_t compared, total, elapsed_ns;
        const char *text;
    } const cases[] = {
        {0, -1, 0, "0 B compared"},
        {1536, -1, 1'000'000'000, "1.5 KiB compared"},
        {std::int64_t{3} << 30, -1, 2'000'000'000, "3.0 GiB compared"},
        {std::int64_t{1} << 30, std::int64_t{4} << 30, 2'000'000'000,
         "1.0 GiB compared (25%), 512.0 MiB/s, 0:06 left"},
        {std::int64_t{100} << 20, std::int64_t{1} << 40, 1'000'000'000,
         "100.0 MiB compared (0%), 100.0 MiB/s, 174:45 left"},
        {std::int64_t{4} << 30, std::int64_t{4} << 30, 2'000'000'000,
         "4.0 GiB compared (100%), 2.0 GiB/s, 0:00 left"},
        // A file that grew past the size it had at the start.
        {std::int64_t{5} << 30, std::int64_t{1} << 30, 2'000'000'000, "5.0 GiB compared"},
    };
    for (const auto &c : cases) {
        const std::size_t length =
            progress_line(line, sizeof line, c.compared, c.total, c.elapsed_ns);
        EXPECT_EQ(std::string(line, length), c.text);
    }
    // A narrow buffer cuts the line and keeps it terminated.
    EXPECT_EQ(progress_line(line, 5, 1536, -1, 0), 4u);
    EXPECT_EQ(std::string(line), "1.5 ");
}

} // namespace
