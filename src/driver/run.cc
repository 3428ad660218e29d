/*
 * Answers a lone --help or --version, turns down a kernel that cannot be used, and otherwise lists
 * the pattern's files through one output stream. Listing and answers go to outfd, the count and
 * all complaints to errfd, so a piped listing stays free of them. What the walk could not do comes
 * back in one leftout record, which is reported once the stream is closed and then settles the
 * exit status together with the stream's own error.
 */
#include "driver/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/dofiles.h"
#include "driver/options.h"
#include "os/os.h"
#include "output/output.h"
#include "scan/kernels.h"

namespace {

// The result of the write is dropped: a message that cannot be written does not change the exit
// status.
void say(int fd, const char* text) { os::write_all(fd, text, std::strlen(text)); }

// "cheads: WHAT: REASON", or without WHAT where it is empty.
void sayfailed(int fd, const char* what, int err) {
    say(fd, "cheads: ");
    if (*what != '\0') {
        say(fd, what);
        say(fd, ": ");
    }
    say(fd, os::error_text(err));
    say(fd, "\n");
}

const char* const usage =
    "usage: cheads [option ...] pattern\n"
    "Lists the function heads of the old-style C source files that pattern names.\n"
    "  -f         full listing: each head's declarations up to its brace, /**/ between files\n"
    "  -dYYMMDD   only files changed after the start of that day, as -d050315\n"
    "  --prototypes  an ANSI prototype for each head instead of the listing\n"
    "The last argument is the pattern; quote it: cheads '*.c' lists this folder,\n"
    "cheads 'src/**/*.c' every folder of src. The count of heads goes to standard\n"
    "error. The manual: man cheads, or README.md.\n";

// What a command line of one word, --help or --version, asks for; nullptr
// for every other, which is read as a listing's.
const char* asked(int argc, const char* const* argv) {
    // Only a lone word is a question. In "cheads -f --help" argc is 3, so --help is taken as the
    // pattern.
    if (argc != 2) return nullptr;
    if (std::strcmp(argv[1], "--help") == 0) return usage;
    if (std::strcmp(argv[1], "--version") == 0) return "cheads " CHEADS_VERSION "\n";
    return nullptr;
}

}  // namespace

int runcheads(int argc, const char* const* argv, int outfd, int errfd) {
    if (const char* text = asked(argc, argv)) {
        const int err = os::write_all(outfd, text, std::strlen(text));
        if (err != 0) sayfailed(errfd, "write error", err);
        return err != 0;
    }
    if (const char* name = refused_kernel()) {
        say(errfd, "cheads: ");
        say(errfd, kernel_variable);
        say(errfd, "=");
        say(errfd, name);
        say(errfd, known_kernel(name) ? ": this processor cannot run that kernel; it runs"
                                      : ": there is no kernel of that name; this processor runs");
        for (const kernel& k : kernels()) {
            say(errfd, " ");
            say(errfd, k.name);
        }
        say(errfd, "\n");
        return 1;
    }
    os::widen_pipe(outfd);
    output::stream out(outfd);
    leftout self;
    long long nsubs = dofiles(options(argc, argv), out, patternarg(argc, argv), self);
    // A file system may report at the close that it could not store what
    // was written.
    out.close();

    char text[128];
    std::snprintf(text, sizeof text, "nsubs=%lld\n", nsubs);
    say(errfd, text);
    // The names lie end to end, each with its NUL, so a step is the length plus one: "a.c" moves
    // at by 4. Such a name is only reported and leaves the status at 0.
    for (std::size_t at = 0; at < self.len; at += std::strlen(self.names + at) + 1) {
        say(errfd, "cheads: ");
        say(errfd, self.names + at);
        say(errfd, ": input file is also the output\n");
    }
    int status = 0;
    for (const auto& [folder, err] : self.unread) {
        sayfailed(errfd, folder.c_str(), err);
        status = 1;
    }
    if (self.ended_err != 0) {
        sayfailed(errfd, self.ended_at.c_str(), self.ended_err);
        status = 1;
    }
    // The stream's error is asked for after the close, so that a failure found there counts too.
    // It gives 1 whatever the status was, and its message comes last.
    if (out.error() == 0) return status;
    sayfailed(errfd, out.failed_reading() ? "spill file read error" : "write error", out.error());
    return 1;
}
