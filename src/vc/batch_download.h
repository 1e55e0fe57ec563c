// Batch download: a list of server documents chosen on the web page, downloaded into one local
// folder, each outcome logged in the activity monitor. The dialog is thin over TBatchDownload.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/language.h"
#include "common/strutil.h"
#include "platform/interfaces.h"
#include "vc/vc_server.h"

namespace zt {

class TJobControl;

struct TBatchDownloadTexts {
    std::string WLS_OpenPath, WLS_DownloadNum, WLS_OpenFailed, WLS_DownlandFile, WLS_Hint, WLS_SelPath, WLS_SelPath2,
        WLS_Dowload, Title, OpenFile, Current, FileList, Backup, BackupFailed;
    // The table of a language: Chinese for HSL_CN, English for any other value.
    static TBatchDownloadTexts For(int language);
};

// FormatS: common/strutil.h.

// The local name of a listed document: SafeLocalName (vc_paths.h); a name that gives nothing usable
// is the document's key.
std::string BatchDownloadFileName(const std::string& listedName, int64_t key);

// Moves an existing file at path aside before it is replaced: to path + ".bak", or path + ".N.bak"
// with the first free N. Returns the backup's path; "" when there was no file to keep, and also
// when it could not be moved (failed is then set).
std::string KeepReplacedFile(const std::string& path, bool& failed);

// The target folder of a folder box text: text + "/", every "//" made "/"; empty for an empty box.
std::string BatchDownloadTarget(const std::string& folderBox);

class TClientConfigX;
// The folder the dialog starts with (the settings' DownloadRoot), and "Set download path": the
// chosen folder becomes DownloadRoot (settings saved).
std::string BatchDownloadStartFolder(TClientConfigX& config);
void SaveDownloadRoot(TClientConfigX& config, const std::string& folder);

class TBatchDownload {
public:
    TBatchDownload(TVcServer& server, TVcReporter& monitor, int language, ShellOpener* opener = nullptr);

    void Init(const std::vector<std::string>& keysStr, const std::vector<std::string>& namesStr);
    // The count label before the run: WLS_DownloadNum with the number of keys and "0".
    std::string CountLabel() const;
    // The check box caption: WLS_OpenPath with more than one key.
    std::string OpenCaption() const;

    struct TResult {
        int Succeeded = 0;
        int Failed = 0;
        bool Close = false;         // the window closes after the run
        bool MonitorShown = false;  // a failure put the monitor on top
        std::string Opened;         // what was opened with the shell
    };
    // Downloads every document into target (ending in "/"). A local file of the same name is first
    // kept as a backup (KeepReplacedFile, logged); a file that cannot be kept is not replaced. isBreak (or Cancel of the server's
    // progress object): set to 1 by the cancel
    // button; the current file stops after its block and the remaining ones are skipped.
    TResult Run(const std::string& target, bool openFlag, const std::atomic<int>* isBreak = nullptr);
    // The same as a job's work: Cancel stops it; the monitor's rows, the hooks below and the
    // desktop's handler are called on the owner's thread.
    TResult Run(TJobControl& job, const std::string& target, bool openFlag);

    // Progress hooks for the window: a file starts (its label text); a file ended: done files of all
    // have been handled, this one included (files bar and count label).
    using TFileStartFn = std::function<void(size_t index, const std::string& label)>;
    using TFileDoneFn = std::function<void(size_t all, size_t done, const std::string& label)>;
    TFileStartFn OnFileStart;
    TFileDoneFn OnFileDone;

    const std::vector<int64_t>& FileKeys() const { return FFileKeys; }
    const std::vector<std::string>& FileNames() const { return FFileNames; }
    const std::string& FileKey() const { return FFileKey; }
    const TBatchDownloadTexts& Texts() const { return T; }

private:
    // The run with the reporter, the opener and the hooks given.
    TResult RunWith(TVcReporter& monitor, ShellOpener* opener, const TFileStartFn& fileStart,
                    const TFileDoneFn& fileDone, const std::string& target, bool openFlag,
                    const std::atomic<int>* isBreak);

    TVcServer& FServer;
    TVcReporter& FMonitor;
    ShellOpener* FOpener;
    TBatchDownloadTexts T;
    std::vector<int64_t> FFileKeys;
    std::vector<std::string> FFileNames;
    std::string FFileKey;
};

}  // namespace zt
