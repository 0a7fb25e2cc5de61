// SPDX-License-Identifier: MIT
// A page of line pairs that another thread made goes out where the bytes of
// the writing thread's own line pairs would: into its buffer when there is
// room, never split, and never ahead of bytes that a signal kept back.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "output.h"
#include "program.h"
#include "signals.h"

namespace {

class page_through : public testing::Test {
protected:
    // A buffer of 32-byte chunks with 16 bytes of slack, as standard
    // output's buffer is of 256 KiB chunks with a reservation's slack.
    page_through()
    {
        path_ = dir_.path() + "/out";
        out_.fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~page_through() override
    {
        ending_signal = 0;
        close(out_.fd);
    }

    void buffer(const std::string &bytes)
    {
        for (const char c : bytes)
            *out_.next++ = c;
    }
    std::size_t buffered() const { return static_cast<std::size_t>(out_.next - out_.data); }
    std::string written() const { return read_file(path_); }

    char room_[48] = {};
    sink out_{-1, room_, room_, room_ + sizeof room_, 32, false, false, false, 0};

private:
    scratch_dir dir_;
    std::string path_;
};

TEST_F(page_through, a_page_that_fits_joins_the_buffer)
{
    buffer("0123456789");
    const std::string page(20, 'p');
    write_through(out_, page.data(), page.size());
    EXPECT_EQ(written(), "");
    EXPECT_TRUE(flush(out_));
    EXPECT_EQ(written(), "0123456789" + page);
}

TEST_F(page_through, whole_chunks_make_room_for_a_page)
{
    const std::string first(40, 'b');
    buffer(first);
    const std::string page(20, 'p');
    write_through(out_, page.data(), page.size());
    EXPECT_EQ(written(), first.substr(0, 32));
    EXPECT_TRUE(flush(out_));
    EXPECT_EQ(written(), first + page);
}

TEST_F(page_through, a_page_larger_than_the_room_follows_the_buffer)
{
    buffer("0123456789");
    const std::string page(60, 'p');
    write_through(out_, page.data(), page.size());
    EXPECT_EQ(written(), "0123456789" + page);
    EXPECT_EQ(buffered(), 0U);
}

TEST_F(page_through, a_signal_keeps_a_page_from_going_ahead_of_the_buffer)
{
    // The signal makes the write of the buffered bytes give way: they stay
    // for the ending to write, and the page, which does not fit, is left out.
    buffer("0123456789");
    ending_signal = SIGTERM;
    const std::string page(60, 'p');
    write_through(out_, page.data(), page.size());
    EXPECT_EQ(written(), "");
    EXPECT_EQ(buffered(), 10U);
}

} // namespace
