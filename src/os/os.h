// The operating system's services that cheads needs, and nothing else:
// directory search, opening and reading source files, file stamps, writes,
// and threads.
// Each system's bodies are a file of their own: os_posix.cc, os_windows.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#ifndef _WIN32
#include <pthread.h>
#endif

namespace os {

// Broken-down local time; year is the full year, mon 1 to 12.
struct civil_time {
    long long year;
    int mon, day, hour, min, sec;
};

// Which file a descriptor is open on: device and inode, or volume and file
// index.
struct file_id {
    unsigned long long dev = 0, ino = 0;
    bool operator==(const file_id&) const = default;
};

// What a directory entry is, as far as the directory itself tells: a folder
// is one entered by a walk of a tree, never a link (nor, on Windows, a
// junction or one marked hidden or system).
enum class entry_kind { regular, folder, other, unknown };

// An entry as the directory search yields it: its name, its kind, where
// the system's search tells it its last-modification time, and which file
// it is where the folder tells that (the file of a link is not told); and
// the folder being read, of which the ask_ calls below ask.
struct entry {
    const char* name;
    entry_kind kind;
    bool timed;
    civil_time written;
    file_id id;
    int at = -1;           // on POSIX, the folder's descriptor
    const char* dir = "";  // the folder as it was asked for
};

// What reading a folder came to: the system's code of the failure, 0 when
// it was read whole; whether it could be opened at all (a read that fails
// part way has given the entries before the failure); and where it was
// opened, which folder it is.
struct folder_read {
    int err = 0;
    bool opened = false;
    file_id id;
};

// Calls fn with every entry of directory dir, in the order the system
// yields them. Symbolic links are of unknown kind.
folder_read each_entry(const char* dir, const std::function<void(const entry&)>& fn);

// each_entry for a folder below the top of a tree, which a walk enters only
// as itself: never through a link in path's last component nor, where the
// system can tell (POSIX), through a folder swapped for a link on the way:
// the folder opened must lie in the folder parent. Such a folder, and one
// that enter refuses when asked with its id, is not read, and comes back
// not opened with err 0.
folder_read each_entry_below(const char* path, const file_id& parent,
                             const std::function<bool(const file_id&)>& enter,
                             const std::function<void(const entry&)>& fn);

// True when err, from an open, says that no descriptor was free.
bool out_of_descriptors(int err);

// True when err, from an open or a read, says that the system had no
// descriptor or no memory for it: the listing cannot go on past it, as it
// would list less than it should.
bool ends_listing(int err);

// Where the system's file names are compared without regard to case
// (platform::fold_case): true when a and b are the same character but for
// case, as the file system compares them.
bool same_but_case(char32_t a, char32_t b);

// Asked of the folder that e was read from while it is being read, and
// never through a link put in its place meanwhile: true when e, following
// a link in its place, is a regular file, which id then tells.
bool ask_regular(const entry& e, file_id& id);

// The same: true when e is a folder that a walk of a tree enters, as
// entry_kind folder says; a link is none.
bool ask_folder(const entry& e);

// A source file opened for reading, and what its descriptor tells of it;
// where it could not be opened, fd -1 and the system's code for that.
struct source {
    int fd = -1;
    unsigned long long size = 0;
    file_id id;
    int err = 0;
};

// Where a file is to be opened that its folder's reading found: which
// folder held it (none where it is not known, and then nothing is checked),
// and the inode it had there, on that folder's device; a file on another
// device, or whose inode the reading did not tell, is looked for in the
// folder when it is opened.
struct found_in {
    const file_id* folder = nullptr;
    unsigned long long ino = 0;

    // True where the file of id is the one found, as far as the reading told.
    bool is(const file_id& id) const { return id == file_id{folder->dev, ino}; }
};

// Opens a regular file for reading as a plain open would, waiting for a
// lease on it to be given up, but never reading a FIFO or a device (a name
// that has turned into one is refused, with err 0). Where it is known which
// folder the file was found in (POSIX), the file opened must be one that
// lies in that folder under its name: one reached through a link put in the
// place of a folder on its path is refused, with err 0. Returns the file,
// with fd -1 and the system's code in err when it cannot be opened.
source open_regular(const char* path, const found_in& found = {});

// How many more descriptors this process may open now.
long free_descriptors();

// Reads up to n bytes. Returns the count, 0 at the end of the file, -1 on error.
long read_block(int fd, char* buf, std::size_t n);

// Closes a descriptor; what the close says is of no use to a reader.
void close_file(int fd);

// Closes the listing's descriptor. Returns 0, or the system's code for a
// close that failed: the listing may then not have been stored.
int close_output(int fd);

// The close that close_output calls, for tests to replace: returns 0 or the
// system's code for the failure.
extern int (*close_call)(int);

// The last-modification time of the file at path in local time, in whole
// seconds, asked of the file that found tells where it tells one, as
// open_regular opens it. Returns false when it cannot be read. A time that
// local time cannot represent comes back with year -1 when it lies in the
// distant past and year 1LL << 40 when it lies in the distant future.
bool file_time(const char* path, civil_time& t, const found_in& found = {});

// True when the file at path can be opened for reading: on POSIX as the
// process's own user, asked without opening it, of the file that found
// tells where it tells one.
bool can_read(const char* path, const found_in& found = {});

// Writes all n bytes, each '\n' as the system ends a line of text, waiting
// where a descriptor left non-blocking is full. Returns 0, or the system's
// code for the failure. Where the reader of a pipe has gone, the run ends.
int write_all(int fd, const char* buf, std::size_t n);

// The system's text for a code that a write or close gave, on one line.
const char* error_text(int err);

// Where fd is open on a regular file, which file; false for anything else.
bool identify(int fd, file_id& id);

// Where path names a regular file, which file; false when it cannot tell.
bool identify(const char* path, file_id& id);

// True when fd is an open descriptor on a pipe.
bool is_pipe(int fd);

// Where fd is a pipe, lets it hold more, up to the most a process may ask
// for: its reader is then woken less often.
void widen_pipe(int fd);

// An unnamed temporary file, in $TMPDIR or else /tmp, that nothing outlives:
// it is gone when closed, also when the run is killed. Returns the
// descriptor, or -1.
int open_scratch();

// Writes n bytes at offset off of fd. Returns how many it wrote; fewer than
// n when a write failed.
std::size_t write_at(int fd, long long off, const char* buf, std::size_t n);

// Reads up to n bytes at offset off of fd. Returns the count, 0 at the end
// of the file, -1 with the system's code in err on error.
long read_at(int fd, long long off, char* buf, std::size_t n, int& err);

// Appends n bytes of file from, from offset off on, to descriptor to: in the
// kernel while kernel is set and to is a regular file or a device, else
// through a buffer. Clears kernel where the kernel cannot copy into to.
// Returns 0, or the system's code of the failure, with reading set where it
// was the read of from that failed.
int copy_range(int to, int from, long long off, std::size_t n, bool& kernel, bool& reading);

// Memory aligned as no allocator of the language promises everywhere: n
// bytes aligned to align, or nullptr; given back with give_aligned.
void* take_aligned(std::size_t align, std::size_t n);
void give_aligned(void* p);

// True when fd is an open descriptor.
bool is_open(int fd);

// True when fd is an open descriptor on a terminal.
bool is_terminal(int fd);

// Gives the calling thread a table of descriptors of its own, which holds
// of the process's only the n descriptors of keep: its opens and closes then
// take no lock that the other threads share, and no copy of its keeps open
// what another thread closes (the end of a pipe). Returns false where the
// system cannot, and the thread then shares the process's table.
bool own_descriptors(const int* keep, std::size_t n);

// Tells the processor that the calling thread spins, waiting for a store of
// another thread's: each processor's hint, which the spins bound by time
// whatever it costs. arm64's yield does nothing on most cores, where isb
// waits a few tens of cycles; riscv64's pause is a fence hint that cores
// without it run as a no-op; s390x has none.
inline void pause() {
#if __has_builtin(__builtin_ia32_pause)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("isb" ::: "memory");
#elif defined(__ARM_ARCH)
    __asm__ __volatile__("yield" ::: "memory");
#elif defined(__riscv)
    __asm__ __volatile__(".insn i 0x0f, 0, x0, x0, 0x010" ::: "memory");
#endif
}

// The CPUs this process may run on: its affinity mask, lowered to a cgroup
// CPU quota where one is set. At least 1.
int cpus();

// A thread that start_thread started, until join_thread ends it: the
// system's own handle.
#ifdef _WIN32
using thread = void*;
#else
using thread = pthread_t;
#endif

// Starts fn(arg) on a thread of its own, with a small stack. Returns false
// when no thread can be started.
bool start_thread(thread& t, void* (*fn)(void*), void* arg);

// Waits for a thread that start_thread started to end.
void join_thread(thread t);

}  // namespace os
