// SPDX-License-Identifier: MIT
// What is known of two regular files' bytes without reading them: where
// both are holes, where one of them is, and where both map the very same
// shared blocks of one file system.
//
// The rule: a range is skipped only on the kernel's word for the moment it
// was asked, and only below the size the file had then and both sizes at
// open.  Skipping it is then reading it at that moment; a comparison that
// reads also sees each byte at some moment of its own, so a file that
// grows, shrinks or is rewritten meanwhile gives an answer that a
// comparison reading the bytes could give too.  Where any doubt is left, a
// range is read: a file system that tells nothing, an error, an extent
// flag that leaves the mapping uncertain, a file that changed while it was
// asked, two files on two devices.
//
// - Holes come from lseek(SEEK_DATA) and lseek(SEEK_HOLE), which see the
//   page cache: a hole is one when asked, and reads as zeros.  A file
//   whose end is a hole answers "no data after" (ENXIO), which says
//   nothing of its size at that moment: that hole is taken only where the
//   file's size and change time are the same before and after the
//   question.  Where the file system walks pages to find a hole (tmpfs),
//   data is told in growing windows, and a hole is looked for only where
//   a window ends in one, so that a question never walks far.
// - Shared blocks come from the extent map (FIEMAP), taken with the flag
//   that writes dirty pages out first, and only on btrfs and XFS (whose
//   physical addresses mean one place on one st_dev, and whose shared
//   blocks are copied before they are written), for two files on one
//   st_dev, neither of them on XFS's realtime device.  A range is equal
//   where, at the same logical range, both files map the same physical
//   range flagged shared, and no flag says the mapping is uncertain
//   (unknown, delayed, inline, encoded, not aligned, encrypted, unwritten:
//   a range of zeros is found by the hole questions or read).  The first
//   file's map is taken once more after the second's, and only where it
//   still maps the same blocks does the range count: so both files held
//   those blocks when the second's map was taken, and a write to the first
//   still in the page cache then has been written out since, to blocks of
//   its own.  What this cannot see: a page dirtied through a memory
//   mapping between the kernel's flush and its map, and a file that lets
//   go of blocks and takes the very same ones back between two maps.
//
// The questions move the descriptors' offsets: read with pread(2), or set
// the offset before each read(2).  One extent_map serves one thread; its
// buffers are its own and fixed, so that a question allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/fiemap.h>

#include "input.h"

enum class range_kind : unsigned char {
    read_both,   // both files are read and compared
    equal,       // equal without reading
    read_second, // the first file is a hole: only the second is read, and checked against zeros
    read_first,  // the second file is a hole: only the first is read, and checked against zeros
};

struct known_range {
    std::int64_t from = 0, to = 0;
    range_kind kind = range_kind::read_both;
};

class extent_map {
public:
    // For two open inputs, which stay open while the map is asked.  Pipes,
    // FIFOs, devices and anything not a regular file are read whole.
    extent_map(const input_file &first, const input_file &second);
    extent_map(const extent_map &) = delete;
    extent_map &operator=(const extent_map &) = delete;

    // The longest range of one kind from `from` on, ending at `to` at the
    // most (from < to), as far as what is known lets it be told at once; a
    // range to read is joined from pieces up to `read_to` at the most (a
    // file system that walks pages tells data in windows, and joining them
    // to a far end walks as far).  Past the shorter file's size at open,
    // everything is read_both.
    known_range next(std::int64_t from, std::int64_t to, std::int64_t read_to);
    known_range next(std::int64_t from, std::int64_t to) { return next(from, to, to); }

    // The extents each map question holds: more extents take more rounds.
    static constexpr std::size_t extents_per_query = 64;

private:
    // One file's last answer to the hole questions: [from, to) is a hole,
    // or data (which may still hold holes the file system did not tell).
    struct side {
        int fd = -1;
        bool seeks = true; // the file system answers SEEK_DATA
        // The data told at once where holes are found page by page, else 0.
        std::int64_t window = 0;
        std::int64_t from = 0, to = 0;
        bool hole = false;
    };
    // One extent map question and its answer.
    struct map_query {
        alignas(
            fiemap) unsigned char bytes[sizeof(fiemap) + extents_per_query * sizeof(fiemap_extent)];
        fiemap *head() { return reinterpret_cast<fiemap *>(bytes); }
    };

    void ask_holes(side &s, std::int64_t at);
    known_range one_piece(std::int64_t from, std::int64_t to);
    known_range shared_or_read(std::int64_t from, std::int64_t to);
    bool ask_maps(std::int64_t at);

    side sides_[2];
    std::int64_t limit_ = 0; // positions below it may be told of
    bool shares_ = false;    // the extent maps may be asked
    // The three maps (the first file's, the second's, the first's again)
    // as taken from maps_from_, telling of positions up to maps_to_.
    map_query maps_[3];
    std::int64_t maps_from_ = 0, maps_to_ = 0;
};
