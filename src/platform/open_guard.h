// The one check that every path opening a local file with the desktop's default program goes
// through. Some types are not shown but run by the desktop (desktop entries, scripts, Java archives
// and launch files, Windows programs through Wine, AppImages, packages, ELF binaries); a file of
// such a type, chosen by a web page or named by a server, is refused. The type is found both from
// the name's extension and from the file's first bytes (GIO's content sniffing, without the name).
#pragma once

#include <string>

namespace zt::platform {

// The type under which the desktop would run the file rather than show it: ".ext" for a listed
// extension, else the sniffed MIME type of a listed kind; "" when the file may be opened.
// head: the first bytes of the file (any length; the first 4 KiB are enough).
std::string RunnableType(const std::string& name, const std::string& head);
// The same for a file on disk (its first 4 KiB are read). Folders and missing paths give "".
std::string RunnableFileType(const std::string& path);

// The refusal shown to the user, naming the type; Chinese for HSL_CN, else English.
std::string OpenRefusalText(const std::string& type, int language);

// The check of the openers: a local path or "file:" URL of a runnable type gives false with the
// refusal text; every other target (other URLs, folders, harmless files) gives true.
bool MayOpen(const std::string& pathOrUrl, int language, std::string& refusal);

}  // namespace zt::platform
