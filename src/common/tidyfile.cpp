/*
 * Builds an upload record for a local path, with hashes, a kind taken from the extension, and the
 * size and time read from the file system.
 */
#include "common/tidyfile.h"

#include "common/filetype.h"
#include "common/folders.h"
#include "common/hashes.h"
#include "common/localfile.h"

namespace zt {

TTidyFile MakeLocalTidyFile(const std::string& path, uint8_t sc) {
    TTidyFile f;
    f.Path = path;
    f.NameHash = static_cast<int32_t>(NameHash32(path));
    f.Kind = ExtToCode(ExtractFileExtNoDot(path));
    f.SC = sc;
    // A file whose size and time cannot be read gets Size -1 and ModifyDT 0.
    if (!GetLocalFileSizeAndTime(path, f.Size, f.ModifyDT)) {
        f.Size = -1;
        f.ModifyDT = 0;
    }
    return f;
}

}  // namespace zt
