#include "common/tidyfile.h"

#include <sys/stat.h>

#include "common/filetype.h"
#include "common/folders.h"
#include "common/hashes.h"

namespace zt {

TTidyFile MakeLocalTidyFile(const std::string& path, uint8_t sc) {
    TTidyFile f;
    f.Path = path;
    f.NameHash = static_cast<int32_t>(NameHash32(path));
    f.Kind = ExtToCode(ExtractFileExtNoDot(path));
    f.SC = sc;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        f.Size = st.st_size;
        f.ModifyDT = UnixToDateTime(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
    } else {
        f.Size = -1;
    }
    return f;
}

}  // namespace zt
