// What each system's body of os.h gives the code that the ports share.
#pragma once

#include "os/os.h"

namespace os::port {

// One try at opening a regular disk file for reading. Returns the file, or
// fd -1 with the system's code of the failure in err.
source openregular(const char* path, int& err);

}  // namespace os::port
