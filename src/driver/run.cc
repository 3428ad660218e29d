#include "driver/run.h"

#include <cstdio>
#include <cstring>

#include "driver/options.h"
#include "files/dofiles.h"
#include "os/os.h"
#include "os/output.h"

namespace {

void say(int fd, const char* text) { os::write_all(fd, text, std::strlen(text)); }

}  // namespace

int runcheads(int argc, const char* const* argv, int outfd, int errfd) {
    os::widen_pipe(outfd);
    os::stream out(outfd);
    long long nsubs = dofiles(options(argc, argv), out, patternarg(argc, argv));

    char text[128];
    std::snprintf(text, sizeof text, "nsubs=%lld\n", nsubs);
    say(errfd, text);
    if (out.error() == 0) return 0;
    std::snprintf(text, sizeof text, "cheads: write error: %s\n", std::strerror(out.error()));
    say(errfd, text);
    return 1;
}
