// The edit cycle that the Office and text editors share: the download of the current version into a
// working copy recorded in "checkout_record.ini", the upload of the edited copy as the document's
// new version (with the server's approval states), and the release of the lock when the edit is
// given up. A refused upload never loses the edit: the copy goes to the documents folder first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/language.h"
#include "preview/edit_texts.h"
#include "preview/preview_session.h"
#include "protocol/transfer_progress.h"

namespace zt {

// Read timeout of the uploads and unlocks of an edit.
inline constexpr int kEditTransferTimeoutMs = 120000;

// The check-out record "checkout_record.ini" of a client folder: section = file key, key
// "CheckoutPath" = the working copy. Write failures are ignored (the edit goes on without a record).
void RecordCheckout(const std::string& iniFolder, int64_t fileKey, const std::string& path);
void EraseCheckout(const std::string& iniFolder, int64_t fileKey);
std::string RecordedCheckout(const std::string& iniFolder, int64_t fileKey);

// Copies src into folder (created when missing) as name, never over an existing file: a taken name
// gets " (2)", " (3)", ... before its extension. True with the path written.
bool CopyAsNewFile(const std::string& src, const std::string& folder, const std::string& name, std::string& target);
// The copy of a failed upload: the documents folder, else the fallback folder. False when neither
// could be written; target then names the last path tried.
bool BackupEditedFile(const std::string& src, const std::string& name, const std::string& documents,
                      const std::string& fallback, std::string& target);
// Where a failed upload's copy goes when the documents folder cannot take it: the configuration
// folder's "DxFileEdit/".
std::string EditBackupFolder();

// "MMDDHHMMSS" + milliseconds without leading zeros (the Office editor's working-copy stamp).
std::string EditTimestamp(TDateTime now);
// The Office editor's working copy: folder + file name (without folder) + "_" + stamp + "." + ext.
std::string OfficeEditCopyPath(const std::string& folder, const std::string& fileName, const std::string& ext,
                               TDateTime now);

class TEditSession {
public:
    TEditSession(TPreviewServer server, std::string iniFolder);

    // Downloads the current version of FFileKey into FEditFileName; result 10 records the check-out
    // and logs the download. Any other result releases the lock and logs the client's error text.
    bool DownloadForEdit();
    // Uploads path as the new version of FFileKey. 3 and 29 erase the record (29 logs the approval
    // text); 30 and every other result keep it, log why and copy path aside (BackupPath()).
    bool UploadEditedFile(const std::string& path);
    // Releases the lock (cancel); true when the server did.
    bool UnlockEditedFile();

    // The edit log, one line each.
    std::string LogText() const;
    void ClearLog() { FNogList.clear(); }
    void Log(const std::string& line) { FNogList.push_back(line); }

    // The last upload's result code and the copy it left ("" when none); BackupOk is false when no
    // copy could be written (the working copy must then stay).
    uint8_t LastCode() const { return FLastCode; }
    const std::string& BackupPath() const { return FBackupPath; }
    bool BackupOk() const { return FBackupOk; }

    int64_t FFileKey = 0;
    std::string FSourceFileName;
    std::string FEditFileName;
    std::string FIniFilePath;
    std::vector<std::string> FNogList;
    TPreviewServer FServer;
    TEditTexts Texts;
    // Where a refused upload's copy goes (the documents folder, else the fallback). Tests set both.
    std::string DocumentsFolder;
    std::string FallbackFolder;
    // Progress and Cancel of the window's download and uploads (none by default).
    TTransferProgress* Progress = nullptr;

private:
    uint8_t FLastCode = 0;
    std::string FBackupPath;
    bool FBackupOk = true;
};

}  // namespace zt
