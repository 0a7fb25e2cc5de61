// SPDX-License-Identifier: MIT
// A file read front to back in fixed blocks with read(2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Bytes asked of the kernel per read: large enough that system calls cost
// nothing next to the copying, small enough that both files' blocks stay in
// the processor's cache while they are compared.
constexpr std::size_t block_size = 128 * 1024;

// What a fill gave: a block, the end of the file, a read error, or nothing
// yet because a signal came while the read waited.
enum class fill_result { data, end, error, interrupted };

class input_file {
public:
    input_file() = default;
    input_file(const input_file &) = delete;
    input_file &operator=(const input_file &) = delete;
    ~input_file() { close(); }

    // Opens an existing file read-only; creates nothing.
    bool open(const char *name);
    void close();

    // The file's size when it was opened, when it is a regular file,
    // otherwise -1.
    std::int64_t regular_size() const { return regular_ ? size_ : -1; }

    // Whether descriptor `fd` is open on this very file (the same device
    // and inode), and it is a regular file.
    bool same_regular_file(int fd) const;
    // Whether `other` is open on this very file, a regular file.
    bool same_regular_file(const input_file &other) const
    {
        return regular_ && other.regular_ && device_ == other.device_ && inode_ == other.inode_;
    }

    // Whether a read may wait on a writer: a pipe, a FIFO, a socket, a
    // terminal or a device.
    bool may_wait() const { return !regular_; }
    int descriptor() const { return fd_; }
    // The device a regular file lies on, as it was when it was opened.
    dev_t device() const { return static_cast<dev_t>(device_); }

    // Goes on from `offset` (in a regular file), with nothing buffered.
    bool seek(std::int64_t offset);

    // The bytes read but not yet consumed.
    const unsigned char *data() const { return next_; }
    std::size_t available() const { return static_cast<std::size_t>(end_ - next_); }
    void consume(std::size_t size) { next_ += size; }

    // Reads the next block once every byte of the last one is consumed.
    fill_result fill();

private:
    int fd_ = -1;
    // What the file was when it was opened.
    bool regular_ = false;
    std::int64_t size_ = 0;
    unsigned long long device_ = 0, inode_ = 0;
    const unsigned char *next_ = block_;
    const unsigned char *end_ = block_;
    // Page-aligned: the kernel copies into it fastest.
    alignas(4096) unsigned char block_[block_size];
};
