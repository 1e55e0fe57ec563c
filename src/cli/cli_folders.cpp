// ztcli folders, ls, path and rmdir: the server's folder tree and folder contents.
#include <pugixml.hpp>

#include <iostream>
#include <sstream>

#include "cli/cli_common.h"
#include "common/datetime.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/unicode.h"

namespace zt::cli {
namespace {

// These strings are passed to UsageError on bad arguments and registered as the commands' help
// lines at the end of the file.
const char* kFoldersUsage = "folders OWNER [FOLDER]";
const char* kLsUsage = "ls OWNER FOLDER";
const char* kPathUsage = "path KEY [--folder]";
const char* kRmdirUsage = "rmdir OWNER FOLDER";

// One line per folder: id, a tab, name. Tabs and line breaks inside a name become blanks.
void PrintFolder(const std::string& id, std::string name) {
    for (char& c : name)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    std::cout << id << "\t" << name << "\n";
}

// FOLDER defaults to 0, the top level. Subfolders are asked for first. Only for folder 0 with a
// blank reply is the owner-folders reply read instead, with folders under Item/Childs. Otherwise
// the reply must have type 'P', and any other type's text is printed as the error.
int Folders(const Options& options, const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return UsageError(kFoldersUsage);
    const auto owner = ParseInt32(args[0]);
    // "folders 5" asks for folder 0. In "folders 5 x" the second argument does not parse, so the
    // command is a usage error (exit 2).
    const auto folder = args.size() > 1 ? ParseInt32(args[1]) : std::optional<int32_t>(0);
    if (!owner || !folder) return UsageError(kFoldersUsage);
    auto client = MakeClient(options);
    try {
        std::string text;
        const uint8_t type = client->GetSubFolders(*owner, *folder, text);
        // A blank reply for a non-zero folder does not take this path; it goes on to the type
        // check below.
        if (*folder == 0 && TrimControl(text).empty()) {
            // The owner's top level comes from the owner-folders reply.
            client->GetOwnerFolders(*owner, text);
            pugi::xml_document doc;
            // A blank reply skips the parse and leaves the document empty. pugixml then yields
            // null nodes with no children, so nothing is printed and the exit is 0.
            if (!TrimControl(text).empty() && !doc.load_string(text.c_str())) {
                PrintError("the server's folder list is not readable");
                return kExitFailed;
            }
            for (pugi::xml_node f : doc.document_element().child("Item").child("Childs").children())
                PrintFolder(f.attribute("Id").value(), f.child("Path").text().get());
            std::cout.flush();
            return kExitOk;
        }
        // The type is checked only after the top-level branch, so the owner-folders exchange is
        // never checked against 'P'.
        if (type != 'P') {
            PrintError(text);
            return kExitFailed;
        }
        pugi::xml_document doc;
        if (!TrimControl(text).empty() && !doc.load_string(text.c_str())) {
            PrintError("the server's folder list is not readable");
            return kExitFailed;
        }
        // Here the folders are the root element's direct children, not Item/Childs as in the
        // top-level reply.
        for (pugi::xml_node f : doc.document_element().children())
            PrintFolder(f.attribute("Id").value(), f.child("Path").text().get());
        std::cout.flush();
        return kExitOk;
    } catch (const std::exception& e) {
        PrintError(e.what());
        return kExitFailed;
    }
}

// Only "true" in any case, or an integer other than 0, counts as true. "TRUE" and "2" give true;
// "0", "false", "yes" and "" give false.
bool ReadBool(const std::string& v) {
    const std::string t = AsciiLower(v);
    if (t == "true") return true;
    const auto n = ParseInt64(t);
    return n && *n != 0;
}

// Prints one tab-separated row per entry: first field, name, size, date, fourth field, then D for
// a folder or F for a file.
int Ls(const Options& options, const std::vector<std::string>& args) {
    if (args.size() != 2) return UsageError(kLsUsage);
    const auto owner = ParseInt32(args[0]);
    const auto folder = ParseInt64(args[1]);
    if (!owner || !folder) return UsageError(kLsUsage);
    auto client = MakeClient(options);
    std::string text;
    client->GetFolderFilesText(*owner, *folder, true, text);
    // The "no power" reply is checked first because it arrives as text rather than as an empty
    // reply with an error.
    if (TrimControl(text) == "no power") {
        PrintError("no power");
        return kExitFailed;
    }
    // An empty reply with no stored error is an empty folder: no rows, exit 0.
    if (text.empty() && !client->GetLastError().empty()) {
        PrintError(client->GetLastError());
        return kExitFailed;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (TrimControl(line).empty()) continue;
        std::vector<std::string> f;
        size_t start = 0;
        while (true) {
            // Splits on '*'. "12*638*a.txt*u*0*340*" gives 12, 638, a.txt, u, 0, 340 and "", and
            // the trailing empty field is then dropped.
            const size_t star = line.find('*', start);
            f.push_back(TrimControl(line.substr(start, star == std::string::npos ? std::string::npos : star - start)));
            if (star == std::string::npos) break;
            start = star + 1;
        }
        if (!f.empty() && f.back().empty()) f.pop_back();
        // A line with fewer than two fields ends the whole listing; later lines are not read.
        if (f.size() < 2) break;
        // Missing fields become empty strings so indexes 2 to 5 are always valid, and fields past
        // the sixth are dropped. An empty or unparsable size prints as 0.
        f.resize(6);
        const auto ticks = ParseInt64(f[1]);
        const auto size = ParseInt64(f[5]);
        for (auto* s : {&f[2], &f[3]})
            for (char& c : *s)
                if (c == '\t' || c == '\r' || c == '\n') c = ' ';
        // A time of 0 (what folders carry) is no time: an empty column, not the zero date.
        const bool isFolder = ReadBool(f[4]);
        std::cout << f[0] << "\t" << f[2] << "\t" << (size ? *size : 0) << "\t"
                  << (!ticks || *ticks == 0 ? std::string() : DateTimeToText(TicksToDateTime(*ticks))) << "\t" << f[3]
                  << "\t" << (isFolder ? "D" : "F") << "\n";
    }
    std::cout.flush();
    return kExitOk;
}

// --folder is passed straight to GetServerPath. The reply is read for two tags, printed as
// KEY=value lines.
int Path(const Options& options, const std::vector<std::string>& raw) {
    const TArgs args = ParseArgs(raw, {}, {"--folder"});
    if (!args.ok || args.positional.size() != 1) return UsageError(kPathUsage);
    const auto key = ParseInt64(args.positional[0]);
    if (!key) return UsageError(kPathUsage);
    auto client = MakeClient(options);
    std::string text;
    client->GetServerPath(args.Has("--folder"), text, *key);
    // An empty reply with no stored error still fails, with "no path".
    if (text.empty()) {
        PrintError(client->GetLastError().empty() ? "no path" : client->GetLastError());
        return kExitFailed;
    }
    std::cout << "PathStr=" << GetTagValue(text, "PathStr") << "\n"
              << "PathIdStr=" << GetTagValue(text, "PathIdStr") << std::endl;
    return kExitOk;
}

// The server's code is printed even on failure, so scripts see it raw. Only code 1 counts as
// success; for any other code GetDesc supplies the text on stderr.
int Rmdir(const Options& options, const std::vector<std::string>& args) {
    if (args.size() != 2) return UsageError(kRmdirUsage);
    const auto owner = ParseInt32(args[0]);
    const auto folder = ParseInt64(args[1]);
    if (!owner || !folder) return UsageError(kRmdirUsage);
    auto client = MakeClient(options);
    const uint8_t code = client->DeleteFolder(*owner, *folder);
    std::cout << "code=" << static_cast<int>(code) << std::endl;
    if (code != 1) {
        PrintError(client->GetDesc(code));
        return kExitFailed;
    }
    return kExitOk;
}

// These objects run at static initialisation, before main, which is how the commands reach the
// Registry.
Registrar rFolders{"folders", kFoldersUsage, Folders};
Registrar rLs{"ls", kLsUsage, Ls};
Registrar rPath{"path", kPathUsage, Path};
Registrar rRmdir{"rmdir", kRmdirUsage, Rmdir};

}  // namespace
}  // namespace zt::cli
