// SPDX-License-Identifier: MIT
#include "extents.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The flags under which an extent's physical range is no proof of its
// bytes: no place yet or none known, bytes stored otherwise than read,
// bytes that share a block with other data, and allocated space not yet
// written (whose zeros the hole questions tell, where the file system says
// so).
constexpr unsigned doubtful = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC |
                              FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_ENCRYPTED |
                              FIEMAP_EXTENT_NOT_ALIGNED | FIEMAP_EXTENT_DATA_INLINE |
                              FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_UNWRITTEN;

bool proves(const fiemap_extent &e)
{
    return (e.fe_flags & FIEMAP_EXTENT_SHARED) != 0 && (e.fe_flags & doubtful) == 0 &&
           e.fe_physical != 0 && e.fe_length != 0;
}

std::int64_t end_of(const fiemap_extent &e)
{
    return static_cast<std::int64_t>(e.fe_logical + e.fe_length);
}

// In `map`, the extent that holds `at`, or null; and where that answer
// changes: the end of that extent, or the start of the next one.
const fiemap_extent *extent_at(const fiemap *map, std::int64_t at, std::int64_t &change)
{
    const fiemap_extent *first = map->fm_extents, *last = first + map->fm_mapped_extents;
    // The extents come in logical order, without overlaps.
    const fiemap_extent *after =
        std::upper_bound(first, last, at, [](std::int64_t position, const fiemap_extent &e) {
            return position < static_cast<std::int64_t>(e.fe_logical);
        });
    if (after != first && end_of(after[-1]) > at) {
        change = end_of(after[-1]);
        return after - 1;
    }
    change = after != last ? static_cast<std::int64_t>(after->fe_logical) : INT64_MAX;
    return nullptr;
}

// Whether a file system's physical addresses, on one st_dev, name one
// place, and its shared blocks are copied before they are written.  An
// overlay passes the map of whichever layer holds the file, under one
// st_dev for all of them; a file system not named here is not asked.
bool shares_blocks(int fd, unsigned long &type)
{
    struct statfs status;
    if (fstatfs(fd, &status) != 0)
        return false;
    type = static_cast<unsigned long>(status.f_type);
    return type == BTRFS_SUPER_MAGIC || type == XFS_SUPER_MAGIC;
}

// Whether a file lies on XFS's realtime device, whose addresses repeat
// those of its data device under the same st_dev, or that cannot be told.
bool maybe_realtime(int fd)
{
    struct fsxattr attributes;
    return ioctl(fd, FS_IOC_FSGETXATTR, &attributes) != 0 ||
           (attributes.fsx_xflags & FS_XFLAG_REALTIME) != 0;
}

// Whether a file system finds a hole by walking the file's pages in the
// page cache one by one (tmpfs): its SEEK_HOLE takes as long as the data
// before the hole, which for a file of data is the rest of the file, at
// every question.
bool walks_pages(int fd)
{
    struct statfs status;
    return fstatfs(fd, &status) == 0 && static_cast<unsigned long>(status.f_type) == TMPFS_MAGIC;
}

// Where the file system walks pages, data is told in windows, each twice
// the one before from the first to the longest: a window whose end is data
// is data (a hole within it is read), one whose end is a hole has that
// hole looked for within it, which bounds the walk.
constexpr std::int64_t first_window = 256 * 1024, longest_window = 16 * 1024 * 1024;

bool unchanged(const struct stat &before, const struct stat &after)
{
    return before.st_size == after.st_size && before.st_ctim.tv_sec == after.st_ctim.tv_sec &&
           before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

} // namespace

extent_map::extent_map(const input_file &first, const input_file &second)
{
    sides_[0].fd = first.descriptor();
    sides_[1].fd = second.descriptor();
    if (first.regular_size() < 0 || second.regular_size() < 0)
        return; // limit_ 0: everything is read
    for (side &s : sides_)
        s.window = walks_pages(s.fd) ? first_window : 0;
    limit_ = std::min(first.regular_size(), second.regular_size());
    unsigned long type_1 = 0, type_2 = 0;
    shares_ = first.device() == second.device() && shares_blocks(sides_[0].fd, type_1) &&
              shares_blocks(sides_[1].fd, type_2) && type_1 == type_2 &&
              (type_1 != XFS_SUPER_MAGIC ||
               (!maybe_realtime(sides_[0].fd) && !maybe_realtime(sides_[1].fd)));
}

// Asks what one file holds at `at` (below limit_): a hole up to the next
// data, or data up to the next hole.
void extent_map::ask_holes(side &s, std::int64_t at)
{
    s.from = at;
    s.to = limit_;
    s.hole = false;
    if (!s.seeks)
        return;
    const off_t data = lseek(s.fd, static_cast<off_t>(at), SEEK_DATA);
    if (data > at) {
        // The data lay below the file's size then: the hole did too.
        s.hole = true;
        s.to = std::min<std::int64_t>(data, limit_);
    } else if (data == at) {
        if (s.window != 0) {
            // Data at the window's end, or a hole there to look for.
            const std::int64_t end = std::min(at + s.window, limit_);
            const off_t next = lseek(s.fd, static_cast<off_t>(end), SEEK_DATA);
            if (next == end || (next < 0 && errno != ENXIO)) {
                s.to = end;
                s.window = std::min(2 * s.window, longest_window);
                return;
            }
            s.window = first_window;
        }
        const off_t hole = lseek(s.fd, static_cast<off_t>(at), SEEK_HOLE);
        if (hole > at)
            s.to = std::min<std::int64_t>(hole, limit_);
    } else if (data < 0 && errno == ENXIO) {
        // No data from `at` on, or `at` past the end: asked again between
        // two looks at the size, the hole is taken up to that size, where
        // the file did not change meanwhile.
        struct stat before, after;
        if (fstat(s.fd, &before) == 0 && lseek(s.fd, static_cast<off_t>(at), SEEK_DATA) < 0 &&
            errno == ENXIO && fstat(s.fd, &after) == 0 && unchanged(before, after) &&
            after.st_size > at) {
            s.hole = true;
            s.to = std::min<std::int64_t>(after.st_size, limit_);
        }
    } else {
        // The file system tells nothing of holes: all of it is data.
        s.seeks = false;
    }
}

known_range extent_map::next(std::int64_t from, std::int64_t to, std::int64_t read_to)
{
    if (from >= limit_)
        return {from, to, range_kind::read_both};
    known_range range = one_piece(from, std::min(to, limit_));
    // Pieces of the same kind make one range, one to read no longer than
    // asked for; what they were told is kept, so the piece that ends it is
    // told again without asking.
    const std::int64_t end =
        std::min(range.kind == range_kind::equal ? to : std::min(to, read_to), limit_);
    while (range.to < end) {
        const known_range more = one_piece(range.to, end);
        if (more.kind != range.kind)
            break;
        range.to = more.to;
    }
    return range;
}

known_range extent_map::one_piece(std::int64_t from, std::int64_t to)
{
    for (side &s : sides_)
        if (from < s.from || from >= s.to)
            ask_holes(s, from);
    const side &a = sides_[0], &b = sides_[1];
    to = std::min({to, a.to, b.to});
    if (a.hole && b.hole)
        return {from, to, range_kind::equal};
    if (a.hole || b.hole)
        return {from, to, a.hole ? range_kind::read_second : range_kind::read_first};
    return shared_or_read(from, to);
}

// Takes the three maps from `at` on; false where the file system has none.
bool extent_map::ask_maps(std::int64_t at)
{
    maps_to_ = limit_;
    for (int i = 0; i < 3; ++i) {
        fiemap *map = maps_[i].head();
        std::memset(map, 0, sizeof *map);
        map->fm_start = static_cast<std::uint64_t>(at);
        map->fm_length = static_cast<std::uint64_t>(limit_ - at);
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = extents_per_query;
        if (ioctl(sides_[i == 1].fd, FS_IOC_FIEMAP, map) != 0 ||
            map->fm_mapped_extents > extents_per_query)
            return false;
        // A full answer tells of positions up to its last extent's end.
        if (map->fm_mapped_extents == extents_per_query)
            maps_to_ = std::min(maps_to_, end_of(map->fm_extents[extents_per_query - 1]));
    }
    maps_from_ = at;
    return maps_to_ > at;
}

// Where both files hold data: equal where they map the same shared blocks.
known_range extent_map::shared_or_read(std::int64_t from, std::int64_t to)
{
    if (!shares_)
        return {from, to, range_kind::read_both};
    if ((from < maps_from_ || from >= maps_to_) && !ask_maps(from)) {
        shares_ = false;
        maps_to_ = 0;
        return {from, to, range_kind::read_both};
    }
    to = std::min(to, maps_to_);
    const fiemap_extent *found[3];
    bool same = true;
    for (int i = 0; i < 3; ++i) {
        std::int64_t change;
        found[i] = extent_at(maps_[i].head(), from, change);
        to = std::min(to, change);
        same = same && found[i] != nullptr && proves(*found[i]);
    }
    // The same physical place at `from`, and so all the way to `to`, where
    // no extent of the three ends.
    const auto place = [from](const fiemap_extent *e) {
        return e->fe_physical +
               static_cast<std::uint64_t>(from - static_cast<std::int64_t>(e->fe_logical));
    };
    same = same && place(found[0]) == place(found[1]) && place(found[0]) == place(found[2]);
    return {from, to, same ? range_kind::equal : range_kind::read_both};
}
