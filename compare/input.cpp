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
    return true;
}

void input_file::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::int64_t input_file::regular_size() const
{
    struct stat status;
    if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return status.st_size;
}

bool input_file::same_regular_file(int fd) const
{
    // A descriptor that was closed when the program started may be this
    // very file's: that is no other stream open on it.
    struct stat ours, theirs;
    return fd != fd_ && fstat(fd_, &ours) == 0 && fstat(fd, &theirs) == 0 &&
           S_ISREG(ours.st_mode) && ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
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
