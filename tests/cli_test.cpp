// SPDX-License-Identifier: MIT
// End to end: the built program's standard output, standard error and exit
// status, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "expected_texts.h"
#include "program.h"

namespace {

std::string bytes(std::size_t count, char c) { return std::string(count, c); }

// The kinds of file a case makes in its working directory.
enum class file_kind { regular, fifo, link_to_null_device };

struct file_spec {
    std::string name;
    std::string bytes; // of a regular file
    file_kind kind = file_kind::regular;
};

// Where standard output goes.  A file of the working directory is opened
// for appending (>>) or truncated (>); a FIFO of it is opened both ways, as
// `1<>f` does; a pipe is read by the test.
enum class output_kind { captured, full_disk, appended, truncated, fifo, pipe, null_device };

struct output_to {
    output_kind kind = output_kind::captured;
    std::string file = {}; // in the working directory, where the kind names one
};

// read(2) fails with EIO from offset `at` of `file` on; nothing fails where
// `file` is empty.
struct read_fault {
    std::string file = {};
    long long at = 0;
};

// A word of a case's arguments or messages that stands for the path from
// the working directory to /dev/stdout, ../../dev/stdout or deeper.
const std::string dev_stdout = "<path to /dev/stdout>";

struct cli_case {
    const char *name;
    std::vector<file_spec> files; // made in the working directory
    std::vector<std::string> args;
    // What standard output received where it can be read back: a captured
    // file, a FIFO or a pipe; what a file of the working directory holds
    // after the run is in `after`.
    std::string out;
    std::string err;
    int status;
    output_to output = {};
    read_fault fault = {};
    std::vector<file_spec> after = {};
};

void PrintTo(const cli_case &c, std::ostream *os) { *os << c.name; }

class cli : public testing::TestWithParam<cli_case> {};

std::string case_name(const testing::TestParamInfo<cli_case> &param) { return param.param.name; }

std::string with_path(std::string text, const std::string &to_stdout)
{
    for (std::size_t at; (at = text.find(dev_stdout)) != std::string::npos;)
        text.replace(at, dev_stdout.size(), to_stdout);
    return text;
}

// Opens standard output of the kind asked for, `path` being the file it
// names or the one to capture it in; a pipe's ends go to `pipe_ends`.
int open_output(output_kind kind, const std::string &path, int (&pipe_ends)[2])
{
    switch (kind) {
    case output_kind::captured:
    case output_kind::truncated:
        return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    case output_kind::appended:
        return open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    case output_kind::fifo:
        return open(path.c_str(), O_RDWR | O_CLOEXEC);
    case output_kind::pipe:
        return pipe2(pipe_ends, O_CLOEXEC) == 0 ? pipe_ends[1] : -1;
    case output_kind::full_disk:
        return open("/dev/full", O_WRONLY | O_CLOEXEC);
    case output_kind::null_device:
        return open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    return -1;
}

// What can be read from `fd` until its end, or until it would wait.
std::string drain(int fd)
{
    std::string bytes;
    char buffer[4096];
    for (ssize_t size; (size = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(size));
    return bytes;
}

TEST_P(cli, output_and_status)
{
    const cli_case &c = GetParam();
    scratch_dir dir;
    for (const file_spec &f : c.files) {
        const std::string path = dir.path() + "/" + f.name;
        if (f.kind == file_kind::regular)
            dir.file(f.name, f.bytes);
        else if (f.kind == file_kind::fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
    }
    mkdir((dir.path() + "/dir").c_str(), 0755);
    std::string to_stdout;
    for (const char ch : dir.path())
        if (ch == '/')
            to_stdout += "../";
    to_stdout += "dev/stdout";
    std::vector<std::string> args;
    for (const std::string &arg : c.args)
        args.push_back(with_path(arg, to_stdout));
    run_options options = in_directory(dir.path());
    if (!c.fault.file.empty())
        options.environment = io_fault({"READ_FAULT_PATH=" + dir.path() + "/" + c.fault.file,
                                        "READ_FAULT_AT=" + std::to_string(c.fault.at)});

    scratch_dir capture;
    const std::string out_path =
        c.output.file.empty() ? capture.path() + "/out" : dir.path() + "/" + c.output.file;
    int pipe_ends[2] = {-1, -1};
    const int out = open_output(c.output.kind, out_path, pipe_ends);
    ASSERT_GE(out, 0);
    const int err = open((capture.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const pid_t child = start_vortanex(args, out, err, options);
    close(err);
    if (c.output.kind != output_kind::fifo)
        close(out);
    std::string seen;
    if (c.output.kind == output_kind::pipe) {
        seen = drain(pipe_ends[0]);
        close(pipe_ends[0]);
    }
    program_result r;
    wait_for_vortanex(child, r);
    if (c.output.kind == output_kind::fifo) {
        // A read of the FIFO would wait for ever, since the test holds it
        // open for writing: it is refused before anything is read, and
        // the program has ended.
        ASSERT_EQ(fcntl(out, F_SETFL, O_NONBLOCK), 0);
        seen = drain(out);
        close(out);
    } else if (c.output.kind == output_kind::captured) {
        seen = read_file(out_path);
    }

    EXPECT_EQ(seen, with_path(c.out, to_stdout));
    EXPECT_EQ(read_file(capture.path() + "/err"), with_path(c.err, to_stdout));
    EXPECT_EQ(r.status, c.status);
    for (const file_spec &f : c.after)
        EXPECT_EQ(read_file(dir.path() + "/" + f.name), f.bytes) << f.name;
}

const std::vector<file_spec> ab{{"a", "same"}, {"b", "same"}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(command_line, cli, testing::Values(
    cli_case{"no_arguments", ab, {}, usage(0), "", 1},
    cli_case{"one_name", ab, {"a"}, usage(0), "", 1},
    cli_case{"three_names", ab, {"a", "b", "a"}, usage(1), "", 1},
    cli_case{"switch_first", ab, {"-x", "a", "b"}, usage(1), "", 1},
    cli_case{"switch_last", ab, {"a", "b", "-x"}, usage(1), "", 1},
    cli_case{"lone_dash", ab, {"a", "-"}, usage(1), "", 1},
    cli_case{"help_is_a_switch", ab, {"--help"}, usage(1), "", 1},
    cli_case{"version_is_a_switch", ab, {"--version"}, usage(1), "", 1},
    cli_case{"absolute_path", ab, {"/dev/null", "a"}, usage(1), "", 1},
    cli_case{"slash_switch", ab, {"a", "/b"}, usage(1), "", 1}),
    case_name);

INSTANTIATE_TEST_SUITE_P(opening, cli, testing::Values(
    cli_case{"neither_exists", {}, {"x", "y"}, "", "Could not open the 1st File \"x\".\n\n\a", 255},
    cli_case{"first_missing", ab, {"x", "b"}, "", "Could not open the 1st File \"x\".\n\n\a", 255},
    cli_case{"second_missing", ab, {"a", "y"}, "", "Could not open the 2nd File \"y\".\n\n\a", 254},
    cli_case{"first_name_past_the_path_limit", ab, {std::string(5000, 'n'), "b"}, "",
             "Could not open the 1st File \"" + std::string(5000, 'n') + "\".\n\n\a", 255},
    cli_case{"second_name_past_the_path_limit", ab, {"a", std::string(5000, 'm')}, "",
             "Could not open the 2nd File \"" + std::string(5000, 'm') + "\".\n\n\a", 254},
    cli_case{"first_is_directory", ab, {"dir", "b"}, comparing("dir", "b"),
             "Could not read the 1st File \"dir\" (at 0).\n\n\a", 255},
    cli_case{"second_is_directory", ab, {"a", "dir"}, comparing("a", "dir"),
             "Could not read the 2nd File \"dir\" (at 0).\n\n\a", 254}),
    case_name);

INSTANTIATE_TEST_SUITE_P(closing, cli, testing::Values(
    cli_case{"both_empty", {{"a", ""}, {"b", ""}}, {"a", "b"}, comparing("a", "b"), identical("0"), 0},
    cli_case{"identical_300", {{"a", bytes(300, 'q')}, {"b", bytes(300, 'q')}}, {"a", "b"},
             comparing("a", "b"), identical("300"), 0},
    cli_case{"same_file_twice", ab, {"a", "a"}, comparing("a", "a"), identical("4"), 0},
    cli_case{"first_is_prefix", {{"a", bytes(255, 'p')}, {"b", bytes(256, 'p')}}, {"a", "b"},
             comparing("a", "b"), eof_1("FF", "a"), 0},
    cli_case{"first_empty", {{"a", ""}, {"b", "x"}}, {"a", "b"}, comparing("a", "b"), eof_1("0", "a"), 0},
    cli_case{"second_is_prefix", {{"a", "abcdef"}, {"b", "abc"}}, {"a", "b"},
             comparing("a", "b"), eof_2("3", "b"), 0},
    cli_case{"percent_in_name", {{"a%s%n", "ab"}, {"b", "abc"}}, {"a%s%n", "b"},
             comparing("a%s%n", "b"), eof_1("2", "a%s%n"), 0},
    cli_case{"same_length_differing", {{"a", "xAyBz"}, {"b", "xayBZ"}}, {"a", "b"},
             comparing("a", "b") +
             "000001 1: 41   ;A\n       2: 61   ;a\n\n"
             "000004 1: 7A   ;z\n       2: 5A   ;Z\n\n", "", 0},
    cli_case{"difference_then_shorter_first", {{"a", "aXY"}, {"b", "abcd"}}, {"a", "b"},
             comparing("a", "b") + "000001 1: 58 59   ;XY\n       2: 62 63   ;bc\n\n",
             eof_1("3", "a"), 0}),
    case_name);

INSTANTIATE_TEST_SUITE_P(runs, cli, testing::Values(
    cli_case{"worked_example",
             {{"a", bytes(0x1A, '=') + "A\rz" + "=="}, {"b", bytes(0x1A, '=') + "B Z" + "=="}},
             {"a", "b"},
             comparing("a", "b") + "00001A 1: 41 0D 7A   ;A.z\n       2: 42 20 5A   ;B Z\n\n", "", 0},
    cli_case{"sixteen_is_one_pair", {{"a", bytes(16, 'a')}, {"b", bytes(16, 'b')}}, {"a", "b"},
             comparing("a", "b") +
             "000000 1: 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61   ;aaaaaaaaaaaaaaaa\n"
             "       2: 62 62 62 62 62 62 62 62 62 62 62 62 62 62 62 62   ;bbbbbbbbbbbbbbbb\n\n",
             "", 0},
    cli_case{"seventeen_is_two_pairs",
             {{"a", bytes(1, '=') + bytes(17, 'a')}, {"b", bytes(1, '=') + bytes(17, 'b')}}, {"a", "b"},
             comparing("a", "b") +
             "000001 1: 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61   ;aaaaaaaaaaaaaaaa\n"
             "       2: 62 62 62 62 62 62 62 62 62 62 62 62 62 62 62 62   ;bbbbbbbbbbbbbbbb\n\n"
             "000011 1: 61   ;a\n       2: 62   ;b\n\n",
             "", 0},
    cli_case{"one_equal_byte_splits", {{"a", "a=a"}, {"b", "b=b"}}, {"a", "b"},
             comparing("a", "b") +
             "000000 1: 61   ;a\n       2: 62   ;b\n\n"
             "000002 1: 61   ;a\n       2: 62   ;b\n\n",
             "", 0}),
    case_name);

// A failed write is no success.
INSTANTIATE_TEST_SUITE_P(writing, cli, testing::Values(
    cli_case{"to_a_full_disk", {{"a", "abc"}, {"b", "abd"}}, {"a", "b"}, "", write_failed, 253,
             {output_kind::full_disk}},
    cli_case{"usage_to_a_full_disk", {{"a", "abc"}, {"b", "abd"}}, {"a"}, "", write_failed, 253,
             {output_kind::full_disk}},
    // Far more report than the output buffer holds, so that many flushes
    // would fail: the message is still given once.
    cli_case{"long_report_to_a_full_disk", {{"a", bytes(4 << 20, 'a')}, {"b", bytes(4 << 20, 'b')}},
             {"a", "b"}, "", write_failed, 253, {output_kind::full_disk}}),
    case_name);

// A read error is no end of file.  A run of differences is pending right
// where a file fails: its line pair is written, then the error is told.
// Where the report cannot be written either, both are told and the file's
// status is given.  Files that could not be read are never identical.
const std::vector<file_spec> pending_run{{"a", bytes(0x1000, '=') + "xyz" + bytes(200000, '=')},
                                         {"b", bytes(0x1000, '=') + "XYZ" + bytes(200000, '=')}};
const std::string pending_line = "001000 1: 78 79   ;xy\n       2: 58 59   ;XY\n\n";
const std::string first_unread = "Could not read the 1st File \"a\" (at 1002).\n\n\a";
const std::string second_unread = "Could not read the 2nd File \"b\" (at 1002).\n\n\a";

INSTANTIATE_TEST_SUITE_P(reading, cli, testing::Values(
    cli_case{"first_fails_in_a_run", pending_run, {"a", "b"}, comparing("a", "b") + pending_line,
             first_unread, 255, {}, {"a", 0x1002}},
    cli_case{"second_fails_in_a_run", pending_run, {"a", "b"}, comparing("a", "b") + pending_line,
             second_unread, 254, {}, {"b", 0x1002}},
    cli_case{"first_fails_and_the_report_cannot_be_written", pending_run, {"a", "b"}, "",
             first_unread + write_failed, 255, {output_kind::full_disk}, {"a", 0x1002}},
    cli_case{"second_fails_and_the_report_cannot_be_written", pending_run, {"a", "b"}, "",
             second_unread + write_failed, 254, {output_kind::full_disk}, {"b", 0x1002}},
    cli_case{"both_empty_and_the_second_unreadable", {{"a", ""}, {"b", ""}}, {"a", "b"},
             comparing("a", "b"), "Could not read the 2nd File \"b\" (at 0).\n\n\a", 254, {},
             {"b", 0}},
    cli_case{"first_ends_where_the_second_fails", {{"a", "abc"}, {"b", "abcdef"}}, {"a", "b"},
             comparing("a", "b"), "Could not read the 2nd File \"b\" (at 3).\n\n\a", 254, {},
             {"b", 3}}),
    case_name);

// The report is never written into an input.  ">> a" would grow the file
// being compared, "> b" has emptied it; a FIFO opened both ways and the
// pipe that /dev/stdout names are inputs too.  Nothing is compared and
// nothing is written.  The null device keeps nothing: it may be both.
const std::vector<file_spec> abc_abd{{"a", "abc"}, {"b", "abd"}};

INSTANTIATE_TEST_SUITE_P(standard_output_is_an_input, cli, testing::Values(
    cli_case{"appended_to_the_first", abc_abd, {"a", "b"}, "",
             "Standard output is the 1st File \"a\": nothing compared.\n\n\a", 255,
             {output_kind::appended, "a"}, {}, abc_abd},
    cli_case{"appended_to_a_file_named_twice", abc_abd, {"a", "a"}, "",
             "Standard output is the 1st File \"a\": nothing compared.\n\n\a", 255,
             {output_kind::appended, "a"}, {}, abc_abd},
    cli_case{"truncated_second", abc_abd, {"a", "b"}, "",
             "Standard output is the 2nd File \"b\": nothing compared.\n\n\a", 254,
             {output_kind::truncated, "b"}, {}, {{"a", "abc"}, {"b", ""}}},
    cli_case{"fifo_opened_both_ways", {{"f", "", file_kind::fifo}, {"b", "abd"}}, {"f", "b"}, "",
             "Standard output is the 1st File \"f\": nothing compared.\n\n\a", 255,
             {output_kind::fifo, "f"}},
    cli_case{"pipe_named_by_dev_stdout", {{"b", "abd"}}, {"b", dev_stdout}, "",
             "Standard output is the 2nd File \"" + dev_stdout + "\": nothing compared.\n\n\a", 254,
             {output_kind::pipe}},
    cli_case{"null_device_may_be_both",
             {{"null", "", file_kind::link_to_null_device}, {"b", "abd"}}, {"null", "b"}, "", eof_1("0", "null"), 0, {output_kind::null_device}}),
    case_name);
// clang-format on

TEST(cli_streams, report_comes_before_the_closing_message)
{
    scratch_dir dir;
    dir.file("a", "xy");
    dir.file("b", "xz!");
    run_options options = in_directory(dir.path());
    options.merge_stderr = true;
    program_result r = run_vortanex({"a", "b"}, options);
    EXPECT_EQ(r.out,
              comparing("a", "b") + "000001 1: 79   ;y\n       2: 7A   ;z\n\n" + eof_1("2", "a"));
    EXPECT_EQ(r.status, 0);
}

TEST(cli_streams, long_names_are_used_whole)
{
    scratch_dir dir;
    const std::string first(250, 'n'), second = std::string(240, 'm') + "%d";
    dir.file(first, "abc");
    dir.file(second, "ab");
    program_result r = run_vortanex({first, second}, in_directory(dir.path()));
    EXPECT_EQ(r.out, comparing(first, second));
    EXPECT_EQ(r.err, eof_2("2", second));
    EXPECT_EQ(r.status, 0);

    // A deeper path, long past any fixed name buffer.
    mkdir((dir.path() + "/" + first + ".d").c_str(), 0755);
    std::string path = first + ".d/" + first;
    dir.file(path, "abc");
    r = run_vortanex({path, path}, in_directory(dir.path()));
    EXPECT_EQ(r.out, comparing(path, path));
    EXPECT_EQ(r.err, identical("3"));
}

TEST(cli_failures, a_file_size_limit_is_a_write_error)
{
    // Every byte under the limit is written, and the rest is told as a
    // write error, as a full disk's.
    scratch_dir dir;
    std::string a(40000, 'a'), b(40000, 'b');
    dir.file("a", a);
    dir.file("b", b);
    run_options limited = in_directory(dir.path());
    limited.stdout_path = dir.path() + "/out";
    limited.limits = {{RLIMIT_FSIZE, 102400}};
    const program_result r = run_vortanex({"a", "b"}, limited);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(r.err, "Could not write to standard output.\n\n\a");
    const program_result whole = run_vortanex({"a", "b"}, in_directory(dir.path()));
    ASSERT_GT(whole.out.size(), 102400u);
    EXPECT_TRUE(read_file(dir.path() + "/out") == whole.out.substr(0, 102400));
}

} // namespace
