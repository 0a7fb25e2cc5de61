// SPDX-License-Identifier: MIT
// What the extent map tells without reading, against the bytes read in
// full, on each file system the tests can make or find: small btrfs and
// XFS images on loop devices (btrfs once more mounted to compress), the
// tests' own temporary folder and a tmpfs.  Every range called equal is
// equal in the bytes, every range where one file is called a hole is zeros
// in that file; and where the kernel knows, most bytes go unread.
//
// Mounting needs root, loop devices and the mkfs tools; where they are
// missing the tests say so and skip, unless VORTANEX_FILESYSTEM_TESTS is
// "required" (as in CI), which makes that a failure.  Under an emulator,
// whose system calls are not all the kernel's, they skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "extents.h"
#include "input.h"
#include "program.h"

namespace {

constexpr std::int64_t KiB = 1024, MiB = 1024 * KiB;

enum class fs_kind { here, memory, btrfs, btrfs_compressed, xfs };

const char *name_of(fs_kind kind)
{
    switch (kind) {
    case fs_kind::here:
        return "here";
    case fs_kind::memory:
        return "tmpfs";
    case fs_kind::btrfs:
        return "btrfs";
    case fs_kind::btrfs_compressed:
        return "btrfs_compressed";
    case fs_kind::xfs:
        break;
    }
    return "xfs";
}

void PrintTo(fs_kind kind, std::ostream *os) { *os << name_of(kind); }

// Runs a shell command line; empty where it succeeds, else what it said.
std::string run_command(const std::string &command, const std::string &log)
{
    if (std::system(("{ " + command + "; } > '" + log + "' 2>&1").c_str()) == 0)
        return {};
    return command + ": " + read_file(log);
}

// A folder of its own for one test on a file system of one kind: on an
// image on a loop device, made and mounted for it, or on one that is there
// already.  Unmounted and removed at the end.
class test_fs {
public:
    test_fs() = default;
    test_fs(const test_fs &) = delete;
    test_fs &operator=(const test_fs &) = delete;
    ~test_fs()
    {
        if (mounted_ && !run_command("umount '" + path_ + "'", scratch_->path() + "/log").empty())
            run_command("umount -l '" + path_ + "'", scratch_->path() + "/log");
    }

    // Empty where it is made, else why it is not.
    std::string make(fs_kind kind)
    {
        if (kind == fs_kind::here) {
            scratch_ = std::make_unique<scratch_dir>();
            path_ = scratch_->path();
            return {};
        }
        if (kind == fs_kind::memory) {
            struct statfs status;
            if (statfs("/dev/shm", &status) != 0 ||
                static_cast<unsigned long>(status.f_type) != TMPFS_MAGIC)
                return "/dev/shm is not a tmpfs";
            scratch_ = std::make_unique<scratch_dir>("/dev/shm");
            path_ = scratch_->path();
            return {};
        }
        if (under_emulator())
            return "under an emulator, whose system calls are not all the kernel's";
        if (geteuid() != 0)
            return "not root: cannot mount a file system";
        if (access("/dev/loop-control", F_OK) != 0)
            return "no loop devices";
        const bool xfs = kind == fs_kind::xfs;
        const std::string mkfs = xfs ? "mkfs.xfs" : "mkfs.btrfs";
        scratch_ = std::make_unique<scratch_dir>();
        const std::string image = scratch_->path() + "/image", log = scratch_->path() + "/log";
        path_ = scratch_->path() + "/mounted";
        if (!run_command("PATH=$PATH:/usr/sbin:/sbin command -v " + mkfs, log).empty())
            return mkfs + " is not installed (Debian: " + (xfs ? "xfsprogs" : "btrfs-progs") + ")";
        // XFS takes no less than 300 MiB; the image holds only what is written.
        std::string failed =
            run_command("truncate -s " + std::string(xfs ? "320M" : "256M") + " '" + image +
                            "' && PATH=$PATH:/usr/sbin:/sbin " + mkfs + " -q -f '" + image +
                            "' && mkdir '" + path_ + "' && mount -o loop" +
                            (kind == fs_kind::btrfs_compressed ? ",compress" : "") + " '" + image +
                            "' '" + path_ + "'",
                        log);
        mounted_ = failed.empty();
        return failed;
    }

    const std::string &path() const { return path_; }

private:
    std::unique_ptr<scratch_dir> scratch_;
    std::string path_;
    bool mounted_ = false;
};

bool required()
{
    const char *setting = std::getenv("VORTANEX_FILESYSTEM_TESTS");
    return setting != nullptr && std::strcmp(setting, "required") == 0;
}

// Makes `fs` of `kind`, or skips (fails, where required) saying why not.
#define MAKE_OR_SKIP(fs, kind)                                                                     \
    if (const std::string why_not = (fs).make(kind); !why_not.empty()) {                           \
        if (required() && !under_emulator())                                                       \
            FAIL() << name_of(kind) << ": " << why_not;                                            \
        GTEST_SKIP() << name_of(kind) << ": " << why_not;                                          \
    }

// The files of a case, written without a flush unless asked for.
int open_rw(const std::string &path)
{
    return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

void put(const std::string &path, std::int64_t at, const std::string &bytes)
{
    const int fd = open_rw(path);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()))
        << path;
    close(fd);
}

void size_to(const std::string &path, std::int64_t size)
{
    const int fd = open_rw(path);
    ASSERT_EQ(ftruncate(fd, size), 0) << path;
    close(fd);
}

void allocate(const std::string &path, int mode, std::int64_t at, std::int64_t length)
{
    const int fd = open_rw(path);
    ASSERT_EQ(fallocate(fd, mode, at, length), 0) << path << ": " << std::strerror(errno);
    close(fd);
}

void flush(const std::string &path)
{
    const int fd = open_rw(path);
    ASSERT_EQ(fsync(fd), 0) << path;
    close(fd);
}

// Makes `copy` share all of `original`'s blocks, as cp --reflink=always does.
void clone(const std::string &original, const std::string &copy)
{
    const int from = open(original.c_str(), O_RDONLY | O_CLOEXEC), to = open_rw(copy);
    ASSERT_EQ(ioctl(to, FICLONE, from), 0) << copy << ": " << std::strerror(errno);
    close(from);
    close(to);
}

// Makes `copy` share `length` bytes of `original` from `from`, at `to`.
void clone_range(const std::string &original, std::int64_t from, std::int64_t length,
                 const std::string &copy, std::int64_t to)
{
    const int source = open(original.c_str(), O_RDONLY | O_CLOEXEC), target = open_rw(copy);
    file_clone_range range{source, static_cast<std::uint64_t>(from),
                           static_cast<std::uint64_t>(length), static_cast<std::uint64_t>(to)};
    ASSERT_EQ(ioctl(target, FICLONERANGE, &range), 0) << copy << ": " << std::strerror(errno);
    close(source);
    close(target);
}

// The flags and physical offset of the extent that holds `at`, as the
// kernel maps it; flags 0 where nothing holds it.
struct one_extent {
    unsigned flags = 0;
    std::uint64_t physical = 0;
};
one_extent extent_of(const std::string &path, std::int64_t at)
{
    alignas(fiemap) unsigned char bytes[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
    auto *map = reinterpret_cast<fiemap *>(bytes);
    map->fm_start = static_cast<std::uint64_t>(at);
    map->fm_length = 1;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    one_extent found;
    if (ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1) {
        const fiemap_extent &e = map->fm_extents[0];
        found = {e.fe_flags, e.fe_physical + (static_cast<std::uint64_t>(at) - e.fe_logical)};
    }
    close(fd);
    return found;
}

// Whether the file system at `folder` tells holes: a file with data after a
// hole answers so.
bool tells_holes(const std::string &folder)
{
    const std::string path = folder + "/probe";
    put(path, 1 * MiB, "x");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool told = lseek(fd, 0, SEEK_DATA) > 0;
    close(fd);
    unlink(path.c_str());
    return told;
}

// Asks the map of two files for every position below both sizes, in jobs
// of `chunk` positions, each asked up to its end, or, with `cuts`, in
// ranges of random lengths; and once past both sizes.
void walk(const std::string &one, const std::string &two, std::int64_t chunk, std::mt19937_64 *cuts,
          std::vector<known_range> &told)
{
    input_file first, second;
    ASSERT_TRUE(first.open(one.c_str()) && second.open(two.c_str()));
    extent_map map(first, second);
    const std::int64_t limit = std::min(first.regular_size(), second.regular_size());
    for (std::int64_t start = 0; start < limit; start += chunk) {
        const std::int64_t end = std::min(start + chunk, limit);
        for (std::int64_t at = start; at < end;) {
            const std::int64_t to =
                cuts ? std::min<std::int64_t>(
                           end, at + 1 + static_cast<std::int64_t>((*cuts)() % (300 * KiB)))
                     : end;
            const known_range range = map.next(at, to);
            ASSERT_EQ(range.from, at);
            ASSERT_GT(range.to, at);
            ASSERT_LE(range.to, to);
            told.push_back(range);
            at = range.to;
        }
    }
    const known_range past = map.next(limit, limit + 4096);
    EXPECT_EQ(past.kind, range_kind::read_both);
    EXPECT_EQ(past.to, limit + 4096);
}

bool all_zeros(const std::string &bytes, std::int64_t from, std::int64_t to)
{
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to),
                       [](char c) { return c == 0; });
}

// Checks every range told against the bytes; returns the share of both
// files' bytes below the shorter size that need no reading.
double unread_share(const std::vector<known_range> &told, const std::string &one,
                    const std::string &two, const std::string &trace)
{
    const auto limit = static_cast<std::int64_t>(std::min(one.size(), two.size()));
    std::int64_t unread = 0;
    for (const known_range &r : told) {
        const std::string where =
            trace + ", [" + std::to_string(r.from) + ", " + std::to_string(r.to) + ")";
        const auto length = static_cast<std::size_t>(r.to - r.from);
        switch (r.kind) {
        case range_kind::equal:
            EXPECT_EQ(one.compare(static_cast<std::size_t>(r.from), length, two,
                                  static_cast<std::size_t>(r.from), length),
                      0)
                << where << " called equal";
            unread += 2 * (r.to - r.from);
            break;
        case range_kind::read_second:
            EXPECT_TRUE(all_zeros(one, r.from, r.to)) << where << ": the first called a hole";
            unread += r.to - r.from;
            break;
        case range_kind::read_first:
            EXPECT_TRUE(all_zeros(two, r.from, r.to)) << where << ": the second called a hole";
            unread += r.to - r.from;
            break;
        case range_kind::read_both:
            break;
        }
    }
    return limit == 0 ? 0 : static_cast<double>(unread) / static_cast<double>(2 * limit);
}

// Asks the map of `folder`/1 and `folder`/2, first in jobs of 1 MiB (so
// that the first answer is the one given while the files are as the case
// left them), then in random ranges; checks both against the bytes, and
// returns the share unread in the first.
double check_pair(const std::string &folder, const std::string &trace)
{
    const std::string one = folder + "/1", two = folder + "/2";
    std::vector<known_range> in_jobs, in_cuts;
    walk(one, two, 1 * MiB, nullptr, in_jobs);
    std::mt19937_64 cuts(17);
    walk(one, two, 3 * MiB + 4 * KiB, &cuts, in_cuts);
    const std::string bytes_1 = read_file(one), bytes_2 = read_file(two);
    const double share = unread_share(in_jobs, bytes_1, bytes_2, trace + ", in jobs");
    unread_share(in_cuts, bytes_1, bytes_2, trace + ", in random ranges");
    return share;
}

std::string random_block(std::mt19937_64 &random, std::int64_t size)
{
    return random_bytes(random, static_cast<std::size_t>(size));
}

// One case: how its two files 1 and 2 are made in a folder, on which file
// systems, and the least share of their bytes to go unread where the file
// system tells what the case needs (holes; for cases on btrfs and XFS alone,
// shared blocks).
struct extent_case {
    const char *name;
    std::vector<fs_kind> on;
    void (*make)(const std::string &folder, std::mt19937_64 &random);
    double least_unread;
};

const std::vector<fs_kind> everywhere{fs_kind::here, fs_kind::memory, fs_kind::btrfs,
                                      fs_kind::btrfs_compressed, fs_kind::xfs};
const std::vector<fs_kind> sharing{fs_kind::btrfs, fs_kind::xfs};

// 8 MiB on disk, and a copy that shares its blocks.
void reflinked_copy(const std::string &f, std::mt19937_64 &random)
{
    put(f + "/1", 0, random_block(random, 8 * MiB));
    flush(f + "/1");
    clone(f + "/1", f + "/2");
}

// The first 512 KiB of the second file are the first's from 4 KiB on; the
// next 512 KiB are the first's at the same place.  A compressed extent is
// mapped at its start, whatever part of it a file holds.
void shared_at_other_offsets(const std::string &f, std::mt19937_64 &)
{
    put(f + "/1", 0, pattern(1 * MiB + 4 * KiB));
    flush(f + "/1");
    clone_range(f + "/1", 4 * KiB, 512 * KiB, f + "/2", 0);
    clone_range(f + "/1", 512 * KiB, 512 * KiB + 4 * KiB, f + "/2", 512 * KiB);
}

const extent_case cases[] = {
    {"holes at block and chunk edges", everywhere,
     [](const std::string &f, std::mt19937_64 &random) {
         // Data on both sides of the first 1 MiB edge, one byte apart;
         // data of one file only at 2 MiB; data that overlaps in part at
         // 3 MiB; the last block; holes between.
         const std::string edge = random_block(random, 8 * KiB),
                           last = random_block(random, 4 * KiB);
         std::string other_edge = edge;
         other_edge[4 * KiB] ^= 1;
         const std::string front = random_block(random, 4 * KiB),
                           middle = random_block(random, 12 * KiB);
         put(f + "/1", 0, front);
         put(f + "/2", 0, front);
         put(f + "/1", 1 * MiB - 4 * KiB, edge);
         put(f + "/2", 1 * MiB - 4 * KiB, other_edge);
         put(f + "/2", 2 * MiB, random_block(random, 4 * KiB));
         put(f + "/1", 3 * MiB, middle);
         put(f + "/2", 3 * MiB + 4 * KiB, middle);
         put(f + "/1", 8 * MiB - 4 * KiB, last);
         put(f + "/2", 8 * MiB - 4 * KiB, last);
     },
     0.95},
    {"a hole against written zeros and against data", everywhere,
     [](const std::string &f, std::mt19937_64 &random) {
         const std::string front = random_block(random, 64 * KiB);
         put(f + "/1", 0, front);
         put(f + "/2", 0, front);
         put(f + "/2", 1 * MiB, std::string(1 * MiB, '\0'));
         put(f + "/2", 3 * MiB, random_block(random, 64 * KiB));
         size_to(f + "/1", 4 * MiB);
         size_to(f + "/2", 4 * MiB);
     },
     0.7},
    {"runs of differences into holes and out, a first file ending in a hole", everywhere,
     [](const std::string &f, std::mt19937_64 &random) {
         // A run from data of both into a hole of the first, on into data
         // of the first again; one from a hole of the second into its data;
         // and the first file ends inside a hole of the second.
         put(f + "/1", 256 * KiB - 8 * KiB, random_block(random, 8 * KiB));
         put(f + "/2", 256 * KiB - 8 * KiB, random_block(random, 16 * KiB));
         put(f + "/1", 256 * KiB + 4 * KiB, random_block(random, 8 * KiB));
         put(f + "/1", 1 * MiB - 4 * KiB, random_block(random, 4 * KiB));
         put(f + "/2", 1 * MiB, random_block(random, 4 * KiB));
         put(f + "/2", 3 * MiB + 512 * KiB, random_block(random, 4 * KiB));
         size_to(f + "/1", 3 * MiB + 5);
         size_to(f + "/2", 4 * MiB);
     },
     0.9},
    {"long data, then holes", everywhere,
     [](const std::string &f, std::mt19937_64 &random) {
         // Data longer than the windows a file system that walks pages
         // tells it in, ending in holes of both, and in one hole of the
         // second that lies between two windows' ends.
         const std::string data = random_block(random, 3 * MiB + 5 * KiB);
         put(f + "/1", 0, data);
         put(f + "/2", 0, data.substr(0, 1 * MiB + 12 * KiB));
         put(f + "/2", 2 * MiB, data.substr(2 * MiB));
         size_to(f + "/1", 6 * MiB);
         size_to(f + "/2", 6 * MiB);
     },
     0.55},
    {"unwritten extents against holes, zeros and data", everywhere,
     [](const std::string &f, std::mt19937_64 &random) {
         // Allocated and not written in the first against a hole, against
         // written zeros and against an allocation; written in part; and
         // allocated past the end.
         size_to(f + "/1", 4 * MiB);
         size_to(f + "/2", 4 * MiB);
         allocate(f + "/1", 0, 0, 1 * MiB);
         allocate(f + "/1", 0, 2 * MiB, 1 * MiB);
         put(f + "/2", 2 * MiB, std::string(1 * MiB, '\0'));
         allocate(f + "/2", 0, 1 * MiB, 1 * MiB);
         allocate(f + "/1", 0, 1 * MiB + 512 * KiB, 512 * KiB);
         put(f + "/1", 2 * MiB + 512 * KiB, random_block(random, 4 * KiB));
         put(f + "/2", 1 * MiB + 512 * KiB + 4 * KiB, random_block(random, 4 * KiB));
         allocate(f + "/1", FALLOC_FL_KEEP_SIZE, 4 * MiB, 1 * MiB);
         allocate(f + "/2", FALLOC_FL_KEEP_SIZE, 3 * MiB, 2 * MiB);
     },
     0},
    {"a reflinked copy with changed blocks at extent edges", sharing,
     [](const std::string &f, std::mt19937_64 &random) {
         reflinked_copy(f, random);
         for (const std::int64_t at :
              {0 * MiB, 1 * MiB - 4 * KiB, 1 * MiB, 4 * MiB + 12 * KiB, 8 * MiB - 4 * KiB})
             put(f + "/2", at, random_block(random, 4 * KiB));
         put(f + "/2", 6 * MiB + 100, "x");
         put(f + "/1", 5 * MiB, random_block(random, 4 * KiB));
         flush(f + "/1");
         flush(f + "/2");
     },
     0.95},
    {"a reflinked copy rewritten, its pages not yet written out", sharing,
     [](const std::string &f, std::mt19937_64 &random) {
         reflinked_copy(f, random);
         flush(f + "/2");
         put(f + "/2", 1 * MiB, random_block(random, 4 * KiB));
         put(f + "/2", 5 * MiB + 4 * KiB, "y");
         put(f + "/1", 3 * MiB, random_block(random, 4 * KiB));
     },
     0.95},
    {"a compressed file and its reflinked copy",
     {fs_kind::btrfs_compressed},
     [](const std::string &f, std::mt19937_64 &random) {
         put(f + "/1", 0, pattern(4 * MiB));
         flush(f + "/1");
         EXPECT_NE(extent_of(f + "/1", 0).flags & FIEMAP_EXTENT_ENCODED, 0u) << "not compressed";
         clone(f + "/1", f + "/2");
         put(f + "/2", 1 * MiB, random_block(random, 4 * KiB));
         flush(f + "/2");
     },
     0},
    {"pieces shared at other offsets", sharing, shared_at_other_offsets, 0.45},
    {"pieces of compressed extents shared at other offsets",
     {fs_kind::btrfs_compressed},
     shared_at_other_offsets,
     0},
    {"tiny files held inline",
     {fs_kind::btrfs, fs_kind::btrfs_compressed},
     [](const std::string &f, std::mt19937_64 &random) {
         // Both say physical offset 0.
         put(f + "/1", 0, random_block(random, 300));
         put(f + "/2", 0, random_block(random, 300));
         flush(f + "/1");
         flush(f + "/2");
         EXPECT_NE(extent_of(f + "/1", 0).flags & FIEMAP_EXTENT_DATA_INLINE, 0u) << "not inline";
     },
     0},
};

// Runs the program on `folder`/1 and `folder`/2 as it ships, one worker
// and several, in blocks and jobs whose edges fall on the cases' holes and
// beside them: it writes and ends exactly as it does reading every byte.
void check_program(const std::string &folder, const std::string &trace)
{
    const auto run = [&](std::vector<std::string> environment) {
        run_options options = in_directory(folder);
        options.binary = VORTANEX_SIZED_BINARY;
        options.environment = std::move(environment);
        return run_vortanex({"1", "2"}, options);
    };
    const program_result all = run({"TEST_READ_ALL=1"});
    const std::vector<std::vector<std::string>> sizes = {
        {"TEST_WORKERS=1"},
        {"TEST_WORKERS=1", "TEST_BLOCK=4000"},
        {"TEST_WORKERS=4", "TEST_CHUNK=1048576", "TEST_BLOCK=65536"},
        {"TEST_WORKERS=3", "TEST_CHUNK=700000", "TEST_BLOCK=30000", "TEST_PAGE=3000"},
        // Reads that come short leave one file's bytes at hand where the
        // map tells a hole or equal bytes next.
        {"LD_PRELOAD=" IO_FAULT_LIBRARY, "READ_FAULT_PATH=1:2", "READ_FAULT_SHORT=5000",
         "TEST_WORKERS=1"},
        {"LD_PRELOAD=" IO_FAULT_LIBRARY, "READ_FAULT_PATH=1:2", "READ_FAULT_SHORT=5000",
         "TEST_WORKERS=3", "TEST_CHUNK=700000", "TEST_BLOCK=30000"},
    };
    for (const std::vector<std::string> &each : sizes) {
        const program_result got = run(each);
        std::string where = trace + ",";
        for (const std::string &setting : each)
            where += " " + setting;
        // Reports of megabytes: where they part is told, not the whole.
        const auto parted =
            std::mismatch(got.out.begin(), got.out.end(), all.out.begin(), all.out.end());
        EXPECT_TRUE(got.out == all.out)
            << where << ": standard output parts at byte " << (parted.first - got.out.begin());
        EXPECT_EQ(got.err, all.err) << where;
        EXPECT_EQ(got.status, all.status) << where;
    }
}

class extents : public testing::TestWithParam<fs_kind> {};

TEST_P(extents, what_is_told_the_bytes_bear_out)
{
    test_fs fs;
    MAKE_OR_SKIP(fs, GetParam());
    const bool holes = tells_holes(fs.path());
    std::mt19937_64 random(4242);
    int made = 0;
    for (const extent_case &c : cases) {
        if (std::find(c.on.begin(), c.on.end(), GetParam()) == c.on.end())
            continue;
        const std::string folder = fs.path() + "/case" + std::to_string(made++);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        c.make(folder, random);
        ASSERT_FALSE(HasFatalFailure()) << c.name;
        const std::string trace = std::string(name_of(GetParam())) + ": " + c.name;
        const double unread = check_pair(folder, trace);
        check_program(folder, trace);
        if (holes) {
            EXPECT_GE(unread, c.least_unread) << name_of(GetParam()) << ": " << c.name;
        }
    }
}

// Of a sparse pair of 1 GiB with a few bytes of data, the program reads
// those bytes' blocks of the file system and little more.
TEST_P(extents, a_sparse_pair_is_read_where_it_holds_data)
{
    test_fs fs;
    MAKE_OR_SKIP(fs, GetParam());
    if (!tells_holes(fs.path()))
        GTEST_SKIP() << name_of(GetParam()) << " tells no holes";
    const std::string a = fs.path() + "/a", b = fs.path() + "/b";
    for (const std::string &name : {a, b}) {
        put(name, 700 * MiB, "xyz");
        size_to(name, 1024 * MiB);
    }
    put(b, 300 * MiB + 1, "q");
    put(b, 700 * MiB + 1, "Y");
    const std::string trace = fs.path() + "/trace";
    // One worker and several; and one whose reads of both files come short,
    // so that one file's bytes are at hand where the other's are not.
    const std::vector<std::vector<std::string>> runs = {
        {"LD_PRELOAD=" READ_TRACE_LIBRARY, "TEST_WORKERS=1"},
        {"LD_PRELOAD=" READ_TRACE_LIBRARY, "TEST_WORKERS=4"},
        {"LD_PRELOAD=" IO_FAULT_LIBRARY " " READ_TRACE_LIBRARY, "READ_FAULT_PATH=a:b",
         "READ_FAULT_SHORT=3000", "TEST_WORKERS=1"},
    };
    for (const std::vector<std::string> &run : runs) {
        std::string workers;
        for (std::size_t i = 1; i < run.size(); ++i)
            workers += run[i] + " ";
        std::remove(trace.c_str());
        run_options options = in_directory(fs.path());
        options.binary = VORTANEX_SIZED_BINARY;
        options.environment = run;
        options.environment.insert(options.environment.end(),
                                   {"READ_TRACE_FILES=a:b", "READ_TRACE_OUT=" + trace});
        const program_result got = run_vortanex({"a", "b"}, options);
        EXPECT_EQ(got.out, "\nComparing : \"a\" with \"b\".\n\n"
                           "12C00001 1: 00   ;.\n       2: 71   ;q\n\n"
                           "2BC00001 1: 79   ;y\n       2: 59   ;Y\n\n")
            << workers;
        EXPECT_EQ(got.err, "") << workers;
        EXPECT_EQ(got.status, 0) << workers;
        std::istringstream lines(read_file(trace));
        std::string file;
        std::int64_t offset, size, read = 0;
        while (lines >> file >> offset >> size)
            read += size;
        // The file system's blocks where the data lies, and no more: with
        // one worker or several, wherever their jobs begin, and however
        // short the reads come (64 KiB pages would make 192 KiB).
        EXPECT_LE(read, 256 * KiB) << workers;
    }
}

INSTANTIATE_TEST_SUITE_P(on, extents,
                         testing::Values(fs_kind::here, fs_kind::memory, fs_kind::btrfs,
                                         fs_kind::btrfs_compressed, fs_kind::xfs),
                         [](const testing::TestParamInfo<fs_kind> &kind) {
                             return std::string(name_of(kind.param));
                         });

TEST(extent_map, blocks_at_the_same_place_on_two_file_systems_are_not_shared)
{
    // Two file systems made alike, and a file written alike in each, with
    // other bytes, and shared with a copy: the same physical offsets, flagged
    // shared, on two st_devs.
    for (const fs_kind kind : {fs_kind::xfs, fs_kind::btrfs}) {
        test_fs fs_1, fs_2;
        MAKE_OR_SKIP(fs_1, kind);
        MAKE_OR_SKIP(fs_2, kind);
        std::mt19937_64 random(99);
        for (const test_fs *fs : {&fs_1, &fs_2}) {
            put(fs->path() + "/1", 0, random_block(random, 2 * MiB));
            flush(fs->path() + "/1");
            clone(fs->path() + "/1", fs->path() + "/copy");
        }
        const one_extent a = extent_of(fs_1.path() + "/1", 0), b = extent_of(fs_2.path() + "/1", 0);
        ASSERT_EQ(a.physical, b.physical) << name_of(kind) << ": the trap is not set";
        ASSERT_NE(a.flags & b.flags & FIEMAP_EXTENT_SHARED, 0u) << name_of(kind);
        std::vector<known_range> told;
        walk(fs_1.path() + "/1", fs_2.path() + "/1", 1 * MiB, nullptr, told);
        for (const known_range &r : told)
            EXPECT_EQ(r.kind, range_kind::read_both) << name_of(kind) << ", at " << r.from;
    }
}

TEST(extent_map, nothing_is_told_past_the_sizes_at_open_or_the_size_now)
{
    // Two files of holes, opened; then the first shrinks and the second
    // grows with data.  Where the first ends now a read finds its end: it is
    // never a hole there; past the sizes at open, everything is read.
    scratch_dir dir;
    const std::string one = dir.path() + "/1", two = dir.path() + "/2";
    size_to(one, 8 * MiB);
    size_to(two, 8 * MiB);
    input_file first, second;
    ASSERT_TRUE(first.open(one.c_str()) && second.open(two.c_str()));
    size_to(one, 3 * MiB);
    std::mt19937_64 random(5);
    put(two, 12 * MiB, random_block(random, 4 * KiB));
    extent_map map(first, second);
    for (std::int64_t at = 0; at < 16 * MiB;) {
        const known_range r = map.next(at, 16 * MiB);
        ASSERT_EQ(r.from, at);
        ASSERT_GT(r.to, at);
        if (r.to > 3 * MiB) {
            EXPECT_TRUE(r.kind == range_kind::read_both || r.kind == range_kind::read_first)
                << "[" << r.from << ", " << r.to << ")";
        }
        if (r.to > 8 * MiB) {
            EXPECT_EQ(r.kind, range_kind::read_both) << "[" << r.from << ", " << r.to << ")";
        }
        at = r.to;
    }
    if (tells_holes(dir.path())) {
        EXPECT_EQ(map.next(0, 1 * MiB).kind, range_kind::equal) << "the holes still there";
    }
}

TEST(extent_map, what_is_not_a_regular_file_is_read)
{
    scratch_dir dir;
    const std::string holes = dir.path() + "/holes";
    size_to(holes, 4 * MiB);
    input_file file, device;
    ASSERT_TRUE(file.open(holes.c_str()) && device.open("/dev/zero"));
    for (const auto &[one, two] : {std::pair{&file, &device}, std::pair{&device, &file}}) {
        extent_map map(*one, *two);
        const known_range r = map.next(0, 4 * MiB);
        EXPECT_EQ(r.kind, range_kind::read_both);
        EXPECT_EQ(r.to, 4 * MiB);
    }
}

} // namespace
