#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "os/os.h"
#include "os/platform.h"

namespace os {

namespace {

// A worker holds a line and a few frames; its buffers are on the heap.
constexpr std::size_t thread_stack = 512 << 10;
// Bytes translated or moved at a time.
constexpr std::size_t chunk = 1 << 16;
// The lengths of the paths and texts built here, in UTF-16 units; a path
// of the \\?\ form may be this long.
constexpr DWORD longest_path = 32768;

HANDLE handle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

std::wstring widen(const char* utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (n <= 0) return L"";
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
    w.resize(static_cast<std::size_t>(n - 1));
    return w;
}

std::string narrow(const wchar_t* wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return "";
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(n - 1));
    return s;
}

// The full \\?\ form of the folder dir ("" for the current one), which
// lifts the length limit and names no device.
std::wstring fullfolder(const std::wstring& dir) {
    std::wstring rel = dir.empty() ? L"." : dir;
    std::wstring full(longest_path, L'\0');
    DWORD n = GetFullPathNameW(rel.c_str(), longest_path, full.data(), nullptr);
    if (n == 0 || n >= longest_path) return L"";
    full.resize(n);
    if (full.rfind(L"\\\\?\\", 0) == 0) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The \\?\ form of path. Only its folder goes through the system's path
// rules: a name such as con.c or nul.c stays the file of that name.
std::wstring fullpath(const char* path) {
    std::wstring w = widen(path);
    std::size_t sep = w.find_last_of(L"/\\");
    std::size_t cut = sep != std::wstring::npos ? sep + 1 : w.size() >= 2 && w[1] == L':' ? 2 : 0;
    std::wstring folder = fullfolder(w.substr(0, cut));
    if (folder.empty()) return L"";
    if (folder.back() != L'\\') folder += L'\\';
    return folder + w.substr(cut);
}

// Opens path on a disk file or folder for access; INVALID_HANDLE_VALUE
// when it cannot, or when it is no disk file.
HANDLE opendisk(const char* path, DWORD access, DWORD flags) {
    std::wstring full = fullpath(path);
    if (full.empty()) return INVALID_HANDLE_VALUE;
    HANDLE h =
        CreateFileW(full.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

bool isfolder(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(h, &info) == 0 ||
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A file time in local time, under the zone's rules for that instant: those
// of the stamp's year, as dir shows it, not today's. The rules of a year are
// read from the registry, so each thread keeps those of the last year it
// asked for: a folder's stamps mostly share a few years.
bool localtime_of(const FILETIME& when, civil_time& t) {
    static DYNAMIC_TIME_ZONE_INFORMATION zone;
    static const bool known = GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID;
    thread_local WORD year = 0;
    thread_local bool ruled = false;
    thread_local TIME_ZONE_INFORMATION rules;
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&when, &utc)) return false;
    if (utc.wYear != year) {
        year = utc.wYear;
        ruled = known && GetTimeZoneInformationForYear(year, &zone, &rules);
    }
    if (!SystemTimeToTzSpecificLocalTime(ruled ? &rules : nullptr, &utc, &local)) return false;
    t = civil_time{local.wYear, local.wMonth,  local.wDay,
                   local.wHour, local.wMinute, local.wSecond};
    return true;
}

file_id idof(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// Writes n bytes as they stand; 0 or the system's code.
int writeraw(HANDLE h, const char* buf, std::size_t n) {
    while (n > 0) {
        DWORD put = 0;
        if (!WriteFile(h, buf, static_cast<DWORD>(std::min<std::size_t>(n, chunk)), &put,
                       nullptr)) {
            DWORD err = GetLastError();
            // As the default SIGPIPE ends a run on POSIX: nothing more.
            if (err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE) ExitProcess(1);
            return static_cast<int>(err);
        }
        if (put == 0) return ERROR_WRITE_FAULT;
        buf += put;
        n -= put;
    }
    return 0;
}

}  // namespace

// The search tells each entry's last-write time as well.
namespace {

// A folder that a walk of a tree enters: not hidden or system, as the files
// it lists are not, and no junction or link.
bool entered(DWORD a) {
    return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_REPARSE_POINT)) ==
               0;
}

struct find_closer {
    void operator()(HANDLE find) const { FindClose(find); }
};

}  // namespace

namespace {

// Reads the folder dir with the system's search, which it has opened when
// the first entry comes; a search that fails part way is the folder's
// failure, not its end.
folder_read search(const char* dir, folder_read got, const std::function<void(const entry&)>& fn) {
    std::wstring folder = fullfolder(widen(dir));
    if (folder.empty()) return {ERROR_PATH_NOT_FOUND, false, got.id};
    if (folder.back() != L'\\') folder += L'\\';
    WIN32_FIND_DATAW e;
    // Every name, matched by the caller: the system's own matching also
    // goes by the short 8.3 names.
    HANDLE find = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &e,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err != ERROR_FILE_NOT_FOUND) return {static_cast<int>(err), false, got.id};
        got.opened = true;
        return got;
    }
    const std::unique_ptr<void, find_closer> held(find);
    got.opened = true;
    do {
        const DWORD a = e.dwFileAttributes;
        entry_kind kind = entered(a) ? entry_kind::folder
                          : (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE)) != 0
                              ? entry_kind::other
                          : (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry_kind::unknown
                                                                    : entry_kind::regular;
        entry found{nullptr, kind, false, {}, {}, -1, dir};
        found.timed = localtime_of(e.ftLastWriteTime, found.written);
        const std::string name = narrow(e.cFileName);
        found.name = name.c_str();
        fn(found);
    } while (FindNextFileW(find, &e));
    const DWORD err = GetLastError();
    if (err != ERROR_NO_MORE_FILES) got.err = static_cast<int>(err);
    return got;
}

}  // namespace

folder_read each_entry(const char* dir, const std::function<void(const entry&)>& fn) {
    folder_read got;
    HANDLE h = opendisk(dir, 0, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) got.id = idof(info);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return search(dir, got, fn);
}

// The folder is opened itself, not what a junction or link in its place
// leads to, and held without leave to delete it, so that it cannot be
// renamed or replaced while it is read.
folder_read each_entry_below(const char* path, const file_id&,
                             const std::function<bool(const file_id&)>& enter,
                             const std::function<void(const entry&)>& fn) {
    std::wstring full = fullpath(path);
    if (full.empty()) return {ERROR_PATH_NOT_FOUND, false, {}};
    HANDLE h = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {static_cast<int>(GetLastError()), false, {}};
    const std::unique_ptr<void, decltype(&CloseHandle)> held(h, CloseHandle);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return {static_cast<int>(GetLastError()), false, {}};
    const file_id id = idof(info);
    if (!entered(info.dwFileAttributes) || !enter(id)) return {0, false, id};
    return search(path, {0, false, id}, fn);
}

namespace {

// A code point as UTF-16; none beyond Unicode.
int utf16(char32_t c, wchar_t (&out)[2]) {
    if (c < 0x10000) {
        out[0] = static_cast<wchar_t>(c);
        return 1;
    }
    if (c > 0x10FFFF) return 0;
    c -= 0x10000;
    out[0] = static_cast<wchar_t>(0xD800 + (c >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    return 2;
}

}  // namespace

bool same_but_case(char32_t a, char32_t b) {
    wchar_t wa[2], wb[2];
    const int na = utf16(a, wa), nb = utf16(b, wb);
    return na > 0 && nb > 0 && CompareStringOrdinal(wa, na, wb, nb, TRUE) == CSTR_EQUAL;
}

namespace {

// The path of e: its folder's, and its name.
std::string pathof(const entry& e) {
    std::string path = e.dir;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '\\';
    return path + e.name;
}

}  // namespace

// The folder is held while it is read, so that no link can take its place:
// its entries are asked by their paths.
bool ask_regular(const entry& e, file_id& id) {
    HANDLE h = opendisk(pathof(e).c_str(), 0, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool regular = !isfolder(h);
    CloseHandle(h);
    id = {};
    return regular;
}

bool ask_folder(const entry& e) {
    const std::wstring full = fullpath(pathof(e).c_str());
    const DWORD a = full.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(full.c_str());
    return a != INVALID_FILE_ATTRIBUTES && entered(a);
}

// The search tells no file's id, so found tells nothing.
source open_regular(const char* path, const found_in&) {
    // A folder cannot be opened so; a device is refused by opendisk.
    HANDLE h = opendisk(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    if (h == INVALID_HANDLE_VALUE) return {-1, 0, {}, static_cast<int>(GetLastError())};
    BY_HANDLE_FILE_INFORMATION info{};
    source file;
    if (GetFileInformationByHandle(h, &info)) {
        file.size = static_cast<unsigned long long>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
        file.id = idof(info);
    }
    file.fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (file.fd < 0) {
        CloseHandle(h);
        file.err = ERROR_TOO_MANY_OPEN_FILES;
    }
    return file;
}

bool out_of_descriptors(int err) {
    return err == ERROR_TOO_MANY_OPEN_FILES || err == ERROR_NO_SYSTEM_RESOURCES;
}

bool ends_listing(int err) {
    return out_of_descriptors(err) || err == ERROR_NOT_ENOUGH_MEMORY || err == ERROR_OUTOFMEMORY;
}

// Handles are limited by memory alone; the C runtime's table of descriptors
// holds a few thousand.
long free_descriptors() { return 2048; }

long read_block(int fd, char* buf, std::size_t n) {
    DWORD got = 0;
    if (!ReadFile(handle(fd), buf, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &got,
                  nullptr))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(got);
}

void close_file(int fd) { _close(fd); }

namespace {

// Closed the C runtime's way, which frees its descriptor with the handle; the
// system's code of a failed close is the one it leaves.
int close_handle(int fd) {
    SetLastError(0);
    if (_close(fd) == 0) return 0;
    const DWORD err = GetLastError();
    return err != 0 ? static_cast<int>(err) : ERROR_INVALID_HANDLE;
}

}  // namespace

int (*close_call)(int) = close_handle;

int close_output(int fd) { return close_call(fd); }

const char* error_text(int err) {
    static char text[1024];
    wchar_t wide[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(err), 0, wide, 512, nullptr);
    if (n == 0) {
        std::snprintf(text, sizeof text, "error %d", err);
        return text;
    }
    std::string s = narrow(wide);
    // One line: the system's text ends in a line end of its own.
    std::replace(s.begin(), s.end(), '\r', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    while (!s.empty() && s.back() == ' ') s.pop_back();
    std::snprintf(text, sizeof text, "%s", s.c_str());
    return text;
}

bool file_time(const char* path, civil_time& t, const found_in&) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    std::wstring full = fullpath(path);
    return !full.empty() && GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &data) &&
           localtime_of(data.ftLastWriteTime, t);
}

bool can_read(const char* path, const found_in&) {
    HANDLE h = opendisk(path, GENERIC_READ, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

int write_all(int fd, const char* buf, std::size_t n) {
    HANDLE h = handle(fd);
    if (h == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    // Every line end as the system's text streams write it.
    char out[2 * chunk];
    while (n > 0) {
        std::size_t len = 0, take = std::min(n, chunk);
        for (std::size_t i = 0; i < take; ++i) {
            if (buf[i] == '\n') {
                for (char c : platform::line_end) out[len++] = c;
            } else {
                out[len++] = buf[i];
            }
        }
        if (int err = writeraw(h, out, len)) return err;
        buf += take;
        n -= take;
    }
    return 0;
}

int open_scratch() {
    static std::atomic<unsigned> made{0};
    wchar_t dir[MAX_PATH + 1];
    DWORD len = GetTempPathW(MAX_PATH + 1, dir);
    if (len == 0 || len > MAX_PATH) return -1;
    wchar_t name[MAX_PATH + 64];
    std::swprintf(name, MAX_PATH + 64, L"%lscheads-%lu-%u.tmp", dir, GetCurrentProcessId(),
                  made.fetch_add(1));
    // Deleted by the system when its last handle closes, also when the
    // run is killed.
    HANDLE h =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

std::size_t write_at(int fd, long long off, const char* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        OVERLAPPED at{};
        const unsigned long long pos = static_cast<unsigned long long>(off) + done;
        at.Offset = static_cast<DWORD>(pos);
        at.OffsetHigh = static_cast<DWORD>(pos >> 32);
        DWORD put = 0;
        if (!WriteFile(handle(fd), buf + done, static_cast<DWORD>(std::min(n - done, chunk)), &put,
                       &at) ||
            put == 0)
            break;
        done += put;
    }
    return done;
}

long read_at(int fd, long long off, char* buf, std::size_t n, int& err) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(off));
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(off) >> 32);
    DWORD got = 0;
    if (ReadFile(handle(fd), buf, static_cast<DWORD>(std::min(n, chunk)), &got, &at)) return got;
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return 0;
    err = static_cast<int>(code);
    return -1;
}

// The system has no copy of a range in the kernel.
int copy_range(int to, int from, long long off, std::size_t n, bool& kernel, bool& reading) {
    kernel = false;
    char buf[chunk];
    unsigned long long pos = static_cast<unsigned long long>(off);
    while (n > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(pos);
        at.OffsetHigh = static_cast<DWORD>(pos >> 32);
        DWORD got = 0;
        reading = true;
        if (!ReadFile(handle(from), buf, static_cast<DWORD>(std::min(n, sizeof buf)), &got, &at))
            return static_cast<int>(GetLastError());
        if (got == 0) return ERROR_HANDLE_EOF;
        reading = false;
        if (int err = write_all(to, buf, got)) return err;
        pos += got;
        n -= got;
    }
    return 0;
}

bool identify(int fd, file_id& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle(fd)) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle(fd), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    id = idof(info);
    return true;
}

bool identify(const char* path, file_id& id) {
    HANDLE h = opendisk(path, 0, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool found = GetFileInformationByHandle(h, &info) != 0;
    if (found) id = idof(info);
    CloseHandle(h);
    return found;
}

void* take_aligned(std::size_t align, std::size_t n) { return _aligned_malloc(n, align); }

void give_aligned(void* p) { _aligned_free(p); }

bool is_pipe(int fd) { return is_open(fd) && GetFileType(handle(fd)) == FILE_TYPE_PIPE; }

void widen_pipe(int) {}

bool is_open(int fd) { return handle(fd) != INVALID_HANDLE_VALUE && handle(fd) != nullptr; }

// A console, or another character device such as NUL, as MS-DOS had it.
bool is_terminal(int fd) { return is_open(fd) && GetFileType(handle(fd)) == FILE_TYPE_CHAR; }

// Handles belong to the process: a thread has no table of its own.
bool own_descriptors(const int*, std::size_t) { return false; }

int cpus() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    return __builtin_popcountll(process);
}

namespace {

struct start {
    void* (*fn)(void*);
    void* arg;
};

DWORD WINAPI run(void* p) {
    start s = *static_cast<start*>(p);
    std::free(p);
    s.fn(s.arg);
    return 0;
}

}  // namespace

bool start_thread(thread& t, void* (*fn)(void*), void* arg) {
    start* s = static_cast<start*>(std::malloc(sizeof(start)));
    if (s == nullptr) return false;
    *s = start{fn, arg};
    HANDLE h =
        CreateThread(nullptr, thread_stack, run, s, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == nullptr) {
        std::free(s);
        return false;
    }
    t = h;
    return true;
}

void join_thread(thread t) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

}  // namespace os
