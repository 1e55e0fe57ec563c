// Uploading the files copied in the desktop's file manager: the file list off the clipboard, one
// upload after another into the destination folder, a log line per file and the counters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/capture_texts.h"
#include "capture/capture_upload.h"

namespace zt {

// Local paths of a "text/uri-list" text (comment lines skipped) or of an
// "x-special/gnome-copied-files" text (its first line is the action, "copy" or "cut"). Only
// "file:" addresses on this machine count; percent escapes are decoded.
std::vector<std::string> ParseUriList(const std::string& text);
std::vector<std::string> ParseGnomeCopiedFiles(const std::string& text);

// Where the file list comes from: reads it and empties the clipboard, whatever it held.
class TClipboardFileSource {
public:
    virtual ~TClipboardFileSource() = default;
    virtual std::vector<std::string> TakeFiles() = 0;
};

// A list of files agreed on beforehand, handed over as the clipboard's.
class TListedFileSource : public TClipboardFileSource {
public:
    explicit TListedFileSource(std::vector<std::string> files) : FFiles(std::move(files)) {}
    std::vector<std::string> TakeFiles() override { return FFiles; }

private:
    std::vector<std::string> FFiles;
};

class TClipboardUploader {
public:
    TClipboardUploader(TUploadRemote& remote, THS_Language lang) : FRemote(remote), FTexts(lang) {}

    int32_t DestOwnerId = 0;
    int64_t DestFolderId = 0;

    // What the window shows; each is called as the run goes.
    std::function<void(const std::string&)> OnCurrent;           // lbCurrent
    std::function<void(const std::string&)> OnCount;             // lbT
    std::function<void(const std::string&)> OnLogLine;           // one line appended to the log
    std::function<void(int64_t size, int64_t sent)> OnProgress;  // bytes of the file in transfer
    std::function<void(const std::string& caption, const std::string& text)> OnNotice;

    // Takes the files off the clipboard and uploads them; the notice when there were none.
    void Upload(TClipboardFileSource& source);
    // Uploads the files in order; returns the number of failed files.
    int UploadFiles(const std::vector<std::string>& files);
    // lbCurrent is the caption (which ends in its own colon) + path + "(" + size in K + " K)".
    // One file: true unless the server refused it, it is empty or unreadable, or the transfer raised;
    // message is the server's error text whenever the answer was not "accepted".
    bool UploadOneFile(const std::string& path, std::string& message);

    const std::vector<std::string>& Log() const { return FLog; }
    const std::string& CountText() const { return FCount; }
    const std::string& CurrentText() const { return FCurrent; }
    const TClipboardTexts& Texts() const { return FTexts; }

private:
    TUploadRemote& FRemote;
    TClipboardTexts FTexts;
    std::vector<std::string> FLog;  // grows across runs
    std::string FCount, FCurrent;
};

}  // namespace zt
