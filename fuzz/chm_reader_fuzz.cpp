// The help-file reader on arbitrary bytes: libchm's parsing of the archive, the start page from
// #SYSTEM, the table of contents and every object read back, and the link resolver on the text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "preview/chm_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    zt::ParseChmSitemap(text, 1000);
    zt::ResolveChmLink("/a/b/page.htm", text.substr(0, 512));

    int fd = memfd_create("chm", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    zt::TChmReader reader;
    std::string error;
    if (reader.Open("/proc/self/fd/" + std::to_string(fd), error)) {
        std::string bytes;
        int n = 0;
        for (const std::string& f : reader.Files()) {
            if (++n > 64) break;
            reader.Read(f, bytes);
        }
    }
    close(fd);
    return 0;
}
