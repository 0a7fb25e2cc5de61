// SPDX-License-Identifier: MIT
// End to end: the built program's standard output, standard error and exit
// status, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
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

struct file_spec {
    std::string name;
    std::string bytes;
};

struct cli_case {
    const char *name;
    std::vector<file_spec> files; // made in the working directory
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

void PrintTo(const cli_case &c, std::ostream *os) { *os << c.name; }

class cli : public testing::TestWithParam<cli_case> {};

std::string case_name(const testing::TestParamInfo<cli_case> &param) { return param.param.name; }

TEST_P(cli, output_and_status)
{
    const cli_case &c = GetParam();
    scratch_dir dir;
    for (const file_spec &f : c.files)
        dir.file(f.name, f.bytes);
    mkdir((dir.path() + "/dir").c_str(), 0755);

    program_result r = run_vortanex(c.args, in_directory(dir.path()));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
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
    cli_case{"seventeen_is_two_pairs", {{"a", "=" + bytes(17, 'a')}, {"b", "=" + bytes(17, 'b')}}, {"a", "b"},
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

TEST(cli_failures, write_error_is_not_success)
{
    scratch_dir dir;
    dir.file("a", "abc");
    dir.file("b", "abd");
    const std::string message = "Could not write to standard output.\n\n\a";

    run_options to_full_disk = in_directory(dir.path());
    to_full_disk.stdout_path = "/dev/full";
    program_result r = run_vortanex({"a", "b"}, to_full_disk);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.status, 253);

    r = run_vortanex({"a"}, to_full_disk);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.status, 253);
}

TEST(cli_failures, write_error_in_a_long_report)
{
    // Far more report than the output buffer holds, so that many flushes
    // would fail: the message is still given once.
    scratch_dir dir;
    dir.file("a", bytes(4 << 20, 'a'));
    dir.file("b", bytes(4 << 20, 'b'));
    run_options to_full_disk = in_directory(dir.path());
    to_full_disk.stdout_path = "/dev/full";
    program_result r = run_vortanex({"a", "b"}, to_full_disk);
    EXPECT_EQ(r.err, "Could not write to standard output.\n\n\a");
    EXPECT_EQ(r.status, 253);
}

// read(2) fails with EIO at a chosen offset of one file.
program_result run_with_read_fault(const scratch_dir &dir, const std::string &faulty, long long at,
                                   const std::string &stdout_path = "")
{
    run_options options = in_directory(dir.path());
    options.stdout_path = stdout_path;
    options.environment = io_fault(
        {"READ_FAULT_PATH=" + dir.path() + "/" + faulty, "READ_FAULT_AT=" + std::to_string(at)});
    return run_vortanex({"a", "b"}, options);
}

TEST(cli_failures, read_error_is_not_an_end_of_file)
{
    scratch_dir dir;
    // A run of differences pending right where the first file fails.
    dir.file("a", bytes(0x1000, '=') + "xyz" + bytes(200000, '='));
    dir.file("b", bytes(0x1000, '=') + "XYZ" + bytes(200000, '='));
    const std::string pending = "001000 1: 78 79   ;xy\n       2: 58 59   ;XY\n\n";

    program_result r = run_with_read_fault(dir, "a", 0x1002);
    EXPECT_EQ(r.out, comparing("a", "b") + pending);
    EXPECT_EQ(r.err, "Could not read the 1st File \"a\" (at 1002).\n\n\a");
    EXPECT_EQ(r.status, 255);

    r = run_with_read_fault(dir, "b", 0x1002);
    EXPECT_EQ(r.out, comparing("a", "b") + pending);
    EXPECT_EQ(r.err, "Could not read the 2nd File \"b\" (at 1002).\n\n\a");
    EXPECT_EQ(r.status, 254);
}

TEST(cli_failures, a_read_error_decides_the_status_over_a_write_error)
{
    // The report waits in the buffer when the first file fails, and then
    // cannot be written: both are told, and the file's status is given.
    scratch_dir dir;
    dir.file("a", bytes(0x1000, '=') + "xyz" + bytes(200000, '='));
    dir.file("b", bytes(0x1000, '=') + "XYZ" + bytes(200000, '='));
    const std::string write_failed = "Could not write to standard output.\n\n\a";

    program_result r = run_with_read_fault(dir, "a", 0x1002, "/dev/full");
    EXPECT_EQ(r.err, "Could not read the 1st File \"a\" (at 1002).\n\n\a" + write_failed);
    EXPECT_EQ(r.status, 255);

    r = run_with_read_fault(dir, "b", 0x1002, "/dev/full");
    EXPECT_EQ(r.err, "Could not read the 2nd File \"b\" (at 1002).\n\n\a" + write_failed);
    EXPECT_EQ(r.status, 254);
}

TEST(cli_failures, the_report_is_never_written_into_an_input)
{
    // ">> a" would grow the file being compared, "> b" has emptied it:
    // nothing is compared, and nothing is written to either.
    scratch_dir dir;
    dir.file("a", "abc");
    dir.file("b", "abd");
    run_options append = in_directory(dir.path());
    append.stdout_path = dir.path() + "/a";
    append.append_stdout = true;
    program_result r = run_vortanex({"a", "b"}, append);
    EXPECT_EQ(r.err, "Standard output is the 1st File \"a\": nothing compared.\n\n\a");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read_file(dir.path() + "/a"), "abc");

    r = run_vortanex({"a", "a"}, append);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read_file(dir.path() + "/a"), "abc");

    run_options truncate = in_directory(dir.path());
    truncate.stdout_path = dir.path() + "/b";
    r = run_vortanex({"a", "b"}, truncate);
    EXPECT_EQ(r.err, "Standard output is the 2nd File \"b\": nothing compared.\n\n\a");
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(read_file(dir.path() + "/b"), "");
}

TEST(cli_failures, no_kind_of_standard_output_may_be_an_input)
{
    // A FIFO opened both ways as standard output and named as the first
    // file, and the pipe that is standard output named as the second by a
    // path to /dev/stdout: refused at once, before anything is read.
    scratch_dir dir;
    dir.file("b", "abd");
    ASSERT_EQ(mkfifo((dir.path() + "/f").c_str(), 0600), 0);
    const int fifo = open((dir.path() + "/f").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    scratch_dir capture;
    const int err = open((capture.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    program_result r;
    const auto started = std::chrono::steady_clock::now();
    wait_for_vortanex(start_vortanex({"f", "b"}, fifo, err, in_directory(dir.path())), r);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read_file(capture.path() + "/err"),
              "Standard output is the 1st File \"f\": nothing compared.\n\n\a");
    close(fifo);

    std::string to_stdout;
    for (const char c : dir.path())
        if (c == '/')
            to_stdout += "../";
    to_stdout += "dev/stdout";
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    wait_for_vortanex(start_vortanex({"b", to_stdout}, pipe_ends[1], err, in_directory(dir.path())),
                      r);
    close(pipe_ends[1]);
    close(pipe_ends[0]);
    EXPECT_EQ(r.status, 254);
    close(err);
    EXPECT_EQ(read_file(capture.path() + "/err"),
              "Standard output is the 1st File \"f\": nothing compared.\n\n\a"
              "Standard output is the 2nd File \"" +
                  to_stdout + "\": nothing compared.\n\n\a");

    // The null device keeps nothing: it may be both.
    run_options to_null = in_directory(dir.path());
    to_null.stdout_path = "/dev/null";
    ASSERT_EQ(symlink("/dev/null", (dir.path() + "/null").c_str()), 0);
    r = run_vortanex({"null", "b"}, to_null);
    EXPECT_EQ(r.err, "EOF (at 0) on the 1st file \"null\".\n\n\a");
    EXPECT_EQ(r.status, 0);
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

TEST(cli_failures, unreadable_files_are_never_identical)
{
    scratch_dir dir;
    dir.file("a", "");
    dir.file("b", "");
    program_result r = run_with_read_fault(dir, "b", 0);
    EXPECT_EQ(r.err, "Could not read the 2nd File \"b\" (at 0).\n\n\a");
    EXPECT_EQ(r.status, 254);

    // The first file ends where the second fails: still the second's error.
    dir.file("a", "abc");
    dir.file("b", "abcdef");
    r = run_with_read_fault(dir, "b", 3);
    EXPECT_EQ(r.err, "Could not read the 2nd File \"b\" (at 3).\n\n\a");
    EXPECT_EQ(r.status, 254);
}

} // namespace
