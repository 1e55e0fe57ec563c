// The edit monitor: documents that the client has no editor window for are downloaded into the
// working folder, recorded as checked out and opened with the desktop's default program; the monitor
// then watches each of them. Once the program has let go of a file, a changed file is uploaded as
// the document's new version and an unchanged one is released (its lock too); either way the record
// is erased and the copy deleted. Several documents are watched at once, each on its own.
//
// A file in use is one that some program is seen working on (edit_in_use.h). A file that no program
// was ever seen using is never released on its own, since the program may hold the work in memory:
// once the wait is over it waits for the user to choose "Upload now" or "Release".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/language.h"
#include "platform/interfaces.h"
#include "preview/edit_in_use.h"
#include "preview/edit_texts.h"
#include "preview/preview_session.h"
#include "protocol/transfer_progress.h"

namespace zt {

struct TEditedFileInfo {
    int64_t FileKey = 0;
    std::string FileName;
    std::string PathAndFile;
    TDateTime LastModifyTime = 0;  // the server's time that the downloaded copy carries
    bool Update = false;
    TDateTime WatchFrom = 0;  // no action before this time
    bool SeenInUse = false;   // some program was seen working on the file
    bool Undecided = false;   // the wait is over and no program was seen: the user decides
    TInUseSign LastSign = TInUseSign::None;
};

// What the monitor shows.
class TEditMonitorHost {
public:
    virtual ~TEditMonitorHost() = default;
    // One line of the status list.
    virtual void AddStatusLine(const std::string& line) = 0;
    // The label of the current file.
    virtual void ShowCurrentFile(const std::string& label) = 0;
    // The notice of an ended edit: success (uploaded) or not (unchanged, failed).
    virtual void Notice(bool success, const std::string& text) = 0;
    // The watched files or their states changed.
    virtual void FilesChanged() = 0;
};

struct TEditMonitorSetup {
    std::function<TPreviewServer()> Server;  // read again at every request
    std::function<std::string()> WorkRoot;   // the working root folder
    std::string IniFolder;                   // the folder of "checkout_record.ini"
    THS_Language Language = kDefaultLanguage;
    TDefaultOpener Opener;  // the desktop's default program
    Clock* Time = nullptr;
    TInUseProbe* Probe = nullptr;
    std::string DocumentsFolder;            // where a refused upload is copied ("" the user's)
    std::string FallbackFolder;             // when the documents folder cannot take it
    TTransferProgress* Progress = nullptr;  // the window's progress and Cancel of transfers
};

class TEditMonitor {
public:
    // Seconds after a request before its file may be released.
    static constexpr double kWaitSeconds = 5.0;

    TEditMonitor(TEditMonitorSetup setup, TEditMonitorHost& host);
    ~TEditMonitor();
    TEditMonitor(const TEditMonitor&) = delete;
    TEditMonitor& operator=(const TEditMonitor&) = delete;

    // A hand-off text ("Key", "FileName", optional "VersionId"): download, record, open, watch. True
    // when the file is watched (now or already).
    bool EditFile(const std::string& command);
    // The timer: every watched file is looked at; those whose wait is over and that no program uses
    // any more are uploaded or released.
    void Tick();
    // The file-system notification descriptor (readable when a watched folder changed), and its
    // reading: files closed or replaced are looked at at once. -1 without notifications.
    int NotifyFd() const { return FNotifyFd; }
    void OnNotify();

    // The choices for a file no program was seen using. False when the key is not watched.
    bool UploadNow(int64_t fileKey);
    bool Release(int64_t fileKey);
    // The copy differs from the version it was downloaded as.
    bool Changed(int64_t fileKey);

    const std::vector<TEditedFileInfo>& FileList() const { return FFileList; }
    const TEditMonitorTexts& Texts() const { return T; }

private:
    void CheckFiles(const std::vector<int64_t>* only);
    void Finish(size_t index);
    void ReleaseUnchanged(const TEditedFileInfo& info, TDateTime localTime);
    bool UploadMonitoredFile(const TEditedFileInfo& info, std::string& text);
    void Remove(size_t index);
    void WatchFolder(const std::string& path);
    void UnwatchUnused();
    TDateTime Now() const;
    bool IsChanged(const TEditedFileInfo& info, TDateTime& localTime) const;

    TEditMonitorSetup S;
    TEditMonitorHost& FHost;
    TEditMonitorTexts T;
    std::vector<TEditedFileInfo> FFileList;
    bool FChecking = false;
    int FNotifyFd = -1;
    std::map<int, std::string> FWatches;  // watch descriptor -> folder
};

}  // namespace zt
