// Latest versions of a server folder: every document of the folder (optionally with its
// sub-folders) is brought into the matching local folder, asking before a newer local copy is
// replaced. The window is thin over TGetNewVer.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/language.h"
#include "platform/interfaces.h"
#include "vc/vc_server.h"

namespace zt {

class TJobControl;

struct TFileInFo {
    int64_t Key = 0;
    int64_t FolderId = 0;
    std::string Name;
    std::string Path;  // the server folder path, "\" separated
    TDateTime Date = 0;
};
using TFileInfoArray = std::vector<TFileInFo>;

// One line of the latest-version list: "Key*FolderId*ticks*Name*Path"; parsing stops at the first
// missing "*" (the rest stays 0 or empty). Path: at most 1024 characters, "/" turned into "\".
TFileInFo ParseFileInfoLine(const std::string& line);

struct TNewVerTexts {
    std::string Title, Caption, FolderLabel, IncludeSub, WLS_SelFolder, WLS_SelFolder2, WLS_Hint, WLS_ProcessOk,
        WLS_GetOK, WLS_NewFolder, WLS_NewFolderFailed, AskTitle, AskFileLabel, AskQuestion, WLS_NoPlace;
    // The table of a language: Chinese for HSL_CN, English for any other value.
    static TNewVerTexts For(int language);
};

class TGetNewVer {
public:
    TGetNewVer(TVcServer& server, TVcReporter& monitor, Prompter& prompter, std::string iniFolder, std::string fileRoot,
               int language);

    // Stores owner and folder and returns the proposed target folder (BeginInit, the server's path
    // of the folder, ApplyServerPath).
    std::string Init(int32_t ownerId, int64_t folderId);
    // Stores owner and folder; asks nothing (the window asks for the path as a job).
    void BeginInit(int32_t ownerId, int64_t folderId);
    // The proposed target folder from the folder's path reply (empty when the server did not answer:
    // the work root); sets FPathStep.
    std::string ApplyServerPath(const std::string& pathReply);
    int64_t FolderId() const { return FFolderId; }
    // The working-folder mapping of a path reply; sets FPathStep. Empty when the reply lacks its
    // tags; the work root when nothing is mapped.
    std::string MapWorkFolder(const std::string& pathReply);

    // The confirm button: checks (and, when the user agrees, creates) the target folder, then runs.
    // False when the folder was refused or could not be made (the window stays open).
    bool Confirm(const std::string& targetText, bool includeSubFolder);
    // Confirm without the run: the folder checked (and made), the monitor shown.
    bool Prepare(const std::string& targetText, bool includeSubFolder);
    bool CheckTargetFolder(const std::string& targetText);
    void GetAllLatest();
    // The same as a job's work: the monitor's rows and the questions go to the owner's thread, and
    // Cancel stops it before the next file.
    void GetAllLatest(TJobControl& job);
    TFileInfoArray GetFileList();
    // The local folder of a document's server path ("/"-terminated), or empty when the path cannot
    // be placed inside the target folder.
    std::string LocalFolderFor(const std::string& path, int64_t folderId);
    void GetLatestFile(const TFileInFo& entry);

    int FPathStep = 0;
    std::string FPath;  // the target folder, ending in "/"
    bool FIsIncludeSubFolder = false;
    bool FIsReplaceAll = false;
    const TNewVerTexts& Texts() const { return T; }

private:
    TVcServer& FServer;
    TVcReporter* FMonitor;
    Prompter* FPrompter;
    std::stop_token FStop;
    std::string FIniFilePath;
    std::string FFileRoot;
    TNewVerTexts T;
    int32_t FOwnerId = 0;
    int64_t FFolderId = 0;
    std::string FTmpPath;
    int64_t FTmpFolderId = -1;
};

}  // namespace zt
