// Sizes and times of local files: the one place that asks the file system for them.
//
// Times are local date-times. The creation time is the file system's birth time where it records
// one (statx), else the status-change time.
#pragma once

#include <cstdint>
#include <string>

#include "common/datetime.h"

namespace zt {

// The attribute record of a file or folder.
struct TFileAttributeData {
    bool IsDirectory = false;
    bool ReadOnly = false;  // no write bit for the owner
    int64_t Size = 0;
    // Local date-times (milliseconds kept).
    TDateTime CreationTime = 0;
    TDateTime LastAccessTime = 0;
    TDateTime LastWriteTime = 0;
    // The same instants as UTC nanoseconds since 1970, for exact comparisons.
    int64_t CreationNs = 0;
    int64_t LastWriteNs = 0;
    bool HasBirthTime = false;  // CreationTime is the birth time (not the change time)
};

// False (data unchanged) for an empty path or one the file system does not answer for.
bool ReadLocalFileAttributes(const std::string& file, TFileAttributeData& data);

// The modification time the transfers use: the last-write time, except that a last-write time of
// January 1980 at hour 0 (the mark tools leave on a file without a real time) gives the creation
// time.
TDateTime TransferModifyTime(const TFileAttributeData& data);

// Size and last-write time (full precision) as the batch index keys files; 0 and 0 and false when
// the file cannot be read.
bool GetLocalFileSizeAndTime(const std::string& path, int64_t& size, TDateTime& modifyDT);

}  // namespace zt
