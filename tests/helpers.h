// Shared by the tests: a temporary directory, capturing what a module writes,
// and running the built binary.
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "output/output.h"
#include "scanbytes.h"

// Built with a sanitizer, whose own memory hides the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The tool is built for another processor and runs under an emulator, whose
// own memory hides the program's.
constexpr bool emulated = sizeof(CHEADS_EMULATOR) > 1;

// The indent of a banner line.
inline const std::string pad(39, ' ');

// A fresh directory, removed with everything in it at the end of the test.
class tempdir {
   public:
    tempdir();
    ~tempdir();
    tempdir(const tempdir&) = delete;
    tempdir& operator=(const tempdir&) = delete;

    const std::string& path() const { return path_; }
    // Writes a file below the directory and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;

   private:
    std::string path_;
};

// Makes a pipe whose ends are closed in every program the test starts. It
// holds test_pipe_size bytes, or less where the system cannot be asked: a
// test that needs a writer to wait writes more than that.
constexpr std::size_t test_pipe_size = 1 << 16;
void makepipe(int fds[2]);

// What the pipe of fd holds at most: as the system tells it, or else
// test_pipe_size, the most a pipe holds there.
std::size_t pipe_holds(int fd);

// Writes a file of n copies of unit, in large writes.
void repeat(const std::string& path, const std::string& unit, std::size_t n);

// Sets a file's modification time.
void setmtime(const std::string& path, std::time_t when);

// Seconds since the epoch of a UTC date and time.
std::time_t utc(int year, int mon, int day, int hour = 0, int min = 0, int sec = 0);

// What fn wrote to the stream it was given.
std::string captured(const std::function<void(output::stream&)>& fn);

// The same, written to a pipe that another thread drains.
std::string piped(const std::function<void(output::stream&)>& fn);

// What fn wrote through a buffer of the usual size.
std::string buffered(const std::function<void(output::buffer&)>& fn);

struct outcome {
    std::string out, err;
    int status;  // the exit status, or 128 + the signal that ended the run
};

// Where the tool's standard output goes: a capture by default, a file opened
// for writing, a descriptor of the test's, or nowhere (closed).
struct stdout_to {
    std::string path;
    int fd = -1;
    bool closed = false;
    std::vector<std::string> under =
        {};  // a command that runs the tool: its path and first arguments
    std::string program = CHEADS_BINARY;  // the tool, or a copy of it
};

// Starts the built cheads, or the copy program, in dir with args (argv[0] is
// "cheads") and TZ=UTC0; standard error goes to errfd.
int starttool(const std::string& dir, const std::vector<std::string>& args, int outfd, int errfd,
              bool close_stdout = false, const std::vector<std::string>& under = {},
              const std::string& program = CHEADS_BINARY);

// Waits for the run started as pid.
outcome waittool(int pid);

// The lowest descriptor number free now: with the limit lowered to it, no
// open can find one.
int lowest_free();

// The system's number for the calling thread; -1 where it has none.
long thread_number();

// What a thread just started has not yet set to its thread_number.
constexpr long unnumbered = -2;

// A descriptor to watch the state of a thread of this process through, once
// it has set number from unnumbered to its thread_number: opened now, so
// that watching takes no descriptor; -1 where the system cannot say.
// Closed by the caller.
int watch_thread(const std::atomic<long>& number);

// Waits until the thread watched sleeps, as it does in a wait for another
// thread. False where the system cannot say.
bool await_sleeping(int watch);

#ifndef _WIN32
// Sets an environment variable for the life of the object, then puts back
// what it was, or its absence; TZ is taken up by the C library at once.
class env_is {
   public:
    env_is(const char* name, const std::string& value);
    ~env_is();
    env_is(const env_is&) = delete;
    env_is& operator=(const env_is&) = delete;

   private:
    const char* name_;
    bool had_;
    std::string was_;
};

// Sets this process's soft limit of resource to n for the life of the
// object, then puts back the one it had.
class limit_is {
   public:
    limit_is(int resource, unsigned long long n);
    ~limit_is();
    limit_is(const limit_is&) = delete;
    limit_is& operator=(const limit_is&) = delete;

   private:
    int resource_;
    unsigned long long was_;
};
#endif

#ifndef _WIN32
// Running the tool as a user who is not root, where the test runs as root
// (which reads every file): the command to run it under, and a copy of the
// tool in bin that the user can reach. Can is false where the test runs as
// root and there is no setpriv.
struct other_user {
    explicit other_user(const std::string& bin);
    bool can = true;
    std::vector<std::string> under;
    std::string program;
};
#endif

// Sets this process's descriptor limit to n and returns the one it had.
long limit_descriptors(long n);

// A command that runs the tool with at most n descriptors open
// (ulimit -n), with at most n KiB of data (ulimit -d), or with files of at
// most n blocks of 512 bytes (ulimit -f).
std::vector<std::string> descriptor_limit(long n);
std::vector<std::string> data_limit_kb(long n);
std::vector<std::string> file_size_limit_blocks(long n);

// Runs cheads to its end and returns what it wrote.
outcome runtool(const std::string& dir, const std::vector<std::string>& args,
                const stdout_to& to = {});

// The peak resident size in KiB of a run with its output to /dev/null,
// under the command under where one is given, measured by GNU time as
// /usr/bin/time so that none of the test's own memory counts; -1 where there
// is no such program.
long peak_kb(const std::string& dir, const std::vector<std::string>& args,
             const std::vector<std::string>& under = {});

#ifndef _WIN32
// A command that runs the tool under strace with options, its trace
// written to out; none where there is no strace, or under an emulator.
std::vector<std::string> straced(const std::string& out, const std::vector<std::string>& options);
#endif

// Source text of about size bytes made of pieces that matter to the scanner
// (heads, calls, braces, long lines, CR, NUL), the same for the same seed.
std::string mixture(unsigned seed, std::size_t size);

// Shows bytes with control characters escaped, for failure messages.
std::string shown(const std::string& bytes);
