// The helpers on Windows: directories, stamps, captures and runs of the
// built program, all through the wide calls, so that any name works.
#include <io.h>
#include <windows.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "helpers.h"
#include "os/os.h"

namespace {

std::wstring wide(const std::string& utf8) {
    // A length of -1 makes the count include the terminating zero, which the resize below drops:
    // "ab" gives n = 3 and a result of 2 characters. A failed conversion gives n = 0, a buffer of
    // one character and so an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

std::string narrow(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    s.resize(s.size() - 1);
    return s;
}

// Quotes an argument as the C runtime's splitting reads it back.
std::wstring quoted(const std::wstring& arg) {
    std::wstring q = L"\"";
    // Backslashes are held back until the next character is known, because they are special only
    // before a quote.
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote, so one
        // backslash and a quote become three and a quote. Before other characters they are written
        // as they were.
        q.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        q += c;
    }
    // Trailing backslashes are doubled, or the last would escape the closing quote and join this
    // argument to the next.
    q.append(2 * slashes, L'\\');
    return q + L"\"";
}

// Makes a second handle that a child can inherit, leaving the original's inheritance as it was.
// The caller closes the duplicate.
HANDLE inheritable(HANDLE h) {
    HANDLE dup = INVALID_HANDLE_VALUE;
    DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
    return dup;
}

}  // namespace

tempdir::tempdir() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    for (unsigned n = GetTickCount();; ++n) {
        std::wstring path = std::wstring(base) + L"cheads-test-" + std::to_wstring(n);
        // Creating the directory is itself the test for a free name: if another run already has
        // it, the call fails and the next number is tried, so two runs cannot share one.
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            path_ = narrow(path);
            break;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("CreateDirectory");
    }
}

tempdir::~tempdir() {
    std::error_code ec;
    // By the \\?\ path, which also removes files named as devices.
    std::filesystem::remove_all(std::filesystem::path(L"\\\\?\\" + wide(path_)), ec);
}

std::string tempdir::write(const std::string& name, const std::string& bytes) const {
    std::string path = path_ + "\\" + name;
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
    DWORD put = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(h);
    return path;
}

void setmtime(const std::string& path, std::time_t when) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory, so folders can be
    // stamped too.
    HANDLE h = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    // Seconds since 1970 as 100 ns steps since 1601.
    ULONGLONG ticks = (static_cast<ULONGLONG>(when) + 11644473600ULL) * 10000000ULL;
    // FILETIME holds the 64-bit count as two halves, low first. A time of 0 gives
    // 116444736000000000 ticks.
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SetFileTime(h, nullptr, &ft, &ft);
    CloseHandle(h);
}

std::string captured(const std::function<void(output::stream&)>& fn) {
    int fd = memfile();
    {
        output::stream out(fd);
        fn(out);
    }
    // Read back with each CR LF as LF, as the tests of both systems expect.
    std::string text = contents(fd), lf;
    os::close_file(fd);
    // A CR is dropped only directly before an LF: "a\r\nb\r" becomes "a\nb\r".
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') lf += text[i];
    return lf;
}

int starttool(const std::string& dir, const std::vector<std::string>& args, int outfd, int errfd,
              bool close_stdout, const std::vector<std::string>& under, const std::string& tool) {
    // The build names the program by its path on the host; Wine shows the
    // host's root as drive Z:.
    std::string program = tool;
    // "/b/cheads" becomes "Z:/b/cheads" here and "Z:\b\cheads" after the loop below.
    if (!program.empty() && program[0] == '/') program = "Z:" + program;
    for (char& c : program)
        if (c == '/') c = '\\';
    std::wstring line = quoted(wide(program));
    (void)under;
    for (const std::string& a : args) line += L" " + quoted(wide(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = close_stdout ? INVALID_HANDLE_VALUE
                                 : inheritable(reinterpret_cast<HANDLE>(_get_osfhandle(outfd)));
    si.hStdError = inheritable(reinterpret_cast<HANDLE>(_get_osfhandle(errfd)));
    PROCESS_INFORMATION pi{};
    // With no separate program name, Windows takes the program from the first quoted word of line.
    // The buffer must be writable, as CreateProcessW may alter it, and the TRUE lets the child
    // inherit the duplicated handles.
    BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             wide(dir).c_str(), &si, &pi);
    // These duplicates are closed whether or not the start succeeded. Were one left open on a
    // pipe, its reader would not see the end when the tool exits.
    if (si.hStdOutput != INVALID_HANDLE_VALUE) CloseHandle(si.hStdOutput);
    CloseHandle(si.hStdError);
    if (!ok) throw std::runtime_error("CreateProcess");
    CloseHandle(pi.hThread);
    // The number returned is the process handle, not a process id, and stays open until waittool
    // closes it.
    return static_cast<int>(reinterpret_cast<intptr_t>(pi.hProcess));
}

// Turns the number from starttool back into a handle and closes it, so each run is waited for
// once.
outcome waittool(int pid) {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(pid));
    WaitForSingleObject(h, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    CloseHandle(h);
    return outcome{"", "", static_cast<int>(code)};
}

outcome runtool(const std::string& dir, const std::vector<std::string>& args, const stdout_to& to) {
    int outfd = to.fd >= 0 ? to.fd : memfile();
    int errfd = memfile();
    outcome o = waittool(starttool(dir, args, outfd, errfd, to.closed, to.under, to.program));
    // Only a capture made here is read and closed; a descriptor from the test stays open, and out
    // is then empty.
    if (to.fd < 0) {
        o.out = contents(outfd);
        os::close_file(outfd);
    }
    o.err = contents(errfd);
    os::close_file(errfd);
    return o;
}
