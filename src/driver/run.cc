#include "driver/run.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "driver/options.h"
#include "files/dofiles.h"
#include "os/os.h"
#include "os/output.h"

namespace {

void say(int fd, const char* text) { os::write_all(fd, text, std::strlen(text)); }

}  // namespace

int runcheads(int argc, const char* const* argv, int outfd, int errfd) {
    auto out = std::make_unique<os::output>(outfd);
    settings s = options(argc, argv);
    run r{.full = s.full, .cutoff = s.cutoff, .nsubs = 0, .out = *out};
    dofiles(r, patternarg(argc, argv));
    bool complete = out->flush();

    char text[128];
    std::snprintf(text, sizeof text, "nsubs=%lld\n", r.nsubs);
    say(errfd, text);
    if (complete) return 0;
    std::snprintf(text, sizeof text, "cheads: write error: %s\n", std::strerror(out->error()));
    say(errfd, text);
    return 1;
}
