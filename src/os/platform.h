// The rules in which the systems differ, each decided here once. Which
// entries of a folder are ordinary files is the directory search's own:
// on POSIX every regular file, on Windows those not marked hidden or system.
#pragma once

#include <string_view>

namespace platform {

#ifdef _WIN32
// The separator written at the end of a listed name's prefix; the rest of
// the prefix stays as typed.
inline constexpr char separator = '\\';
inline constexpr bool rewrite_every_separator = false;
// A prefix may end at a drive colon, as in "b:*.c".
inline constexpr bool drives = true;
// Letters match without regard to case, as the file systems compare them.
inline constexpr bool fold_case = true;
// A name that begins with '.' is an ordinary one.
inline constexpr bool dot_hides = false;
// What each '\n' of the listing and of the count line goes out as.
inline constexpr std::string_view line_end = "\r\n";
#else
// Every '\' of the prefix is written as '/'.
inline constexpr char separator = '/';
inline constexpr bool rewrite_every_separator = true;
inline constexpr bool drives = false;
inline constexpr bool fold_case = false;
// A name that begins with '.' is hidden unless the pattern's name part
// begins with '.' too.
inline constexpr bool dot_hides = true;
inline constexpr std::string_view line_end = "\n";
#endif

}  // namespace platform
