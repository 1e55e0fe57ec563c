/*
 * Reads a file's size and times with one statx call and turns the kernel's seconds-and-nanoseconds
 * pairs into both the local date-times and the UTC nanosecond counts of TFileAttributeData. The
 * transfer and batch code then choose their modification time from these values.
 */
#include "common/localfile.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace zt {

namespace {

int64_t ToNs(int64_t sec, uint32_t nsec) { return sec * 1000000000LL + nsec; }

TDateTime NsToLocal(int64_t ns) {
    // Integer division drops everything below a millisecond before the conversion: 1,500,123,456
    // ns becomes 1500 ms, then 1.5 seconds.
    return UnixToDateTime(static_cast<double>(ns / 1000000) / 1000.0);  // milliseconds kept
}

bool StatX(const std::string& file, struct statx& sx) {
    // Flags 0 follow a final symbolic link, so a link reports its target. The birth time is
    // requested but used only when stx_mask says it came back.
    return !file.empty() && statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;
}

}  // namespace

bool ReadLocalFileAttributes(const std::string& file, TFileAttributeData& d) {
    struct statx sx {};
    if (!StatX(file, sx)) return false;
    d.IsDirectory = S_ISDIR(sx.stx_mode);
    d.ReadOnly = (sx.stx_mode & S_IWUSR) == 0;
    d.Size = static_cast<int64_t>(sx.stx_size);
    d.LastWriteNs = ToNs(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    d.HasBirthTime = (sx.stx_mask & STATX_BTIME) != 0;
    d.CreationNs = d.HasBirthTime ? ToNs(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                  : ToNs(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    d.LastWriteTime = NsToLocal(d.LastWriteNs);
    d.CreationTime = NsToLocal(d.CreationNs);
    d.LastAccessTime = NsToLocal(ToNs(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec));
    return true;
}

TDateTime TransferModifyTime(const TFileAttributeData& d) {
    const TDateTimeParts p = DecodeDateTime(d.LastWriteTime);
    if (p.Year == 1980 && p.Month == 1 && p.Hour == 0) return d.CreationTime;
    return d.LastWriteTime;
}

bool GetLocalFileSizeAndTime(const std::string& path, int64_t& size, TDateTime& modifyDT) {
    struct statx sx {};
    if (!StatX(path, sx)) {
        size = 0;
        modifyDT = 0;
        return false;
    }
    size = static_cast<int64_t>(sx.stx_size);
    modifyDT = UnixToDateTime(static_cast<double>(sx.stx_mtime.tv_sec) + sx.stx_mtime.tv_nsec / 1e9);
    return true;
}

}  // namespace zt
