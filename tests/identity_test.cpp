// SPDX-License-Identifier: MIT
// Two names are one file only where the device and the inode number both
// agree: files on two file systems may have one inode number, and are
// still compared, and may still take the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>

#include "program.h"

namespace {

// A fresh file system in memory, mounted on `path` for this process's
// mount namespace alone.
class memory_file_system {
public:
    explicit memory_file_system(std::string path) : path_(std::move(path))
    {
        mounted_ = mkdir(path_.c_str(), 0700) == 0 &&
                   mount("none", path_.c_str(), "tmpfs", 0, "size=2m") == 0;
    }
    ~memory_file_system()
    {
        if (mounted_)
            umount2(path_.c_str(), MNT_DETACH);
    }
    memory_file_system(const memory_file_system &) = delete;
    memory_file_system &operator=(const memory_file_system &) = delete;

    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

ino_t inode_of(const std::string &path)
{
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_ino;
}

TEST(identity, one_inode_number_on_two_file_systems_is_two_files)
{
    // Mounts of this test's own, seen by nothing outside it.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace can be had here";
    scratch_dir dir;
    memory_file_system one(dir.path() + "/one"), two(dir.path() + "/two");
    if (!one.mounted() || !two.mounted())
        GTEST_SKIP() << "no file system can be mounted here";
    // The first file of each fresh file system gets the same number.
    // Over a block long, so that two names of one file would not be read.
    const std::string a(200000, 'a');
    const std::string b = a.substr(1) + "b";
    dir.file("one/a", a);
    dir.file("two/b", b);
    if (inode_of(dir.path() + "/one/a") != inode_of(dir.path() + "/two/b"))
        GTEST_SKIP() << "this kernel numbers the two file systems' inodes as one";

    // What the same bytes give in files that cannot be taken for each other.
    scratch_dir plain;
    mkdir((plain.path() + "/one").c_str(), 0700);
    mkdir((plain.path() + "/two").c_str(), 0700);
    plain.file("one/a", a);
    plain.file("two/b", b);
    // By a relative name: one that starts with a slash is a switch.
    const std::string other_b =
        "../" + std::filesystem::path(plain.path()).filename().string() + "/two/b";

    // Compared, not taken for one file and called the same.
    const program_result want = run_vortanex({"one/a", "two/b"}, in_directory(plain.path()));
    ASSERT_NE(want.out.find("1: 61"), std::string::npos) << want.out;
    program_result r = run_vortanex({"one/a", "two/b"}, in_directory(dir.path()));
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(r.err, want.err);
    EXPECT_EQ(r.status, want.status);

    // The report may go into a file on the other file system that has the
    // first file's number: it is not the first file.
    const program_result want_report = run_vortanex({"one/a", other_b}, in_directory(plain.path()));
    run_options into_b = in_directory(dir.path());
    into_b.stdout_path = dir.path() + "/two/b";
    r = run_vortanex({"one/a", other_b}, into_b);
    EXPECT_EQ(read_file(into_b.stdout_path), want_report.out);
    EXPECT_EQ(r.err, want_report.err);
    EXPECT_EQ(r.status, want_report.status);
}

} // namespace
