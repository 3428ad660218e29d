// The helpers that stand on POSIX: directories, stamps, captures and runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#if __has_include(<sys/syscall.h>)
#include <sys/syscall.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "helpers.h"

// Gives the tests scratch directories, output captures and child runs of the tool. A run passes
// from runtool through starttool, which builds the argument list, to spawn, which starts the
// process; waittool then reaps it and turns its status into an outcome, whose text runtool fills
// in. Commands that limit or trace the tool are plain argument lists placed before its path, so
// they combine with that same route. Several classes change state of the whole process, such as
// limits and the environment, and put it back when destroyed.
extern char** environ;

std::string tempdir::write(const std::string& name, const std::string& bytes) const {
    std::string path = path_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot create " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

tempdir::tempdir() {
    char tmpl[] = "/tmp/cheads-test-XXXXXX";
    // mkdtemp replaces the X's in place, which is why the template is a writable array and is
    // copied to path_ only afterwards. The directory starts with mode 0700.
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

tempdir::~tempdir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void setmtime(const std::string& path, std::time_t when) {
    // Access and modification time get the same whole second.
    struct timespec times[2] = {{when, 0}, {when, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("utimensat " + path);
}

std::string captured(const std::function<void(output::stream&)>& fn) {
    int fd = memfile();
    {
        // The inner scope ends the stream before contents reads the descriptor, so anything its
        // destructor still writes is in the text.
        output::stream out(fd);
        fn(out);
    }
    std::string text = contents(fd);
    close(fd);
    return text;
}

void makepipe(int fds[2]) {
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#if CHEADS_HAVE_F_SETPIPE_SZ
    // A system of large pages makes its pipes larger.
    fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(test_pipe_size));
#endif
}

std::size_t pipe_holds([[maybe_unused]] int fd) {
#if CHEADS_HAVE_F_SETPIPE_SZ
    int size = fcntl(fd, F_GETPIPE_SZ);
    if (size > 0) return static_cast<std::size_t>(size);
#endif
    return test_pipe_size;
}

std::string piped(const std::function<void(output::stream&)>& fn) {
    int fds[2];
    makepipe(fds);
    std::string text;
    // Draining while fn runs lets it write more than the pipe holds; without a reader it would
    // block once the pipe was full.
    std::thread reader([&] {
        char buf[1 << 16];
        for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(got));
    });
    {
        output::stream out(fds[1]);
        fn(out);
    }
    // The reader's loop ends at end of file, which comes only once the write end is closed.
    // Joining before this close would wait forever.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    return text;
}

namespace {

// argstore is taken by value because argv points into its strings, which must stay writable and
// alive until posix_spawn returns. The child gets just the two variables of envstore, nothing of
// the test's own environment.
pid_t spawn(const char* program, std::vector<std::string> argstore, const std::string& dir,
            int outfd, int errfd, bool close_stdout) {
    std::vector<char*> argv;
    for (std::string& a : argstore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envstore = {"TZ=UTC0", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& e : envstore) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The tool starts with the signals at their defaults, whatever a test
    // of this process set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this a test that ignores SIGPIPE
    // would change how the tool ends on a broken pipe.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (close_stdout) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        // The copy made by dup2 does not carry the close-on-exec flag, so outfd itself may have it
        // set and the tool still gets its output.
        posix_spawn_file_actions_adddup2(&actions, outfd, 1);
    }
    posix_spawn_file_actions_adddup2(&actions, errfd, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid;
    int rc = posix_spawn(&pid, program, &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("posix_spawn");
    return pid;
}

}  // namespace

int starttool(const std::string& dir, const std::vector<std::string>& args, int outfd, int errfd,
              bool close_stdout, const std::vector<std::string>& under,
              const std::string& program) {
    std::vector<std::string> argv = under;
    if (emulated) argv.insert(argv.end(), {CHEADS_EMULATOR, "-0", "cheads"});
    // A plain run has argv {"cheads", args...}. With a command before it, the tool's path has to
    // appear in the list instead, since that command is what opens it.
    argv.push_back(under.empty() && !emulated ? "cheads" : program);
    argv.insert(argv.end(), args.begin(), args.end());
    // More entries than args plus one means a command comes first, and argv[0] is then the file to
    // start. With two args and nothing before them argv has 3 entries, so program is started under
    // the name "cheads".
    return spawn(argv.size() > args.size() + 1 ? argv[0].c_str() : program.c_str(), argv, dir,
                 outfd, errfd, close_stdout);
}

outcome waittool(int pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit with 3 gives 3; an end by signal 9 gives 128 + 9 = 137. The texts stay empty for
    // runtool to fill.
    return outcome{"", "", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

int lowest_free() {
    // dup returns the lowest free number, and closing it at once frees that number again. The
    // answer holds only until something else opens a descriptor.
    int fd = dup(0);
    close(fd);
    return fd;
}

long thread_number() {
#ifdef SYS_gettid
    return syscall(SYS_gettid);
#else
    return -1;
#endif
}

int watch_thread(const std::atomic<long>& number) {
    while (number.load() == unnumbered) std::this_thread::yield();
    const long tid = number.load();
    if (tid < 0) return -1;
    const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
    return open(stat.c_str(), O_RDONLY | O_CLOEXEC);
}

bool await_sleeping(int watch) {
    for (;;) {
        char text[512];
        // Reading from offset 0 each time gets the current state through the one descriptor, so
        // polling works even when no more can be opened.
        const ssize_t got = watch < 0 ? -1 : pread(watch, text, sizeof text - 1, 0);
        if (got <= 0) return false;
        // The state follows the name, which is in parentheses.
        const std::string_view stat(text, static_cast<std::size_t>(got));
        // The name may itself contain parentheses, so the last one is sought. In "12 (a) b) S 1"
        // it is at index 8, and the state is at index 10.
        const std::size_t at = stat.rfind(')');
        if (at != std::string_view::npos && at + 2 < stat.size() && stat[at + 2] == 'S')
            return true;
        std::this_thread::yield();
    }
}

env_is::env_is(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. had_
    // keeps a variable that was set but empty apart from one that was absent.
    const char* was = std::getenv(name);
    had_ = was != nullptr;
    if (had_) was_ = was;
    setenv(name, value.c_str(), 1);
    tzset();
}

env_is::~env_is() {
    if (had_) {
        setenv(name_, was_.c_str(), 1);
    } else {
        unsetenv(name_);
    }
    tzset();
}

limit_is::limit_is(int resource, unsigned long long n) : resource_(resource) {
    rlimit lim;
    if (getrlimit(resource, &lim) != 0) throw std::runtime_error("getrlimit");
    was_ = lim.rlim_cur;
    // Only the soft limit changes. The hard one stays as it was, so the destructor can raise the
    // soft limit again without privileges.
    lim.rlim_cur = static_cast<rlim_t>(n);
    if (setrlimit(resource, &lim) != 0) throw std::runtime_error("setrlimit");
}

limit_is::~limit_is() {
    rlimit lim;
    if (getrlimit(resource_, &lim) != 0) return;
    lim.rlim_cur = static_cast<rlim_t>(was_);
    setrlimit(resource_, &lim);
}

other_user::other_user(const std::string& bin) : program(bin + "/cheads") {
    if (geteuid() == 0) {
        can = access("/usr/bin/setpriv", X_OK) == 0;
        // The ids are changed by setpriv in the child, so the test itself remains root.
        under = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    std::filesystem::copy_file(CHEADS_BINARY, program);
    chmod(program.c_str(), 0755);
    // A directory made by tempdir is closed to other users, so the copy inside could not be
    // reached without this.
    chmod(bin.c_str(), 0755);
}

long limit_descriptors(long n) {
    rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) throw std::runtime_error("getrlimit");
    const long was = static_cast<long>(lim.rlim_cur);
    lim.rlim_cur = static_cast<rlim_t>(n);
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) throw std::runtime_error("setrlimit");
    return was;
}

namespace {

// The POSIX shell's ulimit, set for the tool alone.
std::vector<std::string> limited(const char* option, long n) {
    // The arguments that follow the script become $0, the tool's path, and "$@", its arguments.
    // exec keeps the process id, so waittool sees the tool's own status, and && keeps the tool
    // from running if the limit cannot be set.
    return {"/bin/sh", "-c",
            std::string("ulimit ") + option + " " + std::to_string(n) + " && exec \"$0\" \"$@\""};
}

}  // namespace

std::vector<std::string> descriptor_limit(long n) { return limited("-n", n); }
std::vector<std::string> data_limit_kb(long n) { return limited("-d", n); }
std::vector<std::string> file_size_limit_blocks(long n) { return limited("-f", n); }

outcome runtool(const std::string& dir, const std::vector<std::string>& args, const stdout_to& to) {
    // A descriptor in to.fd takes precedence over a path, and a capture is made only when neither
    // is given.
    int outfd = to.fd >= 0 ? to.fd
                : to.path.empty()
                    ? memfile()
                    : open(to.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outfd < 0) throw std::runtime_error("cannot open " + to.path);
    int errfd = memfile();
    // This returns only after the tool has ended, so a pipe passed as to.fd needs another thread
    // to drain it if the output may exceed what it holds.
    outcome o = waittool(starttool(dir, args, outfd, errfd, to.closed, to.under, to.program));
    if (to.fd < 0 && to.path.empty()) o.out = contents(outfd);
    o.err = contents(errfd);
    // A descriptor the test passed in remains the test's to close.
    if (to.fd < 0) close(outfd);
    close(errfd);
    return o;
}

// LeakSanitizer cannot work in a traced process, and is left out.
std::vector<std::string> straced(const std::string& out, const std::vector<std::string>& options) {
    if (emulated || access("/usr/bin/strace", X_OK) != 0) return {};
    std::vector<std::string> command = {
        "/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f", "-qq", "-o", out};
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

long peak_kb(const std::string& dir, const std::vector<std::string>& args,
             const std::vector<std::string>& under) {
    tempdir report;
    std::string path = report.path() + "/peak";
    // The figure goes to a file of its own because the tool's standard error is sent to /dev/null
    // along with its output.
    std::vector<std::string> argv = {"time", "-f", "%M", "-o", path};
    argv.insert(argv.end(), under.begin(), under.end());
    argv.push_back(CHEADS_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    waittool(spawn("/usr/bin/time", argv, dir, null, null, false));
    close(null);
    std::ifstream in(path);
    long kb = -1;
    in >> kb;
    return kb;
}
