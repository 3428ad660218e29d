// Arbitrary bytes as a source file whose heads are made prototypes. Beyond
// not crashing, every line written must be a prototype, a comment or a
// conditional line, one a head or a conditional, with the conditionals
// nested as the file's own lines go.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "output/output.h"
#include "proto/proto.h"
#include "scan/reader.h"
#include "scan/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static output::stream nowhere(-1);
    char sink[256];
    output::buffer dropped(nowhere, sink, [](std::string_view) {});
    std::vector<std::uint64_t> marks;
    scanner s{.full = 1, .out = dropped, .marks = &marks};
    auto src = std::make_unique<textreader>();
    scanheld(s, *src, text);
    check(marks.size() == static_cast<std::size_t>(s.nsubs), "a place for every head");
    // Where no include can be found.
    static proto::headers hs;
    std::string made;
    proto::prototypes(made, "/nonexistent/f.c", "/nonexistent/", text.substr(0, src->next), marks,
                      hs);
    check(marks.empty() == made.empty(), "a file's name where it has heads");
    std::size_t heads = 0;
    long depth = 0;
    bool first = true, joined = false;
    for (std::size_t at = 0; at < made.size();) {
        const std::size_t nl = made.find('\n', at);
        check(nl != std::string::npos, "every line ended");
        const std::string_view line(made.data() + at, nl - at);
        at = nl + 1;
        // A conditional's line that a backslash joins to the one before.
        const bool continued = joined;
        joined = line.ends_with("\\");
        if (continued) continue;
        if (first) {
            check(line.starts_with("/* ") && line.ends_with(" */"), "the name first");
            first = false;
            continue;
        }
        if (line.starts_with("#")) {
            if (line.find("endif") != std::string_view::npos &&
                line.find_first_not_of(" \t#") == line.find("endif"))
                --depth;
            else if (line.find_first_not_of(" \t#") == line.find("if"))
                ++depth;
            check(depth >= 0, "no #endif without its #if");
            continue;
        }
        ++heads;
        const bool comment = line.starts_with("/* ") && line.ends_with(" */") &&
                             line.substr(3, line.size() - 6).find("*/") == std::string_view::npos;
        const bool empty_list =
            line.ends_with("();") && (line.size() < 4 || line[line.size() - 4] != ')');
        const bool proto = line.ends_with(");") && !empty_list;
        check(comment || (proto && line.find('\n') == std::string_view::npos),
              "a prototype or a comment that cannot end early");
    }
    check(depth == 0, "every block ended");
    check(heads == marks.size(), "a line for every head");
    return 0;
}
