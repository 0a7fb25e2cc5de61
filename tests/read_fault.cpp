// Preloaded into the program under test: read(2) on the file named by
// READ_FAULT_PATH fails with EIO once the file offset reaches READ_FAULT_AT.
// A read that would cross that offset is cut short at it, the way a disk
// that fails part-way delivers what it could read.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using read_function = ssize_t (*)(int, void *, size_t);

bool is_faulty_file(int fd)
{
    const char *path = std::getenv("READ_FAULT_PATH");
    struct stat target, opened;
    return path != nullptr && stat(path, &target) == 0 && fstat(fd, &opened) == 0 &&
           target.st_dev == opened.st_dev && target.st_ino == opened.st_ino;
}

} // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    static const auto real_read = reinterpret_cast<read_function>(dlsym(RTLD_NEXT, "read"));
    if (is_faulty_file(fd)) {
        const char *at = std::getenv("READ_FAULT_AT");
        const off_t fail_at = at != nullptr ? std::atoll(at) : 0;
        const off_t position = lseek(fd, 0, SEEK_CUR);
        if (position >= fail_at) {
            errno = EIO;
            return -1;
        }
        if (static_cast<off_t>(count) > fail_at - position)
            count = static_cast<size_t>(fail_at - position);
    }
    return real_read(fd, buffer, count);
}
