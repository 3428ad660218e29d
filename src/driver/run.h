// One run of cheads from the command line to the exit status.
#pragma once

// Lists the files that the command line names on outfd and writes the count
// line to errfd. Returns the exit status: 0, or 1 when the listing could not
// be written completely or ended early for want of a descriptor, or when
// CHEADS_KERNEL names a kernel that this processor cannot run (nothing is
// listed then).
int runcheads(int argc, const char* const* argv, int outfd, int errfd);
