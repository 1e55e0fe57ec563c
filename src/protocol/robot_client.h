// TRobotTcpClient: every command of the document server, the session identity, the language tag and
// the file channel (uploads and downloads with resume). One object per task; each command opens and
// closes its own connection; header fields a command does not set keep their previous values.
//
// Failure conventions: methods documented "raises" let TTransferError (connection, timeout, TLS,
// malformed reply) reach the caller after closing the connection; methods documented "no raise"
// report failure through their result (empty text, 0, a default) and keep the error text in
// GetLastError().
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/language.h"
#include "common/vocabulary.h"
#include "protocol/pipe_client.h"

namespace zt {

struct TTidyFile;
class TRobotTcpClient;

// Progress of a transfer: the total byte count and the bytes done so far.
using TDoTransmitState = std::function<void(TRobotTcpClient& Sender, int64_t AllSize, int64_t ComplateSize)>;
// Once per transferred block.
using TDoWorkEx = std::function<void(TRobotTcpClient& Sender)>;
// A transfer failed with this error (before it is mapped to a result code).
using TDoSocketError = std::function<void(const std::exception& Error)>;

// Block size of every file-data read and write on the file channel.
inline constexpr size_t kTransferBlockSize = 32768;

// TranStyle of GetOrgStructure that asks for the data-import form.
inline constexpr uint8_t TS_DataImport = 3;

class TRobotTcpClient : public TPipeTcpClient {
public:
    explicit TRobotTcpClient(bool IsSSL = false);
    ~TRobotTcpClient() override;

    // ---- session ----
    void SetUserEncryptId(const std::string& Value);
    const std::string& UserEncryptId() const { return FUserEncryptId; }
    // "[EncryptCode]" + identity + "[/EncryptCode]", empty before SetUserEncryptId.
    const std::string& UserEncryptStr() const { return FUserEncryptStr; }
    void SetLanguage(int language) { FLanguage = language; }
    int Language() const { return FLanguage; }
    bool IsBackupOldFile() const { return FIsBackupOldFile; }
    void SetIsBackupOldFile(bool v) { FIsBackupOldFile = v; }
    bool IsPostMessage() const { return FIsPostMessage; }
    void SetIsPostMessage(bool v) { FIsPostMessage = v; }

    // Message of a result code in this client's language (empty for codes without a message).
    std::string GetDesc(uint8_t Code) const;
    void GetDesc(uint8_t Code, std::string& Text) const { Text = GetDesc(Code); }
    // Connects unless the connection is open.
    void EnsureConnected();

    // ---- transfer hooks ----
    TDoTransmitState OnTransmitState;  // progress during a data phase
    TDoTransmitState OnTransmitOver;   // end of a data phase
    TDoWorkEx OnWorkEx;                // once per block
    TDoSocketError OnSocketError;      // a transfer failed with an error
    // Caller-owned flag read once per block; 1 stops the transfer. None by default.
    std::atomic<int32_t>* PIsBreak = nullptr;

    // ---- session and server status ----
    // Command 84 (no session prefix). 'V': UserName, UserId (the session identity) and UserId2 are
    // filled; 'R'/'X': FErrorTxt := the reply text; other (0 when the exchange failed): FErrorTxt
    // keeps the exchange's error. No raise.
    uint8_t Login(const std::string& Name, const std::string& PassWord, int32_t& UserId2, std::string& UserName,
                  std::string& UserId, const std::string& BindingPort, const std::string& BindingIp,
                  const std::string& Mac);
    // Command 108: 'P' when Text is a pending message; 0 on any error.
    uint8_t GetUserMsg(const std::string& ServerHost, std::string& Text);
    // Command 109: seconds between message polls (tag "Space"); 60 when absent or on failure.
    int GetMsgSpace();

    // ---- organisation and folders ----
    uint8_t GetOrgStructure(std::string& Text, uint8_t TranStyle);                  // 90, raises
    uint8_t GetOwnerFolders(int32_t Ownerid, std::string& Text);                    // 64, raises
    uint8_t GetSubFolders(int32_t Ownerid, int32_t FolderId, std::string& Text);    // 69, raises
    uint8_t LoadFolderFiles(int32_t Ownerid, std::string& Text, int64_t FolderId);  // 65, raises
    // Command 40: one line per file; "no power" without permission. No raise (empty text).
    void GetFolderFilesText(int32_t Ownerid, int64_t FolderId, bool IsIncludeSize, std::string& Text);
    // Command 41: creates the relative folder paths (one per line) below FolderId. No raise.
    void CreateFolderTree(int32_t Ownerid, int64_t FolderId, const std::string& Folders);
    // Command 78: the reply text with "PathStr" and "PathIdStr". No raise (empty text).
    void GetServerPath(bool IsFolder, std::string& Text, int64_t FileKey);
    int64_t GetUserSpecificFolderID(int32_t Ownerid);  // 73, no raise (0)
    uint8_t CreateFolder(int32_t Ownerid, int32_t FatherFolderId, int64_t& NewFolderId,
                         const std::string& FolderName);                          // 79, raises
    uint8_t GetFoldersDesc(int32_t Ownerid, std::string& Text);                   // 42, raises
    uint8_t GetFolderList(int32_t Ownerid, std::string& Text, int64_t FolderId);  // 47, raises
    uint8_t GetFileList(int32_t Ownerid, std::string& Text, int64_t FolderId);    // 35, raises
    void RefreshFolder(int32_t Ownerid, int64_t FolderId);                        // 44, no raise
    // Command 142: 1 deleted, else a result code (0 when the exchange failed). No raise.
    uint8_t DeleteFolder(int32_t Ownerid, int64_t FolderId);

    // ---- documents ----
    // Command 144: 1 deleted, else a result code (0 when the exchange failed). No raise.
    uint8_t DeleteFile(int32_t Ownerid, int64_t FileKey);
    uint8_t GetFileName(std::string& Text, int64_t FileKey);           // 72, raises
    uint8_t RetrieveFileDesc(std::string& Text, int64_t FileKey);      // 49, raises
    uint8_t UpdateFileDesc(const std::string& Text, int64_t FileKey);  // 50, raises
    // Command 54 with the key enciphered. No raise (empty text).
    void UpdateFileExtInfo(const std::string& FieldAndValue, std::string& Text, int64_t FileKey);
    // Command 53: records an operation (62 printed, 63 print preview). No raise.
    void RecordOperation(int64_t FileKey, int32_t Opr);
    uint8_t GetResourceInfo(std::string& Text, int64_t FileKey);         // 37, raises
    uint8_t GetFilePrtList(const std::string& Cond, std::string& Text);  // 45, raises

    // ---- locks, versions and download checks ----
    // Command 76: 1 locked; otherwise FErrorTxt := GetDesc(code). No raise (0 on failure).
    uint8_t LockFile(int64_t FileKey);
    // Command 75: 1 unlocked; otherwise FErrorTxt := GetDesc(code). No raise.
    uint8_t UnLockFile(bool IsCancel, int64_t FileKey);
    // Command 77: the server's modification time. Throws TTransferError (kind Other) when the reply
    // is not a ticks number, also when the exchange failed (empty reply).
    void GetLastModifyTime(TDateTime& Time, int64_t FileKey);
    // Command 46: 1 when a change of the document waits for approval. Raises.
    int32_t IsInWriteAudit(int64_t FileKey);
    // Command 63: newest version of every document of a folder. No raise.
    void GetNewVer(int32_t Ownerid, bool IsIncludeSub, std::string& Text, const std::string& Cond, int64_t FolderId);
    // Command 51: 10 allowed; otherwise FErrorTxt := GetDesc(code). Raises.
    uint8_t CanDownloadFile(int64_t FileKey);
    // Command 52: local-versus-server check; the reply text (tags "Dt" and "Size"). No raise.
    void CompareServerFile(int64_t FileKey, const std::string& LocDT, int64_t LocSize, std::string& Text);

    // ---- upload limits, batch lists and notices ----
    // Command 68: largest upload in megabytes; 200 when the exchange failed.
    int32_t GetMaxFileSize();
    // Command 68 again (right after GetMaxFileSize on the same object): allowed extension codes.
    // Raises.
    void GetFileType(std::vector<int32_t>& Types);
    // Command 39: "UploadLimitB" and "UploadLimitT" (0 when absent or on failure).
    void GetUploadLimit(std::array<int32_t, 2>& Limits);
    // Command 66: CondText is the batch task written as task text. Raises.
    uint8_t GetDownloadFiles(const std::string& CondText, std::string& FileTxt, std::string& ErrorTxt,
                             std::string& FolderInfo, std::string& FileSummary);
    // The same with each file line handed to OnFileLine as the reply arrives: the list of a large
    // folder tree is never held. A reply whose file list never closes raises (after its complete
    // lines were handed out).
    uint8_t GetDownloadFiles(const std::string& CondText, const std::function<void(std::string_view)>& OnFileLine,
                             std::string& ErrorTxt, std::string& FolderInfo, std::string& FileSummary);
    uint8_t SendFileMsg(int32_t Ownerid, const std::string& Text);  // 74, raises

    // ---- users, groups and logs ----
    void GetUserGroup(std::string& Text);                         // 33, no raise
    uint8_t GetAllUsersList(std::string& Text);                   // 48, raises
    uint8_t GetMyGroups(std::string& Text);                       // 92, raises
    void GetServerFileNum(int32_t GroupID, std::string& Text);    // 38, no raise
    uint8_t GetLogs(const std::string& Cond, std::string& Text);  // 36, raises

    // ---- generic access ----
    // Any framed command with a caller-built body; the reply type. Raises.
    uint8_t ApiPostText(uint8_t Number, const std::string& Body, std::string& Text);
    // Connect and disconnect; false on any error (FErrorTxt := its message).
    bool ApiConnectTest();

    // ---- file channel (bodies in robot_transfer.cpp) ----
    uint8_t UploadFile(int32_t DestOwnerId, const std::string& SubFolderName, int64_t& FileKey, const TTidyFile& File,
                       int64_t DestFolderId);
    uint8_t UploadFile2(const std::string& LocalPath, const std::string& Cond, int64_t FileKey);
    int32_t UploadKmItemFile(const std::string& Ext, std::istream& Stream, uint8_t& Code, int64_t FileKey);
    uint8_t DownloadFile(const std::string& LocalPath, const std::string& Cond, int64_t FileKey);
    uint8_t DownloadFile(const std::string& LocalPath, const std::string& Cond, TDateTime& ServerTime, int64_t FileKey);
    uint8_t DownloadFile2(const std::string& LocalPath, int64_t FileKey);
    int32_t ApiReceiveFile(const std::string& Request, const std::string& LocalPath, TDateTime ServerTime);

    // Session prefix + "[FileKey]" etc. are built with these (also used by the file channel).
    std::string LanguageTag() const;

protected:
    // Opens the file channel: connects if needed, writes "RIZOV_FILE /TCP/1.0", the sub-command as a
    // 32-bit integer and the request text hex-wrapped (EncodeHexName) as one line, then reads and
    // returns the 32-bit reply code. Errors propagate; the caller disconnects. FollowUp, when not
    // empty, leaves in the same write after the request line: bytes of the next step that do not
    // depend on the reply (they wait on the server until it reads them).
    int32_t OpenFileChannel(int32_t SubCommand, const std::string& RequestText, const std::string& FollowUp = {});

    // A framed command that raises: sets the command number, sends Body, returns the reply type and
    // the reply text; the connection is closed in every case.
    // AsText: the reply body is decoded as it arrives and RecStream stays empty (large replies).
    uint8_t PostFramed(uint8_t Number, const std::string& Body, std::string& Text, bool AsText = false);
    // The same with the reply text handed to onText piece by piece as it arrives.
    uint8_t PostFramed(uint8_t Number, const std::string& Body, const std::function<void(std::string_view)>& onText);
    // Sends Body and runs exchange (which reads the reply) on a connection, once more on a new one when
    // a kept connection failed before any answer; the connection is closed in every case.
    void ExchangeWithRetry(const std::string& Body, const std::function<void()>& exchange);
    // The reply text of a no-raise command read as a result code (its low 8 bits; 0 when not a number).
    static uint8_t TextToCode(const std::string& Text);
    // "[EncryptCode]" + identity + "[/EncryptCode]" regardless of whether the identity is set.
    std::string EncryptCodeTag() const;

    // Data phases and their helpers (robot_transfer.cpp).
    void SendStreamResumable(std::istream& Stream);
    void SendFileResumable(const std::string& Path);
    void SendStreamWhole(std::istream& Stream);
    void SendFileWhole(const std::string& Path);
    // ProposalSent: the proposal "0, 0" already left with the request (DownloadExchange).
    void ReceiveFileResumable(const std::string& Path, int64_t& Size, bool IsReplace, TDateTime ServerTime,
                              bool ProposalSent = false);
    void BackupOldFile(const std::string& Path, std::string& BackupName);
    uint8_t DownloadExchange(const std::string& LocalPath, const std::string& Cond, TDateTime& ServerTime,
                             int64_t FileKey, bool IsReplace);
    // True when the download may go on; false after setting FErrorTxt for result 52.
    bool CheckServerNotOlder(const std::string& Path, int64_t FileKey);
    void MapTransferException(const std::exception& Error, uint8_t& Code, std::string& Text);

    std::string FUserEncryptId;
    bool FIsBackupOldFile = true;
    bool FIsPostMessage = true;
    int FLanguage = HSL_NONE;
    std::string FUserEncryptStr;
    // The last download's data phase read the reply to its trailer, and the trailer was accepted.
    bool FReplyRead = false;
    // The last resumable upload sent every byte of its file.
    bool FSentAll = false;
    // The one 32 KiB block buffer of the data phases, allocated on first use.
    std::vector<char> FBlock;
};

// What every caller sets on a new client: server address, TLS, session identity and language.
struct TRobotClientSettings {
    std::string ServerHost = "127.0.0.1";
    int ServerPort = kClientDefaultPort;
    bool IsSSL = false;
    std::string EncryptUserID;
    int Language = kDefaultLanguage;
    int ReadTimeout = 30000;
};

std::unique_ptr<TRobotTcpClient> MakeRobotClient(const TRobotClientSettings& Settings);

class TClientConfigX;
// The settings every caller takes from the settings store: ServerHost, ServerPort, IsSSL,
// EncryptUserID and SysLanguage (read timeout 30000 ms).
TRobotClientSettings RobotClientSettings(TClientConfigX& Config);
std::unique_ptr<TRobotTcpClient> MakeRobotClientFromConfig(TClientConfigX& Config);
// Same from the global settings store.
std::unique_ptr<TRobotTcpClient> MakeRobotClientFromConfig();

}  // namespace zt
