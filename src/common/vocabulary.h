// The numbers the client, ztserver, ztcli and the tests share, named once: command numbers of the
// framed exchange, file-channel sub-commands, result codes, batch task states and kinds, window
// messages and web-command codes. Plain constants (not enum classes) so that they drop into the
// byte fields of the wire records and into switch statements as they are.
#pragma once

#include <cstdint>

#include "common/language.h"

namespace zt {

// The language type and its one default (kDefaultLanguage): common/language.h.

// The two default ports. A settings store without a usable "ServerPort" gives the port the server is
// installed on by default; a protocol client that has not been given the settings yet (and ztserver
// started without --port) uses the port of the local development server, so that a bare client and a
// bare ztserver find each other on loopback.
inline constexpr int kSettingsDefaultServerPort = 8088;
inline constexpr int kClientDefaultPort = 8090;

// ---- command numbers (the frame header's TranType on a request) ----
inline constexpr uint8_t CMD_IpTest = 0;  // reachability test, empty body
inline constexpr uint8_t CMD_GetServerStatus = 22;
inline constexpr uint8_t CMD_GetUserGroup = 33;
inline constexpr uint8_t CMD_GetFileList = 35;
inline constexpr uint8_t CMD_GetLogs = 36;
inline constexpr uint8_t CMD_GetResourceInfo = 37;
inline constexpr uint8_t CMD_GetServerFileNum = 38;
inline constexpr uint8_t CMD_GetUploadLimit = 39;
inline constexpr uint8_t CMD_GetFolderFilesText = 40;
inline constexpr uint8_t CMD_CreateFolderTree = 41;
inline constexpr uint8_t CMD_GetFoldersDesc = 42;
inline constexpr uint8_t CMD_RefreshFolder = 44;
inline constexpr uint8_t CMD_GetFilePrtList = 45;
inline constexpr uint8_t CMD_IsInWriteAudit = 46;
inline constexpr uint8_t CMD_GetFolderList = 47;
inline constexpr uint8_t CMD_GetAllUsersList = 48;
inline constexpr uint8_t CMD_RetrieveFileDesc = 49;
inline constexpr uint8_t CMD_UpdateFileDesc = 50;
inline constexpr uint8_t CMD_CanDownloadFile = 51;
inline constexpr uint8_t CMD_CompareServerFile = 52;
inline constexpr uint8_t CMD_RecordOperation = 53;
inline constexpr uint8_t CMD_UpdateFileExtInfo = 54;
inline constexpr uint8_t CMD_GetNewVer = 63;
inline constexpr uint8_t CMD_GetOwnerFolders = 64;
inline constexpr uint8_t CMD_LoadFolderFiles = 65;
inline constexpr uint8_t CMD_GetDownloadFiles = 66;
inline constexpr uint8_t CMD_GetFileType = 68;  // also the maximum file size (FreeInt of the reply)
inline constexpr uint8_t CMD_GetSubFolders = 69;
inline constexpr uint8_t CMD_GetFileName = 72;
inline constexpr uint8_t CMD_GetUserSpecificFolderID = 73;
inline constexpr uint8_t CMD_SendFileMsg = 74;
inline constexpr uint8_t CMD_UnLockFile = 75;
inline constexpr uint8_t CMD_LockFile = 76;
inline constexpr uint8_t CMD_GetLastModifyTime = 77;
inline constexpr uint8_t CMD_GetServerPath = 78;
inline constexpr uint8_t CMD_CreateFolder = 79;
inline constexpr uint8_t CMD_Login = 84;
inline constexpr uint8_t CMD_GetOrgStructure = 90;
inline constexpr uint8_t CMD_GetMyGroups = 92;
inline constexpr uint8_t CMD_GetUserMsg = 108;
inline constexpr uint8_t CMD_GetMsgSpace = 109;
inline constexpr uint8_t CMD_DeleteFolder = 142;
inline constexpr uint8_t CMD_DeleteFile = 144;

// ---- file-channel sub-commands (the 32-bit number after the channel's opening) ----
inline constexpr int32_t FC_Upload = 1;
inline constexpr int32_t FC_Download = 2;
inline constexpr int32_t FC_UploadVersion = 3;
inline constexpr int32_t FC_UploadKmItem = 5;
inline constexpr int32_t FC_ApiReceive = 8;

// ---- result codes of file operations and transfers (0 to 127); texts in protocol/result_codes ----
inline constexpr uint8_t RC_Unknown = 0;
inline constexpr uint8_t RC_Done = 1;       // lock, unlock or delete done (no text)
inline constexpr uint8_t RC_NetError = 2;   // transfer failed on the connection
inline constexpr uint8_t RC_CanUpload = 3;  // upload accepted, data phase follows
inline constexpr uint8_t RC_Duplicate = 4;
inline constexpr uint8_t RC_UserDisabled = 5;
inline constexpr uint8_t RC_NoSpace = 6;
inline constexpr uint8_t RC_BadUser = 7;  // not a valid user (no or an expired session)
inline constexpr uint8_t RC_FileGone = 8;
inline constexpr uint8_t RC_CanDownload = 10;  // download allowed, data phase follows
inline constexpr uint8_t RC_LocalWrite = 11;   // local file could not be written
inline constexpr uint8_t RC_LocalOpen = 12;    // local file could not be opened
inline constexpr uint8_t RC_NoPrivilege = 13;
inline constexpr uint8_t RC_Locked = 14;
inline constexpr uint8_t RC_OldVersion = 15;
inline constexpr uint8_t RC_Unchanged = 16;  // content unchanged
inline constexpr uint8_t RC_NotCheckedOut = 17;
inline constexpr uint8_t RC_FolderGone = 18;
inline constexpr uint8_t RC_HasLockedFile = 19;
inline constexpr uint8_t RC_ServerStatusFailed = 20;  // failure value of GetServerStatus
inline constexpr uint8_t RC_DuplicateFolder = 20;     // the same code as a server answer to folder creation
inline constexpr uint8_t RC_SaveError = 21;
inline constexpr uint8_t RC_PendingApproval = 29;  // stored, waits for change approval
inline constexpr uint8_t RC_InWriteAudit = 30;     // a change waits for approval: no upload, no lock
inline constexpr uint8_t RC_TooLarge = 34;
inline constexpr uint8_t RC_ServerOlder = 52;       // server file older than the local one
inline constexpr uint8_t RC_UploadErrorLine = 100;  // upload refused, a hex-wrapped error line follows
inline constexpr uint8_t RC_BatchQuickFail = 101;   // batch upload failed with 2 right after its start
inline constexpr uint8_t RC_OtherError = 127;       // transfer error of an unrecognised kind

// ---- batch tasks: kind, source kind and state ----
enum TTranStyle : uint8_t { TS_Default = 0, TS_Upload = 1, TS_Download = 2 };
inline constexpr uint8_t FF_File = 1;
inline constexpr uint8_t FF_Folder = 2;

inline constexpr uint8_t ST_Unknown = 0;
inline constexpr uint8_t ST_Init = 1;
inline constexpr uint8_t ST_Processing = 2;
inline constexpr uint8_t ST_Paused = 3;
inline constexpr uint8_t ST_Completed = 4;
inline constexpr uint8_t ST_Waiting = 5;
inline constexpr uint8_t ST_Error = 6;
inline constexpr uint8_t ST_Deleted = 9;

// ---- window messages (fixed numbers) ----
// Numbered messages exist only where processes meet: a starting process posts UM_TRAY and
// UM_BRINGTOFRONT to the running main window over the instance channel, which translates them into
// calls. Inside the program nothing posts numbers: workers raise typed events (batch/batch_events.h)
// through the owner executor, and the main window queues calls to itself. UM_RUN, UM_WEBMSG and
// UM_SETMSGTYPE keep their numbers for logs and tests that name the step.
inline constexpr uint32_t WM_SYSCOMMAND_MSG = 274;
inline constexpr intptr_t SC_MINIMIZE_CMD = 0xF020;
inline constexpr uint32_t UM_TRAY = 1135;  // lParam kTrayLeftButtonDown: restore
inline constexpr uint32_t UM_CLOSE = 1136;
inline constexpr uint32_t UM_DELTRAY = 1137;
inline constexpr uint32_t UM_RUN = 1144;
inline constexpr uint32_t UM_WEBMSG = 1174;
inline constexpr uint32_t UM_BRINGTOFRONT = 1280;
inline constexpr uint32_t UM_SETMSGTYPE = 1281;
inline constexpr intptr_t kTrayLeftButtonDown = 513;
inline constexpr intptr_t kTrayRightButtonDown = 516;

// ---- web-command codes (the number a browser page hands to the client) ----
inline constexpr int WC_None = 0;
inline constexpr int WC_ClipboardText = 11;
inline constexpr int WC_ClipboardText2 = 12;
inline constexpr int WC_Preview = 13;
inline constexpr int WC_OpenViewCopy = 14;
inline constexpr int WC_EditOnline = 15;
inline constexpr int WC_SetCheckOutPath = 16;
inline constexpr int WC_GetNewVer = 17;
inline constexpr int WC_CheckOut = 18;
inline constexpr int WC_CancelCheckOut = 19;
inline constexpr int WC_CheckIn = 20;
inline constexpr int WC_Capture = 21;
inline constexpr int WC_ClipboardUpload = 22;
inline constexpr int WC_MailTest = 23;
inline constexpr int WC_BatchDownload = 25;
inline constexpr int WC_EditInOwnProgram = 26;
inline constexpr int kMaxWebCode = 511;  // codes accepted from the command line and hand-off file

}  // namespace zt
