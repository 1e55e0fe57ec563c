/*
 * Turns clipboard texts in the uri-list and GNOME copied-files formats into local paths, then
 * uploads those paths one at a time through a TUploadRemote. For each file, UploadFiles shows the
 * current-file text, uploads with UploadOneFile, appends a log line and refreshes the count text
 * through the On callbacks. The remote's progress callback is pointed at OnProgress only for the
 * length of a run.
 */
#include "capture/clipboard_upload.h"

#include <exception>
#include <fstream>

#include "common/hashes.h"
#include "common/unicode.h"
#include "files/file_operator.h"

namespace zt {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "file:///path" or "file://localhost/path" to "/path"; empty for anything else.
std::string LocalPathOfUri(std::string uri) {
    uri = TrimControl(uri);
    const std::string lower = AsciiLower(uri);
    std::string rest;
    if (lower.rfind("file:///", 0) == 0) rest = uri.substr(7);
    else if (lower.rfind("file://localhost/", 0) == 0) rest = uri.substr(16);
    else return "";
    std::string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        // An escape is decoded only when two hex digits follow it, so "%41" becomes "A" while a
        // lone "%" or "%4z" is copied as it stands.
        if (rest[i] == '%' && i + 2 < rest.size() && HexDigit(rest[i + 1]) >= 0 && HexDigit(rest[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigit(rest[i + 1]) * 16 + HexDigit(rest[i + 2])));
            i += 2;
        } else {
            out.push_back(rest[i]);
        }
    }
    // A decoded NUL would cut the path short; such an entry is not a usable file name.
    if (out.find('\0') != std::string::npos) return "";
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // Using <= yields a final empty line after a trailing newline, and one empty line for empty
    // text; the callers drop empty entries.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> ParseUriList(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& line : Lines(text)) {
        if (line.empty() || line[0] == '#') continue;
        if (std::string p = LocalPathOfUri(line); !p.empty()) out.push_back(p);
    }
    return out;
}

std::vector<std::string> ParseGnomeCopiedFiles(const std::string& text) {
    std::vector<std::string> out;
    const auto lines = Lines(text);
    // The first line, the action, is skipped without being checked, so copy and cut give the same
    // list.
    for (size_t i = 1; i < lines.size(); ++i)
        if (std::string p = LocalPathOfUri(lines[i]); !p.empty()) out.push_back(p);
    return out;
}

void TClipboardUploader::Upload(TClipboardFileSource& source) {
    const std::vector<std::string> files = source.TakeFiles();
    if (!files.empty()) UploadFiles(files);
    else if (OnNotice) OnNotice(FTexts.Hint, FTexts.NoFile);
}

int TClipboardUploader::UploadFiles(const std::vector<std::string>& files) {
    FRemote.OnProgress = [this](int64_t size, int64_t sent) {
        if (OnProgress) OnProgress(size, sent);
    };
    int failed = 0;
    size_t done = 0;
    TFileOperator fop;
    for (const auto& path : files) {
        const int64_t size = fop.GetFileSize(path);
        // The size in K is size / 1024 + 1, so an empty file shows 1 K and 2048 bytes show 3 K.
        FCurrent = FTexts.CurrentFile + path + "(" + std::to_string((size > 0 ? size : 0) / 1024 + 1) + " K)";
        if (OnCurrent) OnCurrent(FCurrent);
        std::string message;
        if (!UploadOneFile(path, message)) ++failed;
        // The error part is added only when a message came back, which can also happen for a file
        // counted as sent.
        const std::string line = message.empty() ? path : path + "  --  " + FTexts.UploadErr + message;
        FLog.push_back(line);
        if (OnLogLine) OnLogLine(line);
        FCount = FTexts.Count(files.size(), ++done);
        if (OnCount) OnCount(FCount);
    }
    FRemote.OnProgress = nullptr;
    if (failed > 0) {
        // The failure count is appended once, after the last file, and only when some file failed.
        FCount += ", " + FTexts.ErrorNum + std::to_string(failed);
        if (OnCount) OnCount(FCount);
    }
    return failed;
}

bool TClipboardUploader::UploadOneFile(const std::string& path, std::string& message) {
    TFileOperator fop;
    int64_t size = 0;
    TDateTime modify = 0, last = 0;
    fop.GetFileSizeAndLastTime(path, size, modify, last);
    // An unreadable file counts as empty: nothing is sent.
    if (size <= 0 || !std::ifstream(path, std::ios::binary).is_open()) {
        message = FTexts.SizeIsZero;
        return false;
    }
    TTidyFile rec;
    rec.Path = path;
    rec.NameHash = static_cast<int32_t>(NameHash32(path));
    rec.Kind = TFileOperator::GetFileExtType2(path);
    rec.Size = size;
    rec.ModifyDT = modify;
    try {
        int64_t key = 0;
        const uint8_t code = FRemote.UploadFile(DestOwnerId, DestFolderId, rec, key);
        bool ok = true;
        // Any code in this list fails the file; every other code, including ones not listed
        // anywhere, counts as sent.
        for (uint8_t bad : {2, 4, 5, 6, 7, 9, 13, 16, 55, 60})
            if (code == bad) ok = false;
        // Every code other than 3 takes the remote's error text as the message, also for codes
        // that are not in the failure list.
        if (code != 3) message = FRemote.LastError();
        return ok;
    } catch (const std::exception& e) {
        // The exception's text becomes the log message for this file.
        message = e.what();
        return false;
    }
}

}  // namespace zt
