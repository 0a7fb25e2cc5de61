// SPDX-License-Identifier: MIT
// Running the built program and capturing what it writes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

struct program_result {
    std::string out;
    std::string err;
    int status = -1; // exit status, or -1 if the program did not exit normally
    int signal = 0;  // the signal that ended it, if one did
};

struct run_options {
    // The program to run; empty for the one that is built and shipped.
    std::string binary;
    // Where standard output and standard error go; empty captures them.
    std::string stdout_path;
    std::string stderr_path;
    // Extra environment entries, NAME=value.
    std::vector<std::string> environment;
    // Working directory; empty keeps the test's own.
    std::string directory;
    // Send standard error to wherever standard output goes, as 2>&1 does.
    bool merge_stderr = false;
    // Open stdout_path for appending, as >> does, instead of truncating it.
    bool append_stdout = false;
    // Start the program in a process group of its own, as a shell starts a
    // job, so that the stop signals stop it.
    bool own_process_group = false;
    // Signals the program starts with ignored, as nohup leaves SIGHUP.
    std::vector<int> ignored_signals;
    // Limits the program starts under, as ulimit and prlimit set them:
    // {RLIMIT_AS, 8 << 20}.
    std::vector<std::pair<int, unsigned long long>> limits;
    // Let the program run on one processor alone, as `taskset -c 0` does,
    // so that it compares on one thread.
    bool one_processor = false;
};

inline run_options in_directory(std::string directory)
{
    run_options options;
    options.directory = std::move(directory);
    return options;
}

// The environment that preloads the fault library of io_fault.cpp with
// `settings` ("READ_FAULT_PATH=...", "WRITE_SIGNAL_AT=3" ...).
std::vector<std::string> io_fault(std::vector<std::string> settings);

// Whether the program runs under an emulator (a cross build's qemu-user),
// whose own needs change what limits the process can bear.
bool under_emulator();

// Runs the program under test with `args` after its name.
program_result run_vortanex(const std::vector<std::string> &args, const run_options &options = {});

// Starts the program with `out` and `err` as its standard output and error
// (the paths and merge_stderr of `options` are not used), and returns at
// once.  Descriptors the test keeps for itself must be close-on-exec.
pid_t start_vortanex(const std::vector<std::string> &args, int out, int err,
                     const run_options &options = {});
// Waits for a started program to end; sets status and signal.
void wait_for_vortanex(pid_t child, program_result &result);
// Whether `child` ends within `watchdog`, a limit only a program that
// hangs reaches; it is left to be waited for.
bool ends_within(pid_t child, std::chrono::seconds watchdog);

// A fresh directory that is removed with everything in it at destruction.
class scratch_dir {
public:
    scratch_dir();
    // Inside `base` instead of the system's temporary directory.
    explicit scratch_dir(const std::string &base);
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    const std::string &path() const { return path_; }
    // Writes `bytes` to the file `name` inside the directory; returns its path.
    std::string file(const std::string &name, const std::string &bytes) const;

private:
    std::string path_;
};

std::string read_file(const std::string &path);

// `size` letters, none twice in a row, that repeat every 26 bytes.
std::string pattern(std::size_t size);

// `size` bytes of any value, control and high bytes included.
std::string random_bytes(std::mt19937_64 &random, std::size_t size);

// A comparison of the file "a" with the FIFO "b", whose bytes a thread
// feeds in `steps` pieces with `pause` after each: 25 steps of 100 ms keep
// it running about 2.5 seconds.  The program writes to `out` and `err`.
class slow_comparison {
public:
    slow_comparison(const std::string &a, const std::string &b, int out, int err,
                    run_options options = {}, std::size_t steps = 25,
                    std::chrono::milliseconds pause = std::chrono::milliseconds(100));
    ~slow_comparison();
    slow_comparison(const slow_comparison &) = delete;
    slow_comparison &operator=(const slow_comparison &) = delete;

    pid_t child() const { return child_; }
    // Waits for the feeding and for the program to end.
    program_result wait();

    // Whether every piece has been fed.  A test that looks for something
    // the program must do while its input still comes looks until then,
    // and so judges what it sees by the order of events, not by a clock.
    bool fed() const { return fed_; }
    // The pieces not yet fed go at once, without the pauses.
    void hurry();

private:
    scratch_dir dir_;
    pid_t child_ = -1;
    int fifo_ = -1;
    std::mutex lock_;
    std::condition_variable woken_;
    bool hurried_ = false;
    std::atomic<bool> fed_{false};
    std::thread feeder_;
};

// Opens the FIFO at `path` for writing; the program that reads it must have
// been started first.
int open_fifo(const std::string &path);
// Writes `bytes` into a FIFO in `steps` pieces with a pause after each.
void feed(int fifo, const std::string &bytes, std::size_t steps, std::chrono::milliseconds pause);
