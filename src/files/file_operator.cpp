/*
 * Answers questions about the local file system for the rest of the client. Every attribute read
 * goes through ReadLocalFileAttributes, and a failed read gives zeros with false. The listing
 * methods walk folders through ReadFolder, which never enters symbolic links to folders, so each
 * recursion ends. Extension codes come from the last path component through GetFilePostfix and
 * ExtToCode, and FiltrateFile and GetPicFileNum reuse them. Drives are read from /proc/self/mounts
 * and filtered by file system type and by path, while GetVolumeInformation gates the folder walks
 * by asking statvfs whether the folder's volume answers.
 */
#include "files/file_operator.h"
#include "common/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace zt {

namespace {

// stat follows links, so a root given as a link to a folder still counts as a folder; an empty
// path never does.
bool IsDir(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DirEntry {
    std::string name;
    bool isDir;
};

// Entries of a folder in the order the file system returns them, without "." and "..". A symbolic
// link to a folder is left out (listings never loop through links); a link to a file is a file.
std::vector<DirEntry> ReadFolder(const std::string& folder) {
    std::vector<DirEntry> out;
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = e->d_type;
        // Some file systems leave d_type unknown; lstat then supplies the type without following a
        // link, and an entry lstat cannot read is dropped. Sockets, pipes and devices end up as
        // files.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (lstat((IncludeTrailingSlash(folder) + name).c_str(), &st) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_LNK) {
            struct stat st {};
            // stat follows the link, so a link whose target cannot be read is kept and listed as a
            // file.
            if (stat((IncludeTrailingSlash(folder) + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        }
        out.push_back({name, type == DT_DIR});
    }
    closedir(d);
    return out;
}

// The name matches "*." + FileExt, ignoring case (every name when FileExt is empty).
bool MatchesExt(const std::string& name, const std::string& fileExt) {
    if (fileExt.empty()) return true;
    const std::string pattern = "*." + fileExt;
    // fnmatch treats glob characters in FileExt as pattern characters, and FNM_CASEFOLD makes
    // "PHOTO.JPG" match "*.jpg".
    return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

// Unescapes the octal escapes of /proc/self/mounts ("\040" for a blank).
std::string UnescapeMount(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded, the first digit 0 to 3 so
        // the value fits in a byte; any other backslash is copied as it is. Example: "\040" gives
        // 0*64 + 4*8 + 0 = 32, a blank.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Kernel and memory file systems: not drives.
bool IsPseudoFs(const std::string& type) {
    // tmpfs is in this set, so a folder mounted as tmpfs is never reported as a drive.
    static const std::set<std::string> kPseudo = {
        "proc",    "sysfs",   "devtmpfs",   "devpts",    "cgroup",    "cgroup2",  "securityfs",  "pstore",
        "debugfs", "tracefs", "mqueue",     "hugetlbfs", "fusectl",   "configfs", "binfmt_misc", "autofs",
        "bpf",     "nsfs",    "rpc_pipefs", "efivarfs",  "selinuxfs", "tmpfs",    "ramfs",       "overlayfs_internal"};
    return kPseudo.count(type) != 0;
}

// Network, optical and removable-media file systems: drives, but not fixed disks.
bool IsNotFixedFs(const std::string& type) {
    static const std::set<std::string> kNotFixed = {
        "nfs",       "nfs4",  "cifs",       "smb3",  "smbfs",       "afs",     "9p",  "ceph",
        "glusterfs", "davfs", "fuse.sshfs", "sshfs", "fuse.rclone", "iso9660", "udf", "squashfs"};
    return kNotFixed.count(type) != 0;
}

std::vector<std::string> MountPoints(bool fixedOnly) {
    // The set both sorts the result and merges a folder mounted more than once.
    std::set<std::string> points;
    std::ifstream in("/proc/self/mounts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string dev, dir, type;
        // The fields are device, folder and type; a line without all three is skipped.
        if (!(ls >> dev >> dir >> type)) continue;
        // The folder is unescaped before the path checks, so a name with blanks compares as it is
        // written.
        dir = UnescapeMount(dir);
        if (IsPseudoFs(type)) continue;
        if (fixedOnly && IsNotFixedFs(type)) continue;
        if (dir.rfind("/proc/", 0) == 0 || dir.rfind("/sys/", 0) == 0 || dir.rfind("/dev/", 0) == 0 || dir == "/proc" ||
            dir == "/sys" || dir == "/dev")
            continue;
        points.insert(IncludeTrailingSlash(dir));
    }
    // An unreadable mounts file, or one whose entries were all excluded, still yields the root
    // folder.
    if (points.empty()) points.insert("/");
    return {points.begin(), points.end()};
}

}  // namespace

bool TFileOperator::GetAttributes(const std::string& file, TFileAttributeData& data) {
    return ReadLocalFileAttributes(file, data);
}

// modifyTime comes from TransferModifyTime rather than the raw last-write time that
// GetFileModifyTime returns.
bool TFileOperator::GetFileSizeAndModifyTime(const std::string& file, int64_t& size, TDateTime& modifyTime) {
    TFileAttributeData d;
    if (!ReadLocalFileAttributes(file, d)) {
        size = 0;
        modifyTime = 0;
        return false;
    }
    size = d.Size;
    modifyTime = TransferModifyTime(d);
    return true;
}

bool TFileOperator::GetFileSizeAndLastTime(const std::string& file, int64_t& size, TDateTime& modifyTime,
                                           TDateTime& lastTime) {
    TFileAttributeData d;
    if (!ReadLocalFileAttributes(file, d)) {
        size = 0;
        modifyTime = 0;
        lastTime = 0;
        return false;
    }
    size = d.Size;
    modifyTime = TransferModifyTime(d);
    // The nanosecond fields decide which time is later; on a tie the last-write time wins.
    lastTime = d.CreationNs > d.LastWriteNs ? d.CreationTime : d.LastWriteTime;
    return true;
}

bool TFileOperator::GetFileSizeAndCreateTime(const std::string& file, int64_t& size, TDateTime& createTime) {
    TFileAttributeData d;
    if (!ReadLocalFileAttributes(file, d)) {
        size = 0;
        createTime = 0;
        return false;
    }
    size = d.Size;
    createTime = d.CreationTime;
    return true;
}

TDateTime TFileOperator::GetFileModifyTime(const std::string& file) {
    TFileAttributeData d;
    return ReadLocalFileAttributes(file, d) ? d.LastWriteTime : 0;
}

int64_t TFileOperator::GetFileSize(const std::string& file) {
    TFileAttributeData d;
    return ReadLocalFileAttributes(file, d) ? d.Size : 0;
}

int64_t TFileOperator::GetFileSizeEx(const std::string& file) {
    // GetFileSize is not static, so this static form works through a temporary operator.
    TFileOperator op;
    return op.GetFileSize(file);
}

std::string TFileOperator::GetFilePostfix(const std::string& fileName) {
    // Only the last component counts: the dot of a folder name is no extension.
    const size_t dot = fileName.rfind('.');
    const size_t sep = fileName.find_last_of("/\\");
    // "/a.b/c" has its dot before the last separator and gives ""; "x.tar.gz" gives "gz"; "name."
    // gives an empty text.
    if (dot == std::string::npos || (sep != std::string::npos && sep > dot)) return "";
    return fileName.substr(dot + 1);
}

uint32_t TFileOperator::GetFileExtType2(const std::string& fileName) {
    return static_cast<uint32_t>(ExtToCode(GetFilePostfix(fileName)));
}

std::string TFileOperator::FileTypeToExtStr(uint32_t code) { return ExtCodeToText(code); }

std::string TFileOperator::GetSearchPath(const std::string& path, const std::string& fileExt) {
    if (path.empty()) return "";
    return IncludeTrailingSlash(path) + (fileExt.empty() ? "*.*" : "*." + fileExt);
}

void TFileOperator::GetAllFiles(const std::string& rootPath, bool isGetSubDir, const std::string& fileExt,
                                std::vector<std::string>& fileList) {
    if (!IsDir(rootPath)) return;
    for (const auto& e : ReadFolder(rootPath)) {
        // The extension filter also applies to folders: with FileExt "jpg" a folder is entered
        // only when its own name ends in ".jpg".
        if (!MatchesExt(e.name, fileExt)) continue;
        const std::string full = IncludeTrailingSlash(rootPath) + e.name;
        if (e.isDir) {
            // The recursion drops the filter, so every file below an entered folder is appended;
            // entries come in file-system order, not sorted.
            if (isGetSubDir) GetAllFiles(full, true, "", fileList);
        } else {
            fileList.push_back(full);
        }
    }
}

std::vector<std::string> TFileOperator::ListAllFiles(const std::string& rootPath, bool isGetSubDir,
                                                     const std::string& fileExt) {
    std::vector<std::string> list;
    GetAllFiles(rootPath, isGetSubDir, fileExt, list);
    return list;
}

void TFileOperator::SaveDirectoryToList_2(const std::string& root, std::vector<std::string>& list) {
    // A folder that statvfs cannot reach, whether missing or on a volume that stopped answering,
    // adds nothing below it.
    if (!GetVolumeInformation(root)) return;
    const std::string base = IncludeTrailingSlash(root);
    for (const auto& e : ReadFolder(base)) {
        if (!e.isDir) continue;
        list.push_back(base + e.name + "/");
        // There is no depth limit; the walk still ends because ReadFolder never reports links to
        // folders.
        SaveDirectoryToList_2(base + e.name + "/", list);
    }
}

void TFileOperator::SaveDirectoryToList(TDirectoryTree& node, std::vector<std::unique_ptr<TDirectoryTree>>& list,
                                        int maxLevel) {
    if (!GetVolumeInformation(node.Path)) return;
    for (const auto& e : ReadFolder(node.Path)) {
        if (!e.isDir) continue;
        auto child = std::make_unique<TDirectoryTree>();
        // Ids count the whole list, including entries already in it before this call: the n-th
        // pushed node gets n.
        child->Id = static_cast<uint32_t>(list.size() + 1);
        // Example with MaxLevel 2 and a root at level 0: a child at level 1 is walked, and a
        // grandchild at level 2 is listed but not walked.
        child->Level = static_cast<uint8_t>(node.Level + 1);
        // Father points at a node owned by the list, or by the caller for the root. When the
        // vector grows it moves the unique_ptrs, not the nodes, so these pointers stay valid while
        // the list holds the nodes.
        child->Father = &node;
        child->Dealed = 0;
        // Child paths carry no final "/"; ReadFolder and the next level add it where needed.
        child->Path = IncludeTrailingSlash(node.Path) + e.name;
        TDirectoryTree* raw = child.get();
        list.push_back(std::move(child));
        // The level is 8-bit: stop at its limit whatever MaxLevel says.
        if (raw->Level < 255 && (maxLevel == 0 || raw->Level < maxLevel)) SaveDirectoryToList(*raw, list, maxLevel);
    }
}

// Clearing Childs destroys each child and, through its own Childs, its whole subtree; the root
// itself stays.
void TFileOperator::FreeDirectoryTree(TDirectoryTree& root) { root.Childs.clear(); }

void TFileOperator::GetPicFileNum(const std::string& rootPath, bool isGetSubDir, int& allCount) {
    // AllCount is only added to, never reset, so reusing it sums several roots; every level checks
    // both the volume and that the path is a folder.
    if (!GetVolumeInformation(rootPath) || !IsDir(rootPath)) return;
    for (const auto& e : ReadFolder(rootPath)) {
        const std::string full = IncludeTrailingSlash(rootPath) + e.name;
        if (e.isDir) {
            if (isGetSubDir) GetPicFileNum(full, true, allCount);
        } else if (IsPictureExtCode(GetFileExtType2(e.name))) {
            ++allCount;
        }
    }
}

void TFileOperator::FiltrateFile(const TFileTypeArray& fileTypes, std::vector<std::string>& fileList) {
    // Erase-remove keeps the order of the surviving paths; an empty FileTypes removes every path.
    fileList.erase(std::remove_if(fileList.begin(), fileList.end(),
                                  [&](const std::string& path) {
                                      const auto code = GetFileExtType2(path);
                                      return std::find(fileTypes.begin(), fileTypes.end(), code) == fileTypes.end();
                                  }),
                   fileList.end());
}

std::vector<std::string> TFileOperator::GetDrives() { return MountPoints(false); }

std::vector<std::string> TFileOperator::GetDrives_Fixed() { return MountPoints(true); }

// Works for any path, not only a mount point, since statvfs answers for the file system that holds
// it.
bool TFileOperator::GetVolumeInformation(const std::string& root) {
    if (root.empty()) return false;
    struct statvfs sv {};
    return statvfs(root.c_str(), &sv) == 0;
}

}  // namespace zt
