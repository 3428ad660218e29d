#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if CHEADS_HAVE_UNSHARE
#include <sys/syscall.h>
#endif
#if CHEADS_HAVE_SENDFILE
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "os/os.h"

// Files past 2 GiB and stamps past 2038 need both; CMakeLists.txt sets the
// macros that give them where the C library has them.
static_assert(sizeof(off_t) >= 8 && sizeof(std::time_t) >= 8,
              "cheads needs 64-bit file offsets and times");

namespace os {

namespace {

struct dir_closer {
    void operator()(DIR* d) const { closedir(d); }
};

file_id idof(const struct stat& st) {
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

int openfolder(const char* path, int flags) {
    int fd;
    do fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Reads the folder dir, open on fd, which it closes. A read that fails part
// way is the folder's failure, not its end. An entry's inode is the file's
// where it is no link, on the folder's device (a file mounted over one is
// told apart when it is opened).
folder_read readall(const char* dir, int fd, folder_read got,
                    const std::function<void(const entry&)>& fn) {
    DIR* opened = fdopendir(fd);
    if (opened == nullptr) {
        got.err = errno;
        close(fd);
        return got;
    }
    const std::unique_ptr<DIR, dir_closer> d(opened);
    got.opened = true;
    for (;;) {
        errno = 0;
        const dirent* e = readdir(d.get());
        if (e == nullptr) {
            got.err = errno;
            return got;
        }
        entry_kind kind = e->d_type == DT_REG                              ? entry_kind::regular
                          : e->d_type == DT_DIR                            ? entry_kind::folder
                          : e->d_type == DT_LNK || e->d_type == DT_UNKNOWN ? entry_kind::unknown
                                                                           : entry_kind::other;
        const file_id id{
            kind == entry_kind::unknown ? 0 : got.id.dev,
            kind == entry_kind::unknown ? 0 : static_cast<unsigned long long>(e->d_ino)};
        fn(entry{e->d_name, kind, false, {}, id, dirfd(d.get()), dir});
    }
}

}  // namespace

// The directory tells no times.
folder_read each_entry(const char* dir, const std::function<void(const entry&)>& fn) {
    int fd = openfolder(dir, 0);
    if (fd < 0) return {errno, false, {}};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return {err, false, {}};
    }
    return readall(dir, fd, {0, false, idof(st)}, fn);
}

namespace {

// The folder that path's directory part names, opened where it is the one
// of id folder, however path leads there; -1 where it is not. leaf is set
// to the name that ends path.
int openup(const char* path, const file_id& folder, const char*& leaf) {
    const char* slash = std::strrchr(path, '/');
    const std::string up = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
    leaf = slash == nullptr ? path : slash + 1;
    const int fd = openfolder(up.c_str(), 0);
    struct stat st;
    if (fd < 0 || (fstat(fd, &st) == 0 && idof(st) == folder)) return fd;
    close(fd);
    return -1;
}

// What the folder of id folder that path's directory part names holds under
// the name that ends path: one descriptor at a time.
bool ask_in(const char* path, const file_id& folder, int flags, struct stat& st) {
    const char* leaf;
    const int fd = openup(path, folder, leaf);
    if (fd < 0) return false;
    const bool in = fstatat(fd, leaf, &st, flags) == 0;
    close(fd);
    return in;
}

// Where the folder that path names lies in the folder parent as the folder
// of id: for a folder that can be read but not searched, whose ".." cannot
// be asked. A folder has one parent, so the one of that id that parent
// holds is the folder itself, wherever a link in its place would lead.
bool lies_in(const char* path, const file_id& parent, const file_id& id) {
    struct stat st;
    return ask_in(path, parent, AT_SYMLINK_NOFOLLOW, st) && S_ISDIR(st.st_mode) && idof(st) == id;
}

}  // namespace

// The folder's ".." is its parent itself, never a link: a folder reached
// through a link put in the place of one on the way has another. The ".."
// of a mount's root is the folder of its mount point. A folder whose path
// leaves no room for its files' names is too long, as a pattern naming it
// would find it.
folder_read each_entry_below(const char* path, const file_id& parent,
                             const std::function<bool(const file_id&)>& enter,
                             const std::function<void(const entry&)>& fn) {
#ifdef PATH_MAX
    if (std::strlen(path) + 1 >= PATH_MAX) return {ENAMETOOLONG, false, {}};
#endif
    int fd = openfolder(path, O_NOFOLLOW);
    if (fd < 0) {
        const int err = errno;
        // A link, or no longer a folder: not one to enter.
        return {err == ELOOP || err == ENOTDIR || err == EMLINK ? 0 : err, false, {}};
    }
    struct stat st, up;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return {err, false, {}};
    }
    const file_id id = idof(st);
    const int asked = fstatat(fd, "..", &up, 0) == 0 ? 0 : errno;
    bool in = asked == 0 && idof(up) == parent;
    if (asked == EACCES) {
        // Asked of the parent, then opened again: the same folder, or none.
        close(fd);
        if (!lies_in(path, parent, id)) return {0, false, id};
        fd = openfolder(path, O_NOFOLLOW);
        if (fd < 0) return {errno == ELOOP || errno == ENOTDIR ? 0 : errno, false, id};
        in = fstat(fd, &st) == 0 && idof(st) == id;
    }
    if (!in || !enter(id)) {
        close(fd);
        return {0, false, id};
    }
    return readall(path, fd, {0, false, id}, fn);
}

bool ask_regular(const entry& e, file_id& id) {
    struct stat st;
    if (fstatat(e.at, e.name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
    id = idof(st);
    return true;
}

bool ask_folder(const entry& e) {
    struct stat st;
    return fstatat(e.at, e.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Room for the small files read below: lease-break-time,
// /proc/self/cgroup, cpu.max, pipe-max-size.
constexpr std::size_t small_file = 4096;

// Reads the start of a small file into buf as a string; "" when it cannot.
// A FIFO or device in its place cannot stop the run.
[[maybe_unused]] void readsmall(const char* path, char (&buf)[small_file]) {
    buf[0] = '\0';
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    long got = read_block(fd, buf, sizeof buf - 1);
    close(fd);
    buf[got > 0 ? got : 0] = '\0';
}

// A lease is given up by its holder, or broken by the system, within this
// long of the first open that asked for it; where the system cannot say,
// Linux's default.
constexpr std::chrono::seconds default_lease_break{45};
// The opens of a leased file are tried again at first this often, then
// half as often each time, down to the last.
constexpr std::chrono::milliseconds first_lease_try{1}, last_lease_try{64};

std::chrono::seconds lease_break() {
#if CHEADS_HAVE_F_SETLEASE
    char text[small_file];
    readsmall("/proc/sys/fs/lease-break-time", text);
    if (long secs = std::atol(text); secs > 0) return std::chrono::seconds(secs);
#endif
    return default_lease_break;
}

int openonce(const char* path) {
    int fd;
    do fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A file that a descriptor refused to be: a FIFO or a device in the place
// of the regular file that was asked for.
constexpr int not_regular = -2;

#if CHEADS_HAVE_O_PATH && CHEADS_HAVE_F_SETLEASE
// What reopen does where it cannot wait as a plain open does: no second
// descriptor is free, or /proc is not there to open a path descriptor's file
// through.
constexpr int cannot_wait = -3;

// The leased file at path opened as a plain, blocking open does: it waits
// until the holder gives the lease up or the system breaks it, and while it
// waits, the holder cannot take the lease again. The open goes through a
// path descriptor of the file that fstat has found regular, so that a FIFO
// or a device put in its place is never waited on. Returns the descriptor,
// not_regular, cannot_wait, or -1 with errno set.
int reopen(const char* path) {
    int at;
    do at = open(path, O_PATH | O_CLOEXEC);
    while (at < 0 && errno == EINTR);
    if (at < 0) return out_of_descriptors(errno) ? cannot_wait : -1;
    struct stat st;
    if (fstat(at, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(at);
        return not_regular;
    }
    char through[64];
    std::snprintf(through, sizeof through, "/proc/self/fd/%d", at);
    int fd;
    do fd = open(through, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    const int err = errno;
    close(at);
    if (fd < 0 && (err == ENOENT || out_of_descriptors(err))) return cannot_wait;
    errno = err;
    return fd;
}
#endif

// The open of a leased file tried again, holding no descriptor meanwhile,
// until the holder has given the lease up or the system has broken it. A
// holder that takes the lease again at once keeps it: see the README.
int retry(const char* path) {
    const auto until = std::chrono::steady_clock::now() + lease_break() + std::chrono::seconds(1);
    int fd = -1, err = EWOULDBLOCK;
    for (auto pause = first_lease_try;
         err == EWOULDBLOCK && std::chrono::steady_clock::now() < until;
         pause = std::min(2 * pause, last_lease_try)) {
        std::this_thread::sleep_for(pause);
        fd = openonce(path);
        err = fd < 0 ? errno : 0;
    }
    errno = err;
    return fd;
}

// A leased file is the one a non-blocking open refuses: that open has asked
// the holder to give the lease up.
int leased(const char* path) {
#if CHEADS_HAVE_O_PATH && CHEADS_HAVE_F_SETLEASE
    if (int fd = reopen(path); fd != cannot_wait) return fd;
#endif
    return retry(path);
}

}  // namespace

namespace {

// The file at path opened as open_regular opens it, with what its one
// fstat tells: fd -1 where it is none, with the system's code, or 0 for a
// FIFO or a device.
source openfile(const char* path, struct stat& st) {
    int fd = openonce(path);
    if (fd < 0 && errno == EWOULDBLOCK) fd = leased(path);
    // What is no regular file is refused for what it is, whatever an
    // earlier call left in errno.
    if (fd < 0) return {-1, 0, {}, fd == not_regular ? 0 : errno};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return {-1, 0, {}, err};
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return {};
    }
    return {fd, st.st_size > 0 ? static_cast<unsigned long long>(st.st_size) : 0, idof(st)};
}

}  // namespace

// Opened without waiting, so that a FIFO opens at once, and kept only when
// the descriptor is on a regular file. Mostly the file opened is the one its
// folder's reading found; one that is not (saved anew since, or reached
// through a link put in the place of a folder on its path) is looked for in
// the folder found, and the file opened again must be the one it holds
// there now: one descriptor at a time.
source open_regular(const char* path, const found_in& found) {
    struct stat st;
    source file = openfile(path, st);
    if (file.fd < 0 || found.folder == nullptr || found.is(file.id)) return file;
    close(file.fd);
    struct stat held;
    if (!ask_in(path, *found.folder, 0, held) || !S_ISREG(held.st_mode)) return {};
    file = openfile(path, st);
    if (file.fd < 0 || file.id == idof(held)) return file;
    close(file.fd);
    return {};
}

bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

bool ends_listing(int err) { return out_of_descriptors(err) || err == ENOMEM; }

namespace {

// More descriptors than this count as many: so many are never looked at one
// by one.
constexpr long many_descriptors = 1L << 16;

// How many of the descriptors below most are open: the entries of /dev/fd
// where the system lists them there, less the one that reads it, else the
// count of those that answer.
long open_descriptors(long most) {
    if (DIR* d = opendir("/dev/fd")) {
        long open = -1;
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++open;
        closedir(d);
        return open;
    }
    if (out_of_descriptors(errno)) return most;
    long open = 0;
    for (int fd = 0; fd < most; ++fd) open += fcntl(fd, F_GETFD) != -1;
    return open;
}

}  // namespace

long free_descriptors() {
    rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return many_descriptors;
    long most = static_cast<long>(std::min<rlim_t>(lim.rlim_cur, many_descriptors));
    return std::max(0L, most - open_descriptors(most));
}

long read_block(int fd, char* buf, std::size_t n) {
    for (;;) {
        ssize_t got = read(fd, buf, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

void close_file(int fd) { close(fd); }

namespace {

int close_errno(int fd) { return close(fd) == 0 ? 0 : errno; }

}  // namespace

int (*close_call)(int) = close_errno;

int close_output(int fd) {
    int err = close_call(fd);
    return err == EINTR ? 0 : err;
}

const char* error_text(int err) { return std::strerror(err); }

namespace {

bool timeof(const struct stat& st, civil_time& t) {
    std::time_t secs = st.st_mtime;
    std::tm tm;
    if (localtime_r(&secs, &tm) == nullptr) {
        t = civil_time{secs < 0 ? -1 : 1LL << 40, 1, 1, 0, 0, 0};
        return true;
    }
    t = civil_time{tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour,          tm.tm_min,     tm.tm_sec};
    return true;
}

// Where the system will not answer the question (a sandbox that refuses
// faccessat2 with EPERM), an open for reading answers it.
bool readable(int at, const char* path) {
    if (faccessat(at, path, R_OK, AT_EACCESS) == 0) return true;
    if (errno == EACCES || errno == ENOENT || errno == ENOTDIR || errno == ELOOP ||
        errno == ENAMETOOLONG)
        return false;
    int fd;
    do fd = openat(at, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) close(fd);
    // A leased file is readable once its holder lets go.
    return fd >= 0 || errno == EWOULDBLOCK;
}

}  // namespace

namespace {

// What the file at path is by one stat, and where it is not the file that
// found tells, what the folder found holds under its name, as open_regular
// looks for it; false where that cannot be told.
bool statfound(const char* path, const found_in& found, struct stat& st) {
    if (stat(path, &st) != 0) return false;
    return found.folder == nullptr || found.is(idof(st)) || ask_in(path, *found.folder, 0, st);
}

}  // namespace

bool file_time(const char* path, civil_time& t, const found_in& found) {
    struct stat st;
    return statfound(path, found, st) && timeof(st, t);
}

// Where the file was found, its folder is asked, however its path leads.
bool can_read(const char* path, const found_in& found) {
    if (found.folder == nullptr) return readable(AT_FDCWD, path);
    const char* leaf;
    const int fd = openup(path, *found.folder, leaf);
    if (fd < 0) return false;
    const bool yes = readable(fd, leaf);
    close(fd);
    return yes;
}

namespace {

// Bytes moved at a time where the kernel cannot copy a range itself.
constexpr std::size_t copy_chunk = 1 << 16;
// A pipe of this size lets the listing out with the fewest waits for its
// reader; larger ones measured slower.
[[maybe_unused]] constexpr long pipe_size = 1 << 20;
// After a write to fd failed with err: true when it failed only because a
// descriptor left non-blocking is full, once fd takes more again.
bool waited(int fd, int err) {
    if (err != EAGAIN && err != EWOULDBLOCK) return false;
    pollfd p{fd, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0)
        if (errno != EINTR) return false;
    return true;
}

// Copies n bytes from offset at of from to to through a buffer.
int copy_through(int to, int from, off_t at, std::size_t n, bool& reading) {
    char buf[copy_chunk];
    while (n > 0) {
        ssize_t got = pread(from, buf, std::min(n, sizeof buf), at);
        if (got < 0 && errno == EINTR) continue;
        reading = got <= 0;
        if (got < 0) return errno;
        if (got == 0) return EIO;
        if (int err = write_all(to, buf, static_cast<std::size_t>(got))) return err;
        at += got;
        n -= static_cast<std::size_t>(got);
    }
    return 0;
}

}  // namespace

int write_all(int fd, const char* buf, std::size_t n) {
    while (n > 0) {
        ssize_t put = write(fd, buf, n);
        if (put < 0) {
            int err = errno;
            if (err == EINTR || waited(fd, err)) continue;
            return err;
        }
        if (put == 0) return EIO;
        buf += put;
        n -= static_cast<std::size_t>(put);
    }
    return 0;
}

bool identify(int fd, file_id& id) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id = idof(st);
    return true;
}

bool identify(const char* path, file_id& id) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id = idof(st);
    return true;
}

bool is_pipe(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// A pipe keeps its size where the system cannot change it.
void widen_pipe([[maybe_unused]] int fd) {
#if CHEADS_HAVE_F_SETPIPE_SZ
    if (!is_pipe(fd)) return;
    char max[small_file];
    readsmall("/proc/sys/fs/pipe-max-size", max);
    long most = std::atol(max);
    fcntl(fd, F_SETPIPE_SZ, static_cast<int>(std::min(most > 0 ? most : 0, pipe_size)));
#endif
}

int open_scratch() {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
#if CHEADS_HAVE_O_TMPFILE
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    // Where the folder cannot make unnamed files, a named one, unlinked
    // before it is used.
    char path[4096];
    if (std::snprintf(path, sizeof path, "%s/cheads-XXXXXX", dir) >= static_cast<int>(sizeof path))
        return -1;
    int named = mkstemp(path);
    if (named < 0) return -1;
    unlink(path);
    fcntl(named, F_SETFD, FD_CLOEXEC);
    return named;
}

std::size_t write_at(int fd, long long off, const char* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t put = pwrite(fd, buf + done, n - done, static_cast<off_t>(off + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    return done;
}

long read_at(int fd, long long off, char* buf, std::size_t n, int& err) {
    for (;;) {
        const ssize_t got = pread(fd, buf, n, static_cast<off_t>(off));
        if (got >= 0) return got;
        if (errno != EINTR) {
            err = errno;
            return -1;
        }
    }
}

int copy_range(int to, int from, long long off, std::size_t n, bool& kernel, bool& reading) {
    off_t at = static_cast<off_t>(off);
    // sendfile and splice hand a pipe or a socket references to the spill
    // file's pages, whose bytes would then change under the reader when the
    // file is reused: those get a copy. Elsewhere the kernel copies, until
    // it once cannot (a file opened for appending refuses copy_file_range).
    // Where the system has neither call, everything gets a copy.
    struct stat st;
    if (kernel && (fstat(to, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        kernel = false;
    while (kernel && n > 0) {
        ssize_t put = -1;
#if CHEADS_HAVE_COPY_FILE_RANGE
        if (S_ISREG(st.st_mode)) put = copy_file_range(from, &at, to, nullptr, n, 0);
#endif
#if CHEADS_HAVE_SENDFILE
        if (!S_ISREG(st.st_mode)) put = sendfile(to, from, &at, n);
#endif
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) kernel = false;
        if (put > 0) n -= static_cast<std::size_t>(put);
    }
    return n > 0 ? copy_through(to, from, at, n, reading) : 0;
}

void* take_aligned(std::size_t align, std::size_t n) { return std::aligned_alloc(align, n); }

void give_aligned(void* p) { std::free(p); }

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

bool is_terminal(int fd) { return isatty(fd) == 1; }

namespace {

// Closes every descriptor of the calling thread's table but the n of keep,
// the ranges between them at a time. False where the system cannot (a
// kernel older than the call).
[[maybe_unused]] bool close_all_but([[maybe_unused]] const int* keep,
                                    [[maybe_unused]] std::size_t n) {
#if CHEADS_HAVE_CLOSE_RANGE
    for (unsigned from = 0;;) {
        const int* next = nullptr;  // the least kept from from on
        for (const int* k = keep; k != keep + n; ++k)
            if (*k >= 0 && static_cast<unsigned>(*k) >= from && (next == nullptr || *k < *next))
                next = k;
        const unsigned to = next == nullptr ? ~0U : static_cast<unsigned>(*next);
        if (to > from && close_range(from, to - (next != nullptr), 0) != 0) return false;
        if (next == nullptr) return true;
        from = to + 1;
    }
#else
    return false;
#endif
}

}  // namespace

namespace {

#if CHEADS_HAVE_UNSHARE && defined(SYS_getdents64)
// An entry as getdents64 gives it: where its length and its name lie.
constexpr std::size_t dirent_reclen = 16, dirent_name = 19;

// Closes every descriptor but the n of keep that /proc/thread-self/fd lists,
// the calling thread's own table (/dev/fd is the process's first thread's),
// read into a buffer on the stack: opendir would take memory, and the first
// a thread takes maps an area for it, which waits for every page fault of
// the threads at work. False where it cannot be listed.
bool close_listed(const int* keep, std::size_t n) {
    const int dir = open("/proc/thread-self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    alignas(8) char buf[4096];
    long got;
    // Its entries are placed by descriptor, so that closing one moves none.
    while ((got = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
        for (long at = 0; at < got;) {
            unsigned short len;
            std::memcpy(&len, buf + at + dirent_reclen, sizeof len);
            const char* name = buf + at + dirent_name;
            at += len;
            const int fd = std::atoi(name);
            if (name[0] != '.' && fd != dir && std::find(keep, keep + n, fd) == keep + n) close(fd);
        }
    }
    close(dir);
    return true;
}

// Closes every descriptor below the limit but the n of keep, open or not.
void close_below_limit(const int* keep, std::size_t n) {
    rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    const long most =
        lim.rlim_cur == RLIM_INFINITY ? many_descriptors : static_cast<long>(lim.rlim_cur);
    for (int fd = 0; fd < most; ++fd)
        if (std::find(keep, keep + n, fd) == keep + n) close(fd);
}
#endif

}  // namespace

// Where the system has no way to give a thread a table of its own, every
// thread shares the process's. The copies that the new table holds are
// closed by ranges, or else as the thread's table lists them, or else one
// by one up to the limit.
bool own_descriptors([[maybe_unused]] const int* keep, [[maybe_unused]] std::size_t n) {
#if CHEADS_HAVE_UNSHARE && defined(SYS_getdents64)
    if (unshare(CLONE_FILES) != 0) return false;
    if (!close_all_but(keep, n) && !close_listed(keep, n)) close_below_limit(keep, n);
    return true;
#else
    return false;
#endif
}

namespace {

// A worker holds a line and a few frames; its buffers are on the heap.
constexpr std::size_t thread_stack = 512 << 10;

#if CHEADS_HAVE_SCHED_GETAFFINITY
// The CPUs that the cgroup v2 quota of this process allows, rounded up; 0
// when no quota is set or none can be read.
int cgroup_cpus() {
    char groups[small_file], path[small_file + 32], max[small_file];
    readsmall("/proc/self/cgroup", groups);
    const char* dir = std::strstr(groups, "0::");
    if (dir == nullptr || (dir != groups && dir[-1] != '\n')) return 0;
    dir += 3;
    int dirlen = static_cast<int>(std::strcspn(dir, "\n"));
    std::snprintf(path, sizeof path, "/sys/fs/cgroup%.*s/cpu.max", dirlen, dir);
    readsmall(path, max);
    long long quota = 0, period = 0;
    if (std::sscanf(max, "%lld %lld", &quota, &period) != 2 || quota <= 0 || period <= 0) return 0;
    return static_cast<int>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}
#endif

}  // namespace

// Where the system has no affinity mask, the CPUs online.
int cpus() {
    int n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
#if CHEADS_HAVE_SCHED_GETAFFINITY
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    int quota = cgroup_cpus();
    if (quota > 0) n = std::min(n, quota);
#endif
    return std::max(n, 1);
}

bool start_thread(thread& t, void* (*fn)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, thread_stack);
    int rc = pthread_create(&t, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

void join_thread(thread t) { pthread_join(t, nullptr); }

}  // namespace os
