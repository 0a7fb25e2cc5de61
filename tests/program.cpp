// SPDX-License-Identifier: MIT
#include "program.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> io_fault(std::vector<std::string> settings)
{
    // The sanitizers' runtime must come first among the libraries loaded;
    // a preloaded one comes before it, which they are told is meant.
    settings.insert(settings.begin(), "LD_PRELOAD=" IO_FAULT_LIBRARY);
    settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return settings;
}

std::string random_bytes(std::mt19937_64 &random, std::size_t size)
{
    std::string s(size, '\0');
    for (char &c : s)
        c = static_cast<char>(random());
    return s;
}

scratch_dir::scratch_dir() : scratch_dir(std::filesystem::temp_directory_path().string()) {}

scratch_dir::scratch_dir(const std::string &base)
{
    std::string pattern = base + "/vortanex-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

scratch_dir::~scratch_dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string scratch_dir::file(const std::string &name, const std::string &bytes) const
{
    std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string pattern(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + i * 7 % 26);
    return s;
}

namespace {

// The command that runs a program built for another processor, words
// before the program's name: a cross build's emulator (qemu-user), empty
// where this machine runs the program itself.
constexpr const char *emulator[] = {VORTANEX_EMULATOR nullptr};

// Narrows the processors this process may run on to the first of them.
bool run_on_one_processor()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    std::size_t first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
}

} // namespace

bool under_emulator() { return emulator[0] != nullptr; }

pid_t start_vortanex(const std::vector<std::string> &args, int out, int err,
                     const run_options &options)
{
    std::vector<std::string> command(std::begin(emulator), std::end(emulator) - 1);
    std::vector<std::string> env_storage;
    for (char **entry = environ; *entry != nullptr; ++entry)
        env_storage.emplace_back(*entry);
    for (const std::string &entry : options.environment) {
        // The emulator is a program of this machine: its own loader must
        // not be asked to preload a library of the target's, so the
        // emulator sets that variable for the program alone.
        if (!command.empty() && entry.starts_with("LD_PRELOAD=")) {
            command.push_back("-E");
            command.push_back(entry);
        } else {
            env_storage.push_back(entry);
        }
    }

    command.push_back(options.binary.empty() ? VORTANEX_BINARY : options.binary);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &entry : env_storage)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        if (dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(120);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
            _exit(121);
        if (options.own_process_group && setpgid(0, 0) != 0)
            _exit(123);
        if (options.one_processor && !run_on_one_processor())
            _exit(124);
        for (const int signal_number : options.ignored_signals)
            std::signal(signal_number, SIG_IGN);
        for (const auto &[resource, value] : options.limits) {
            const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            if (setrlimit(static_cast<__rlimit_resource_t>(resource), &limit) != 0)
                _exit(125);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(122);
    }
    return child;
}

void wait_for_vortanex(pid_t child, program_result &result)
{
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
}

program_result run_vortanex(const std::vector<std::string> &args, const run_options &options)
{
    scratch_dir capture;
    const std::string out_path =
        options.stdout_path.empty() ? capture.path() + "/stdout" : options.stdout_path;
    const std::string err_path =
        options.stderr_path.empty() ? capture.path() + "/stderr" : options.stderr_path;

    const int out =
        open(out_path.c_str(),
             O_WRONLY | O_CREAT | O_CLOEXEC | (options.append_stdout ? O_APPEND : O_TRUNC), 0644);
    const int err = options.merge_stderr
                        ? out
                        : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0)
        throw std::runtime_error("cannot open " + out_path + " or " + err_path);
    const pid_t child = start_vortanex(args, out, err, options);
    close(out);
    if (err != out)
        close(err);

    program_result result;
    wait_for_vortanex(child, result);
    if (options.stdout_path.empty())
        result.out = read_file(out_path);
    if (options.stderr_path.empty())
        result.err = read_file(err_path);
    return result;
}

bool ends_within(pid_t child, std::chrono::seconds watchdog)
{
    const auto until = std::chrono::steady_clock::now() + watchdog;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int open_fifo(const std::string &path)
{
    const int fifo = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fifo < 0)
        throw std::runtime_error("cannot open the FIFO " + path);
    return fifo;
}

void feed(int fifo, const std::string &bytes, std::size_t steps, std::chrono::milliseconds pause)
{
    const std::size_t piece = (bytes.size() + steps - 1) / steps;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        for (std::size_t done = 0; done < size;) {
            const ssize_t written = write(fifo, bytes.data() + at + done, size - done);
            if (written <= 0)
                throw std::runtime_error("cannot feed the FIFO");
            done += static_cast<std::size_t>(written);
        }
        std::this_thread::sleep_for(pause);
    }
}

slow_comparison::slow_comparison(const std::string &a, const std::string &b, int out, int err,
                                 run_options options, std::size_t steps,
                                 std::chrono::milliseconds pause)
{
    dir_.file("a", a);
    if (mkfifo((dir_.path() + "/b").c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
    options.directory = dir_.path();
    child_ = start_vortanex({"a", "b"}, out, err, options);
    fifo_ = open_fifo(dir_.path() + "/b");
    feeder_ = std::thread([this, b, steps, pause] {
        const std::size_t piece = (b.size() + steps - 1) / steps;
        for (std::size_t at = 0; at < b.size(); at += piece) {
            feed(fifo_, b.substr(at, piece), 1, std::chrono::milliseconds(0));
            fed_ = at + piece >= b.size();
            std::unique_lock hold(lock_);
            woken_.wait_for(hold, pause, [this] { return hurried_; });
        }
        close(fifo_);
    });
}

void slow_comparison::hurry()
{
    std::lock_guard hold(lock_);
    hurried_ = true;
    woken_.notify_all();
}

slow_comparison::~slow_comparison()
{
    // A test that failed before it hurried the feeder does not wait out
    // the pauses.
    hurry();
    if (feeder_.joinable())
        feeder_.join();
}

program_result slow_comparison::wait()
{
    feeder_.join();
    program_result r;
    wait_for_vortanex(child_, r);
    return r;
}
