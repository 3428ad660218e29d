// A whole tree in one listing: the folder a pattern names and every folder
// below it, each listed as a pattern of its own would list it, one after
// another in a fixed order, the folders read ahead of the files.
#pragma once

#include <string>

#include "files/listing.h"
#include "output/output.h"

// Lists the folder that the pattern top names (its directory part and name
// part as a plain pattern has them), then each folder below it in byte order
// of their names, each followed by the folders below it. Folders whose names
// begin with '.' are not entered, nor links to folders, nor a folder on the
// path to itself; one that cannot be read whole goes to self.unread. Returns
// the heads found.
long long listtree(const switches& sw, output::stream& out, const std::string& top, leftout& self);
