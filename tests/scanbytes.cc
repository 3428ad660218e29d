#include "scanbytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "os/output.h"
#include "scan/reader.h"
#include "scan/scan.h"

namespace {

listed scanwith(const std::string& bytes, int full,
                const std::function<void(scanner&, textreader&, int fd)>& how) {
    int src = memfile(bytes), dst = memfile();
    listed l{"", 0};
    {
        os::stream target(dst);
        std::vector<char> buf(os::output_buffer_size);
        os::output out(target, buf);
        scanner s{.full = full, .out = out};
        auto reader = std::make_unique<textreader>();
        how(s, *reader, src);
        out.flush();
        l.nsubs = s.nsubs;
    }
    l.out = contents(dst);
    close(src);
    close(dst);
    return l;
}

}  // namespace

int memfile(const std::string& bytes) {
    int fd = memfd_create("cheads-test", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create");
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("memfd write");
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents(int fd) {
    std::string text;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) text.append(buf, got);
    return text;
}

listed scanbytes(const std::string& bytes, int full) {
    return scanwith(bytes, full, [](scanner& s, textreader& src, int fd) {
        scanfile(s, src, ("/proc/self/fd/" + std::to_string(fd)).c_str());
    });
}

listed scanbytes(const std::string& bytes, int full, const kernel& k) {
    return scanwith(bytes, full, [&](scanner& s, textreader& src, int fd) {
        src.begin(fd);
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
