// SPDX-License-Identifier: MIT
// The two inputs: opened once by name, and read a block at a time by
// whichever thread compares a stretch of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// An input as it was when it was opened.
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

    // Whether descriptor `fd` is open on this very file, of whatever kind
    // (the same device and inode): a regular file, a FIFO, a pipe named by
    // /dev/stdout, a socket, a terminal.
    bool same_file(int fd) const;
    // Whether `other` is open on this very file, a regular file.
    bool same_regular_file(const input_file &other) const
    {
        return regular_ && other.regular_ && device_ == other.device_ && inode_ == other.inode_;
    }

    // Whether a read may wait on a writer: a pipe, a FIFO, a socket, a
    // terminal or a device.  Such an input is read in order, by one thread.
    bool may_wait() const { return !regular_; }
    int descriptor() const { return fd_; }
    // The device a regular file lies on, as it was when it was opened.
    dev_t device() const { return static_cast<dev_t>(device_); }

private:
    int fd_ = -1;
    bool regular_ = false;
    std::int64_t size_ = 0;
    unsigned long long device_ = 0, inode_ = 0;
};

// What a read gave: bytes, the end of the file, or a read error.
enum class fill_result { data, end, error };

// One file's bytes as a worker reads them, a block at a time, from
// `position` on: at that offset with pread(2), or, where the file is read
// by one thread front to back, in order with read(2).
struct block_reader {
    int fd = -1;
    bool positional = false;
    unsigned char *block = nullptr;
    std::size_t capacity = 0;
    std::int64_t position = 0; // the offset of `next`
    const unsigned char *next = nullptr;
    const unsigned char *end = nullptr;

    std::size_t available() const { return static_cast<std::size_t>(end - next); }
    void consume(std::size_t size)
    {
        next += size;
        position += static_cast<std::int64_t>(size);
    }
    // Passes over `size` bytes not read, with nothing read at hand.
    void pass(std::int64_t size) { position += size; }
    // Goes on from `offset`, with nothing read yet.
    void start_at(std::int64_t offset)
    {
        position = offset;
        next = end = block;
    }
};

// Makes bytes available, reading up to `most` (at least 1) into the block
// once every byte read before is consumed.  A read that a signal interrupts
// is asked again.
fill_result fill(block_reader &r, std::size_t most);
