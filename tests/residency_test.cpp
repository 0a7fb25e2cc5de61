// SPDX-License-Identifier: MIT
// What the page cache holds of a file, as the kernel counts it and as the
// sampled windows tell it: a file just written is there, one evicted is not,
// half evicted is half there.  The files lie on a disk, since a file in
// memory cannot be evicted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <random>
#include <string>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program.h"
#include "residency.h"

namespace {

constexpr const char *disk_folder = "/var/tmp";

struct probe {
    const char *name;
    double (*least)(int fd, std::int64_t size, double least);
    double share(int fd, std::int64_t size) const { return least(fd, size, 0); }
};
const probe probes[] = {{"the kernel's count", cached_share},
                        {"sampled windows", sampled_cached_share}};

class residency : public testing::Test {
protected:
    void SetUp() override
    {
        struct statfs status;
        ASSERT_EQ(statfs(disk_folder, &status), 0);
        if (static_cast<unsigned long>(status.f_type) == TMPFS_MAGIC ||
            static_cast<unsigned long>(status.f_type) == RAMFS_MAGIC)
            GTEST_SKIP() << disk_folder << " is in memory: nothing can be evicted";
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            close(fd_);
    }

    // A file of `size` bytes, just written, open for reading.
    int written(std::size_t size)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = open(dir_.file("file", random_bytes(random_, size)).c_str(), O_RDONLY | O_CLOEXEC);
        return fd_;
    }

    // Writes the pages of `length` bytes from `offset` out and drops them.
    static void evict(int fd, off_t offset, off_t length)
    {
        ASSERT_EQ(fdatasync(fd), 0);
        ASSERT_EQ(posix_fadvise(fd, offset, length, POSIX_FADV_DONTNEED), 0);
    }

    std::mt19937_64 random_{451};
    scratch_dir dir_{disk_folder};
    int fd_ = -1;
};

TEST_F(residency, written_is_cached_evicted_is_not)
{
    // A file looked at whole, its last page cut short, and one looked at in
    // windows spread over it.
    for (const std::size_t size : {(1u << 20) + 1, 64u << 20}) {
        const int fd = written(size);
        const auto length = static_cast<std::int64_t>(size);
        for (const probe &p : probes)
            EXPECT_GT(p.share(fd, length), 0.9) << p.name << ", " << size << " bytes written";
        evict(fd, 0, 0);
        for (const probe &p : probes) {
            const double share = p.share(fd, length);
            EXPECT_GE(share, 0) << p.name << ", " << size << " bytes evicted";
            EXPECT_LT(share, 0.1) << p.name << ", " << size << " bytes evicted";
        }
    }
}

TEST_F(residency, half_evicted_is_half_cached)
{
    // The kernel keeps a file's pages in blocks of up to 2 MiB, and evicts
    // only whole blocks: the halves are cut at such a boundary.  The first
    // file is looked at whole, the second in windows.
    constexpr std::size_t block = 2u << 20;
    for (const std::size_t size : {2 * block, 32 * block}) {
        const int fd = written(size);
        const auto half = static_cast<off_t>(size / 2);
        evict(fd, half, 0);
        for (const probe &p : probes) {
            const double share = p.share(fd, static_cast<std::int64_t>(size));
            EXPECT_GT(share, 0.4) << p.name << ", " << size << " bytes";
            EXPECT_LT(share, 0.6) << p.name << ", " << size << " bytes";
        }
    }
}

TEST_F(residency, a_share_below_the_least_asked_for_is_told_below_it)
{
    // Cached whole; its first half, its second half, all of it evicted: in
    // windows and whole, each look at the windows may stop where the share
    // shows, and what is told stays on its side of the least.
    constexpr std::size_t block = 2u << 20;
    struct eviction {
        bool any;
        off_t from, length; // length 0: to the end
    };
    for (const std::size_t size : {2 * block, 32 * block}) {
        const auto length = static_cast<std::int64_t>(size);
        const auto half = static_cast<off_t>(size / 2);
        for (const eviction &e : {eviction{false, 0, 0}, eviction{true, 0, half},
                                  eviction{true, half, 0}, eviction{true, 0, 0}}) {
            const int fd = written(size);
            if (e.any)
                evict(fd, e.from, e.length);
            for (const probe &p : probes) {
                const double told = p.least(fd, length, 0.9);
                const std::string where = std::string(p.name) + ", " + std::to_string(size) +
                                          " bytes, evicted from " +
                                          (e.any ? std::to_string(e.from) : "nowhere");
                EXPECT_GE(told, 0) << where;
                if (e.any) {
                    EXPECT_LT(told, 0.9) << where;
                } else {
                    EXPECT_GT(told, 0.9) << where;
                }
            }
        }
    }
}

TEST_F(residency, empty_file_has_nothing_to_read)
{
    const int fd = written(0);
    for (const probe &p : probes)
        EXPECT_EQ(p.share(fd, 0), 1) << p.name;
}

TEST_F(residency, only_regular_files_are_told)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int folder = open(disk_folder, O_RDONLY | O_CLOEXEC);
    for (const probe &p : probes) {
        EXPECT_LT(p.share(pipe_ends[0], 4096), 0) << p.name << ", a pipe";
        EXPECT_LT(p.share(null, 4096), 0) << p.name << ", the null device";
        EXPECT_LT(p.share(folder, 4096), 0) << p.name << ", a folder";
    }
    for (const int fd : {pipe_ends[0], pipe_ends[1], null, folder})
        close(fd);
}

// The kernel's mincore says every page of a file is cached when the caller
// neither owns it nor may write it: that is no answer.
TEST_F(residency, samples_of_a_file_the_kernel_will_not_tell_of_are_no_answer)
{
    const int fd = written(1 << 20);
    evict(fd, 0, 0);
    if (geteuid() != 0)
        GTEST_SKIP() << "a file of another user is needed: run as root";
    ASSERT_EQ(fchmod(fd, 0644), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another user, who may read the file but not write it.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        _exit(sampled_cached_share(fd, 1 << 20) < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

} // namespace
