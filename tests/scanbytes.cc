/*
 * Scans bytes held in memory and hands back the listing as text together with the count of subs.
 * Each entry point passes scanwith a callback that drives the scanner in its own way, by file
 * name, by block or by line. Output runs from the scanner through a buffer into a second
 * descriptor, which contents reads back once the buffer is flushed.
 */
#include "scanbytes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "os/os.h"
#include "output/output.h"
#include "scan/reader.h"
#include "scan/scan.h"

namespace {

// The callback gets a reader that has not begun on a file and a source descriptor at offset 0, so
// it must call begin itself or open the bytes by name.
listed scanwith(const std::string& bytes, int full,
                const std::function<void(scanner&, textreader&, int fd)>& how) {
    int src = memfile(bytes), dst = memfile();
    listed l{"", 0};
    {
        output::stream target(dst);
        std::vector<char> buf(output::buffer_size);
        output::buffer out(target, buf);
        scanner s{.full = full, .out = out};
        auto reader = std::make_unique<textreader>();
        how(s, *reader, src);
        // Text still in buf would be missing from the listing, since contents reads the descriptor
        // and not the buffer.
        out.flush();
        l.nsubs = s.nsubs;
    }
    l.out = contents(dst);
#ifdef _WIN32
    // Every line end went out as CR LF; the listing holds no other CR.
    std::erase(l.out, '\r');
#endif
    close(src);
    close(dst);
    return l;
}

}  // namespace

int memfile(const std::string& bytes) {
#if defined(_WIN32)
    int fd = os::open_scratch();
#elif defined(MFD_CLOEXEC)
    int fd = memfd_create("cheads-test", MFD_CLOEXEC);
#else
    // A file of the tests' own, whatever TMPDIR a test sets for the tool.
    char path[] = "/tmp/cheads-mem-XXXXXX";
    int fd = mkstemp(path);
    // With the name gone at once, the file lives just as long as its descriptor, and a test that
    // dies leaves nothing behind.
    if (fd >= 0) unlink(path);
#endif
    if (fd < 0) throw std::runtime_error("memfile");
    // A short write counts as a failure, as does -1.
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("memfd write");
    // The write left the offset at the end, where a reader would find no bytes.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents(int fd) {
    std::string text;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    // A read error ends the loop as the end of the file does, with the text so far returned.
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) text.append(buf, got);
    return text;
}

listed scanbytes(const std::string& bytes, int full) {
#if defined(MFD_CLOEXEC)
    return scanwith(bytes, full, [](scanner& s, textreader& src, int fd) {
        scanfile(s, src, ("/proc/self/fd/" + std::to_string(fd)).c_str());
    });
#else
    // Where no open file is named by its descriptor: a file of its own.
#ifdef _WIN32
    char dir[MAX_PATH + 1];
    GetTempPathA(sizeof dir, dir);
    const std::string name =
        std::string(dir) + "cheads-scan-" + std::to_string(GetCurrentProcessId()) + ".c";
#else
    const std::string name = "/tmp/cheads-scan-" + std::to_string(getpid()) + ".c";
#endif
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot create " + name);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // The descriptor scanwith makes here stays empty and is ignored: the bytes scanned are those
    // of the named file.
    listed l = scanwith("", full,
                        [&](scanner& s, textreader& src, int) { scanfile(s, src, name.c_str()); });
    std::remove(name.c_str());
    return l;
#endif
}

listed scanbytes(const std::string& bytes, int full, const kernel& k, std::size_t block) {
    return scanwith(bytes, full, [&](scanner& s, textreader& src, int fd) {
        src.begin(fd);
        src.block = block;
        scanlines(s, src, k.scan);
    });
}

listed linebyline(const std::string& bytes, int full) {
    return scanwith(bytes, full, [](scanner& s, textreader& src, int fd) {
        src.begin(fd);
        char line[line_size];
        while (nextline(src, line, line_size) != 0) examine(s, src, line);
    });
}
