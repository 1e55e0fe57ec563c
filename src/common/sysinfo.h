// Program version, file times and the system language.
#pragma once

#include <string>
#include <string_view>

#include "common/datetime.h"

namespace zt {

// Version of a program file, its four numbers put into format in place of each "%d" (other text
// copied). An empty name or the running program's own path gives the running program's version;
// files here carry no version block, so any other file gives empty text.
std::string GetFileVersionText(const std::string& fileName, std::string_view format = "%d.%d.%d.%d");

// Sets only the last-write time of an existing file to a local date-time. False on failure.
bool SetFileModifyTime(const std::string& fileName, TDateTime localTime);
// The same for a file open for writing.
bool SetFileModifyTimeOfFd(int fd, TDateTime localTime);

// Display name of the system language from the locale (LC_ALL, else LC_MESSAGES, else LANG): a
// Chinese locale gives a name containing "中文". At most 50 characters.
std::string GetSystemLanguageName();

}  // namespace zt
