// Local path helpers of version control, latest versions and batch download.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.h"

namespace zt {

class TIniFile;

// folder + relative, where relative may use "/" or "\" and may name sub-folders. Empty when relative
// is absolute, has a ".." component, or names nothing: the result never lies outside folder.
// folder gets a "/" appended when it lacks one.
std::string SafeJoin(const std::string& folder, std::string_view relative);

// A file name from a web page or a server reduced to one local name: the part after the last "/"
// or "\", without surrounding blanks. "" when that names no file (empty, ".", "..", only dots and
// blanks), holds a NUL or another control character, or is longer than a name may be (255 bytes).
std::string SafeLocalName(std::string_view name);

// True when path names an existing regular file / folder.
bool LocalFileExists(const std::string& path);
bool LocalFolderExists(const std::string& path);
// Last-write time as a local date-time; false when the file cannot be read.
bool LocalFileModifyTime(const std::string& path, TDateTime& out);
bool SetLocalFileModifyTime(const std::string& path, TDateTime t);
// Gives the owner write permission (the read-only attribute cleared).
void ClearReadOnly(const std::string& path);
// Deletes a file when there is one.
void DeleteLocalFile(const std::string& path);

// The working-folder mapping of a path reply of command 78 over "workpath_record.ini": the ids of
// "PathIdStr" from the last to the first; the first with a "WorkPath" gives that folder plus the
// folder names after it. Empty when nothing is mapped (or the reply lacks the tags). nameCount gets
// the number of names in "PathStr". The path of a document (isDocument) may end in the document's
// own name; a name beyond the folders the ids stand for is then not taken as a folder.
std::string MapWorkFolder(const std::string& pathReply, const TIniFile& workpaths, int* nameCount = nullptr,
                          bool isDocument = false);

// "PathStr" of a path reply with "\" turned into "/", and with "." and ".." names dropped.
std::string ServerPathAsLocal(const std::string& pathReply);

// For a path ending in ".asm" (any case): path + "." + the largest number after the final "." of
// the entries path + ".*" beside it (0 when there is none); other paths unchanged.
std::string ResolveNumberedVersion(const std::string& path);

}  // namespace zt
