#include <csignal>

#include "driver/run.h"

int main(int argc, char** argv) {
    // Past a file-size limit a write then fails with EFBIG: a spill file
    // that cannot grow leaves its page waiting for its turn, and a listing
    // that cannot is a write error, where the signal would end the run.
    std::signal(SIGXFSZ, SIG_IGN);
    return runcheads(argc, argv, 1, 2);
}
