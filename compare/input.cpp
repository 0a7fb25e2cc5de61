// SPDX-License-Identifier: MIT
#include "input.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "signals.h"

bool input_file::open(const char *name)
{
    fd_ = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    // We read once, front to back: let the kernel read further ahead.
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat status;
    regular_ = fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
    if (regular_) {
        size_ = status.st_size;
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
    return true;
}

void input_file::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool input_file::same_regular_file(int fd) const
{
    // A descriptor that was closed when the program started may be this
    // very file's: that is no other stream open on it.
    struct stat theirs;
    return regular_ && fd != fd_ && fstat(fd, &theirs) == 0 && theirs.st_dev == device_ &&
           theirs.st_ino == inode_;
}

bool input_file::seek(std::int64_t offset)
{
    next_ = end_ = block_;
    return lseek(fd_, offset, SEEK_SET) == offset;
}

fill_result input_file::fill()
{
    ssize_t size;
    for (;;) {
        size = ::read(fd_, block_, block_size);
        if (size >= 0 || errno != EINTR)
            break;
        // The loop acts on the signal, then asks again.
        if (signal_pending())
            return fill_result::interrupted;
    }

    if (size <= 0)
        return size == 0 ? fill_result::end : fill_result::error;
    next_ = block_;
    end_ = block_ + size;
    return fill_result::data;
}
