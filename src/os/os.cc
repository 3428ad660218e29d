/*
 * Wraps POSIX calls on directories, files and descriptors so that callers get a bool, a count, a
 * descriptor or an errno code. A descriptor from open_source goes to read_block and file_time,
 * then to close_file. No state is kept between calls.
 */
#include "os/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace os {

bool each_entry(const char* dir, const std::function<void(const char*, entry_kind)>& fn) {
    DIR* d = opendir(dir);
    if (d == nullptr) return false;
    while (const dirent* e = readdir(d)) {
        // d_type describes a link itself, not its target, and some file systems leave it unset;
        // is_regular can settle both, since stat follows links.
        entry_kind kind = e->d_type == DT_REG                              ? entry_kind::regular
                          : e->d_type == DT_LNK || e->d_type == DT_UNKNOWN ? entry_kind::unknown
                                                                           : entry_kind::other;
        // The name lies in the stream's storage, which the next readdir may overwrite: fn must
        // copy what it keeps.
        fn(e->d_name, kind);
    }
    closedir(d);
    return true;
}

bool is_regular(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int open_source(const char* path) {
    // Without O_NONBLOCK, a FIFO with no writer would block here.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    // Asked of the descriptor, not the path, so the file checked is the file read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

long read_block(int fd, char* buf, std::size_t n) {
    for (;;) {
        ssize_t got = read(fd, buf, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

void close_file(int fd) { close(fd); }

bool file_time(int fd, civil_time& t) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    std::time_t secs = st.st_mtim.tv_sec;
    std::tm tm;
    if (localtime_r(&secs, &tm) == nullptr) {
        t = civil_time{secs < 0 ? -1 : 1LL << 40, 1, 1, 0, 0, 0};
        return true;
    }
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 give 2024 and 1.
    t = civil_time{tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour,          tm.tm_min,     tm.tm_sec};
    return true;
}

int write_all(int fd, const char* buf, std::size_t n) {
    while (n > 0) {
        ssize_t put = write(fd, buf, n);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        // Retrying after zero progress could loop forever.
        if (put == 0) return EIO;
        // A write may be short: 3 of 10 bytes taken leaves 7 for the next pass.
        buf += put;
        n -= static_cast<std::size_t>(put);
    }
    return 0;
}

// F_GETFD only reads the descriptor's flags, so asking changes nothing.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

bool is_terminal(int fd) { return isatty(fd) == 1; }

}  // namespace os
