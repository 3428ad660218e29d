// What each system's body of os.h gives the code that the ports share.
#pragma once

namespace os::port {

// One try at opening a regular disk file for reading. Returns the
// descriptor, or -1 with the system's code of the failure in err.
int openregular(const char* path, int& err);

// True when err, from openregular, says that no descriptor was free.
bool out_of_descriptors(int err);

}  // namespace os::port
