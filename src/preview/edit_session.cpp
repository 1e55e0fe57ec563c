/*
 * Keeps the checkout record in an ini file with one section per document key, copies an edited
 * file to a free name, and builds timestamped paths; the edit monitor uses these helpers too.
 * TEditSession downloads one document for editing, uploads the result, and when an upload is
 * refused keeps the edit as a numbered copy in the documents or fallback folder. Its log lines
 * collect in FNogList and are read back joined by LogText.
 */
#include "preview/edit_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "common/folders.h"
#include "common/inifile.h"
#include "protocol/robot_client.h"

namespace zt {

namespace {

std::string IniPath(const std::string& folder) { return IncludeTrailingSlash(folder) + kCheckoutRecordFile; }

// Copies the bytes of src into a file that must not exist yet; false (and nothing left) on failure.
bool CopyExclusive(const std::string& src, const std::string& target, bool& taken) {
    taken = false;
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // O_EXCL makes creation fail when the name exists; taken reports only that case, so the caller
    // tries the next name and stops on any other error.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        taken = errno == EEXIST;
        ::close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // Interrupted reads and writes are retried, and a zero-byte write counts as failure so
            // that the inner loop cannot spin.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    // fsync and close are both checked, so a copy that may not be fully written is deleted instead
    // of being reported as made.
    if (ok && ::fsync(out) != 0) ok = false;
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(target.c_str());
    return ok;
}

}  // namespace

// The section is the decimal key and the value is CheckoutPath. Ini failures are swallowed, so the
// checkout goes on without a record.
void RecordCheckout(const std::string& iniFolder, int64_t fileKey, const std::string& path) {
    try {
        TIniFile(IniPath(iniFolder)).WriteString(std::to_string(fileKey), "CheckoutPath", path);
    } catch (const std::exception&) {
    }
}

void EraseCheckout(const std::string& iniFolder, int64_t fileKey) {
    try {
        TIniFile(IniPath(iniFolder)).EraseSection(std::to_string(fileKey));
    } catch (const std::exception&) {
    }
}

// Unlike the two writers above, this reader lets exceptions from the ini file through.
std::string RecordedCheckout(const std::string& iniFolder, int64_t fileKey) {
    return TIniFile(IniPath(iniFolder)).ReadString(std::to_string(fileKey), "CheckoutPath");
}

// Only the last component of name is used, and an empty, "." or ".." name falls back to src's file
// name. The names tried are "doc.txt", then "doc (2).txt" up to "doc (1000).txt". On failure,
// target holds the last path tried.
bool CopyAsNewFile(const std::string& src, const std::string& folder, const std::string& name, std::string& target) {
    std::string dir = IncludeTrailingSlash(folder);
    std::string file = ExtractFileName(name);
    if (file.empty() || file == "." || file == "..") file = ExtractFileName(src);
    target = dir + file;
    if (dir.empty() || !EnsureDirectory(dir)) return false;
    std::string base = file, ext;
    size_t dot = file.rfind('.');
    // dot > 0 keeps a leading-dot name such as ".profile" whole, so its number goes at the end:
    // ".profile (2)".
    if (dot != std::string::npos && dot > 0) {
        base = file.substr(0, dot);
        ext = file.substr(dot);
    }
    for (int n = 1; n <= 1000; ++n) {
        target = dir + (n == 1 ? file : base + " (" + std::to_string(n) + ")" + ext);
        bool taken = false;
        if (CopyExclusive(src, target, taken)) return true;
        if (!taken) return false;
    }
    return false;
}

// The documents folder is tried first and the fallback second; target is the path of the copy that
// succeeded.
bool BackupEditedFile(const std::string& src, const std::string& name, const std::string& documents,
                      const std::string& fallback, std::string& target) {
    if (!documents.empty() && CopyAsNewFile(src, documents, name, target)) return true;
    if (!fallback.empty() && CopyAsNewFile(src, fallback, name, target)) return true;
    return false;
}

std::string EditBackupFolder() { return GetConfigPath() + "DxFileEdit/"; }

// Gives MMDDhhmmss followed by the milliseconds without padding: 3 July 14:05:09.042 gives
// "070314050942".
std::string EditTimestamp(TDateTime now) {
    TDateTimeParts p = DecodeDateTime(now);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%d", p.Month, p.Day, p.Hour, p.Minute, p.Second, p.MilliSecond);
    return buf;
}

// ext is passed without a dot; the result is folder/name_stamp.ext.
std::string OfficeEditCopyPath(const std::string& folder, const std::string& fileName, const std::string& ext,
                               TDateTime now) {
    return IncludeTrailingSlash(folder) + ExtractFileName(fileName) + "_" + EditTimestamp(now) + "." + ext;
}

TEditSession::TEditSession(TPreviewServer server, std::string iniFolder)
    : FIniFilePath(std::move(iniFolder)), FServer(std::move(server)), Texts(TEditTexts::For(FServer.Language)) {
    // The documents folder (created when missing); never the program folder.
    DocumentsFolder = GetShellFolder(SF_PERSONAL);
    // The fallback lies beside the ini file, the same place the monitor uses by default.
    FallbackFolder = IncludeTrailingSlash(FIniFilePath) + "DxFileEdit/";
}

// Lines are joined by "\n" with none at the end; an empty log gives "".
std::string TEditSession::LogText() const {
    std::string text;
    for (const std::string& line : FNogList) {
        if (!text.empty()) text += "\n";
        text += line;
    }
    return text;
}

bool TEditSession::DownloadForEdit() {
    auto client = MakePreviewClient(FServer, 30000, Progress);
    EnsureDirectory(ExtractParentPath(FEditFileName));
    uint8_t code =
        client->DownloadFile(FEditFileName, "[IsReplace]True[/IsReplace][VersionId]-1[/VersionId]", FFileKey);
    if (code == RC_CanDownload) {
        RecordCheckout(FIniFilePath, FFileKey, FEditFileName);
        Log(Texts.WLS_DownloadOK);
        return true;
    }
    // The error is read before the unlock call, which uses a new client, so the log shows the
    // download's error.
    std::string error = client->GetLastError();
    MakePreviewClient(FServer, kEditTransferTimeoutMs)->UnLockFile(true, FFileKey);
    Log(error);
    return false;
}

bool TEditSession::UploadEditedFile(const std::string& path) {
    // Both backup fields are reset on each call, so callers see only this upload's backup result.
    FBackupPath.clear();
    FBackupOk = true;
    auto client = MakePreviewClient(FServer, kEditTransferTimeoutMs, Progress);
    FLastCode = client->UploadFile2(path, "", FFileKey);
    if (FLastCode == RC_CanUpload) {
        EraseCheckout(FIniFilePath, FFileKey);
        return true;
    }
    if (FLastCode == RC_PendingApproval) {
        Log(Texts.WLS_Audit);
        EraseCheckout(FIniFilePath, FFileKey);
        return true;
    }
    // RC_InWriteAudit clears the log, so its message and the backup line are the only lines left.
    if (FLastCode == RC_InWriteAudit) {
        ClearLog();
        Log(Texts.WLS_InWriteAudit);
    } else {
        Log(client->GetLastError());
    }
    // The edit is kept whatever happens: under the document's name in the documents folder (a
    // taken name gets a number), else in the fallback folder.
    std::string name = FSourceFileName.empty() ? ExtractFileName(path) : FSourceFileName;
    FBackupOk = BackupEditedFile(path, name, DocumentsFolder, FallbackFolder, FBackupPath);
    Log(Texts.WLS_UplaodError2 + FBackupPath);
    return false;
}

bool TEditSession::UnlockEditedFile() {
    // True only when the server answers RC_Done.
    return MakePreviewClient(FServer, kEditTransferTimeoutMs)->UnLockFile(true, FFileKey) == RC_Done;
}

}  // namespace zt
