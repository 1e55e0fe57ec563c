// The record of one file to upload or download.
#pragma once

#include <cstdint>
#include <string>

#include "common/datetime.h"

namespace zt {

// Transfer states of a record in an index (TTidyFile::Dealed). 1 to 5 count the hand-outs of the
// current run that did not end in success.
constexpr uint8_t DEALED_NONE = 0;
constexpr uint8_t DEALED_MAX_TRIES = 5;
constexpr uint8_t DEALED_EXCLUDED = 99;
constexpr uint8_t DEALED_DONE = 100;

struct TTidyFile {
    int64_t PathHash = 0;  // key in an index; -1 marks "no file" where a record is handed out
    int32_t NameHash = 0;  // NameHash32 of Path
    int64_t Size = 0;      // bytes
    uint32_t Kind = 0;     // ExtToCode of the extension of Path
    uint8_t Dealed = 0;    // transfer state (DEALED_...)
    int32_t OwnerId = 0;   // server owner id where a caller needs one
    int32_t FolderId = 0;  // download: server folder id; upload: 0
    uint8_t OwnerType = 0;
    TDateTime ModifyDT = 0;  // modification time, local
    uint8_t SC = 0;          // upload: security level to give the file; 0 none
    bool DeletedOfServer = false;
    std::string Path;         // upload: full local path; download: server path
    std::string Summary;      // description for the upload request
    std::string FilePrt;      // file-property parameters for the upload request
    std::string DisplayName;  // name shown on the server

    bool operator==(const TTidyFile&) const = default;
};

// A record describing a local file for upload: Path, NameHash, Size, ModifyDT and Kind filled from
// the file (Size -1 and ModifyDT 0 when it cannot be read), PathHash 0, SC as given.
TTidyFile MakeLocalTidyFile(const std::string& path, uint8_t sc = 0);

}  // namespace zt
