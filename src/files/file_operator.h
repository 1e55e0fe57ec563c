// Questions to the local file system: sizes and times as the transfers and the index need them,
// extension codes, recursive listings, and the mounted volumes ("drives").
//
// Times are local date-times. The creation time is the file system's birth time where it records
// one (statx), else the status-change time. A "drive" is a mount point of a disk file system,
// written with a final "/" ("/", "/home/"); a drive is ready when its file system answers statvfs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/filetype.h"
#include "common/localfile.h"

namespace zt {

// TFileAttributeData: common/localfile.h.

// A node of a folder listing.
struct TDirectoryTree {
    uint32_t Id = 0;    // position in the list, from 1
    uint8_t Level = 0;  // the root's level plus one per step
    uint8_t Dealed = 0;
    TDirectoryTree* Father = nullptr;
    std::vector<std::unique_ptr<TDirectoryTree>> Childs;  // not filled by the listing
    std::string Path;
};

class TFileOperator {
public:
    // Size and modification time; both 0 (and false) when the attributes cannot be read. A
    // last-write time in January 1980 at hour 0 (the mark of a copy without a real time) gives way
    // to the creation time.
    bool GetFileSizeAndModifyTime(const std::string& file, int64_t& size, TDateTime& modifyTime);
    // As above, plus LastTime: the later of the creation and the last-write time.
    bool GetFileSizeAndLastTime(const std::string& file, int64_t& size, TDateTime& modifyTime, TDateTime& lastTime);
    bool GetFileSizeAndCreateTime(const std::string& file, int64_t& size, TDateTime& createTime);
    // The last-write time, 0 when unreadable; no 1980 rule.
    TDateTime GetFileModifyTime(const std::string& file);
    int64_t GetFileSize(const std::string& file);
    static int64_t GetFileSizeEx(const std::string& file);
    bool GetAttributes(const std::string& file, TFileAttributeData& data);

    // The text after the last "." of the last path component; empty when there is none.
    static std::string GetFilePostfix(const std::string& fileName);
    static uint32_t GetFileExtType2(const std::string& fileName);
    static std::string FileTypeToExtStr(uint32_t code);
    // Path + "/" when missing + "*." + FileExt, or "*.*" when FileExt is empty; empty Path gives "".
    static std::string GetSearchPath(const std::string& path, const std::string& fileExt);

    // Appends the files of RootPath that match "*." + FileExt (every entry when FileExt is empty),
    // as RootPath + "/" + name. With IsGetSubDir a matching folder is listed in place, recursively,
    // without the extension filter. Nothing when RootPath is not an existing folder. Symbolic links
    // to folders are not followed (no loops).
    void GetAllFiles(const std::string& rootPath, bool isGetSubDir, const std::string& fileExt,
                     std::vector<std::string>& fileList);
    std::vector<std::string> ListAllFiles(const std::string& rootPath, bool isGetSubDir, const std::string& fileExt);
    // Appends every folder below Root, each as its path with a final "/", depth first, each folder
    // before its sub-folders.
    void SaveDirectoryToList_2(const std::string& root, std::vector<std::string>& list);
    // Appends a node for every folder below the node's path; recurses while MaxLevel is 0 or the
    // new node's level is below MaxLevel. The list owns the new nodes.
    void SaveDirectoryToList(TDirectoryTree& node, std::vector<std::unique_ptr<TDirectoryTree>>& list, int maxLevel);
    // Releases the nodes reachable through Childs.
    static void FreeDirectoryTree(TDirectoryTree& root);
    // Adds the number of picture files under RootPath to AllCount.
    void GetPicFileNum(const std::string& rootPath, bool isGetSubDir, int& allCount);
    // Removes from the list every path whose extension code is not in FileTypes.
    void FiltrateFile(const TFileTypeArray& fileTypes, std::vector<std::string>& fileList);

    // Mount points of the present file systems, sorted; GetDrives_Fixed only those of local disks.
    std::vector<std::string> GetDrives();
    std::vector<std::string> GetDrives_Fixed();
    // True when the file system holding root answers (the drive is ready).
    bool GetVolumeInformation(const std::string& root);
};

}  // namespace zt
