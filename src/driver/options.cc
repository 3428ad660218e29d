/*
 * Turns the argument vector into the walk's switches and its pattern. All date options share one
 * set of numbers and each packs it anew, so the last one decides the cutoff. No argument is
 * rejected: an unknown option is passed over.
 */
#include "driver/options.h"

#include <cstring>

namespace {

constexpr int number_width = 2;
constexpr int century_years = 100;
constexpr int first_two_digit_year = 80;
// The century of the two-digit years from 80 up.
constexpr int century = 1900;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One number as "%2d" reads it; false when none begins here.
bool readnum(const char*& s, std::int16_t& value) {
    while (is_space(*s)) ++s;
    int width = 0;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s++ == '-';
        ++width;
    }
    if (!is_digit(*s)) return false;
    int v = 0;
    // A sign has used up one of the two places: "-12" gives -1 and leaves the 2 for the next
    // number.
    for (; width < number_width && is_digit(*s); ++width) v = v * 10 + (*s++ - '0');
    value = static_cast<std::int16_t>(negative ? -v : v);
    return true;
}

}  // namespace

void readdate(const char* text, datenums& d) {
    const char* s = text;
    if (readnum(s, d.year) && readnum(s, d.month)) readnum(s, d.day);
}

PackedStamp packdate(const datenums& d) {
    int year = d.year;
    // 5 becomes 105 and so 2005, while 80 stays and gives 1980.
    if (year >= 0 && year < first_two_digit_year) year += century_years;
    return packday(century + year, d.month, d.day);
}

switches options(int argc, const char* const* argv) {
    switches s;
    datenums d;
    for (int i = 1; i < argc - 1; ++i) {
        const char* p = argv[i];
        if (std::strcmp(p, "--prototypes") == 0) s.prototypes = 1;
        // The dash is optional and one letter decides: f, -f and -full are the same. --prototypes
        // still has a dash here, so it matches neither letter.
        if (*p == '-') ++p;
        if (*p == 'f' || *p == 'F') {
            s.full = 1;
        } else if (*p == 'd' || *p == 'D') {
            readdate(p + 1, d);
            s.cutoff = packdate(d);
        }
    }
    return s;
}

const char* patternarg(int argc, const char* const* argv) { return argc > 0 ? argv[argc - 1] : ""; }
