#include "driver/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/options.h"
#include "files/dofiles.h"
#include "os/os.h"
#include "output/output.h"
#include "scan/kernels.h"

namespace {

void say(int fd, const char* text) { os::write_all(fd, text, std::strlen(text)); }

}  // namespace

int runcheads(int argc, const char* const* argv, int outfd, int errfd) {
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
    out::stream out(outfd);
    leftout self;
    long long nsubs = dofiles(options(argc, argv), out, patternarg(argc, argv), self);
    // A file system may report at the close that it could not store what
    // was written.
    out.close();

    char text[128];
    std::snprintf(text, sizeof text, "nsubs=%lld\n", nsubs);
    say(errfd, text);
    for (std::size_t at = 0; at < self.len; at += std::strlen(self.names + at) + 1) {
        say(errfd, "cheads: ");
        say(errfd, self.names + at);
        say(errfd, ": input file is also the output\n");
    }
    int status = 0;
    for (const auto& [folder, err] : self.unread) {
        say(errfd, "cheads: ");
        say(errfd, folder.c_str());
        say(errfd, ": ");
        say(errfd, os::error_text(err));
        say(errfd, "\n");
        status = 1;
    }
    if (!self.ended_at.empty()) {
        say(errfd, "cheads: ");
        say(errfd, self.ended_at.c_str());
        say(errfd, ": ");
        say(errfd, os::error_text(self.ended_err));
        say(errfd, "\n");
        status = 1;
    }
    if (out.error() == 0) return status;
    say(errfd, out.failed_reading() ? "cheads: spill file read error: " : "cheads: write error: ");
    say(errfd, os::error_text(out.error()));
    say(errfd, "\n");
    return 1;
}
