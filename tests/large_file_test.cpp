// SPDX-License-Identifier: MIT
// Files past 2 GiB and 4 GiB, made sparse so that they cost no disk: offsets,
// counts and verdicts stay true.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "program.h"

namespace {

constexpr off_t four_gib = off_t{1} << 32;

// Holes read fastest from memory: use /dev/shm where there is one.
class large_scratch : public scratch_dir {
public:
    large_scratch() : scratch_dir(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") {}
};

// A sparse file of `size` bytes, all zero but for `bytes` written at `at`.
void make_sparse(const std::string &path, off_t size, off_t at = 0, const std::string &bytes = "")
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    if (!bytes.empty()) {
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    }
    close(fd);
}

TEST(large_files, offsets_and_counts_past_four_gib)
{
    large_scratch dir;
    // Differences just past 2 GiB and just past 4 GiB; the first file is one
    // byte longer.
    make_sparse(dir.path() + "/a", four_gib + 0x21, 0x80000000, "AB");
    int fd = open((dir.path() + "/a").c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "z", 1, four_gib + 0x10), 1);
    close(fd);
    make_sparse(dir.path() + "/b", four_gib + 0x20);

    program_result r = run_vortanex({"a", "b"}, in_directory(dir.path()));
    EXPECT_EQ(r.out, "\nComparing : \"a\" with \"b\".\n\n"
                     "80000000 1: 41 42   ;AB\n       2: 00 00   ;..\n\n"
                     "100000010 1: 7A   ;z\n       2: 00   ;.\n\n");
    EXPECT_EQ(r.err, "EOF (at 100000020) on the 2nd file \"b\".\n\n\a");
    EXPECT_EQ(r.status, 0);
}

TEST(large_files, identical_count_past_four_gib)
{
    large_scratch dir;
    make_sparse(dir.path() + "/a", four_gib + 5);
    make_sparse(dir.path() + "/b", four_gib + 5);
    program_result r = run_vortanex({"a", "b"}, in_directory(dir.path()));
    EXPECT_EQ(r.err, "The files are identical (4294967301 decimal bytes compared).\n\n");
    EXPECT_EQ(r.status, 0);
}

} // namespace
