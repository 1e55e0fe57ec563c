// The client's per-user settings: one tag-field text kept in memory and written to "qrn.sys" in the
// config folder (UTF-16LE with byte-order mark, CR LF after each field, fields in the order they were
// first set), plus three display choices in "qrn.dsc" read and written on every access.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.h"
#include "common/language.h"

namespace zt {

enum TStartStyle : int {
    SS_NONE = 0,     // identity from the client's own sign-in, or none
    SS_ACTIVTX = 1,  // identity handed over by the browser, forgotten at exit
    MODEL_EXE = 2,
};

// One document security level offered by the server.
struct TScInfo {
    uint8_t SC = 0;
    std::string CnName;
    std::string EngName;
    std::string Icon;
};

// Left, top, width and height of the last preview window.
struct TPreviewRect {
    int Left = 0;
    int Top = 100;
    int Width = 800;
    int Height = 680;
    bool operator==(const TPreviewRect&) const = default;
};

class TClientConfigX {
public:
    // Builds the file name (GetConfigPath() + "qrn.sys") and loads the file; a missing, unreadable
    // or empty file gives all defaults.
    TClientConfigX();

    // Writes the settings text atomically (file 0600, folder 0700); an empty text writes nothing;
    // failures are swallowed (the old file stays).
    void Save();
    // StartStyle SS_NONE, no identity, UserId 0, UserName empty; then Save.
    void Clear();
    std::string GetConfigPath() const;

    const std::string& ConfigFileName() const { return FConfigFileName; }
    // The whole settings text (the batch worker reads "OnlyTimeCheck" from it).
    const std::string& ConfigText() const { return FConfigStr; }

    // Any key, trimmed; any key, set in place or appended. A value that would break the tag text
    // (see StorableSettingsValue) is refused: the old value stays and false is returned.
    std::string GetValueEx(std::string_view name) const;
    bool SetValueEx(std::string_view name, std::string_view value);

    std::string ServerHost() const;
    void SetServerHost(std::string_view v);
    int32_t ServerPort() const;  // 8088 when missing, 0 or not a number
    void SetServerPort(int32_t v);
    bool IsSSL() const;
    void SetIsSSL(bool v);
    // "https://" or "http://" + host + ":" + port.
    std::string ServerUrl() const;

    // The plain session identity, kept enciphered under "EncryptId" with the adapter list as key.
    std::string EncryptUserID();
    void SetEncryptUserID(std::string_view v);
    int32_t UserId() const;  // "OwnerId2"
    void SetUserId(int32_t v);
    std::string UserName() const;  // "OwnerName"
    void SetUserName(std::string_view v);
    std::string LoginName() const;
    void SetLoginName(std::string_view v);
    std::string LoginPassword() const;  // stored enciphered with the pass phrase
    void SetLoginPassword(std::string_view v);
    bool AutoLogin() const;
    void SetAutoLogin(bool v);
    bool SaveLoginInfo() const;
    void SetSaveLoginInfo(bool v);
    bool SavePassword() const;
    void SetSavePassword(bool v);
    TStartStyle StartStyle() const;
    void SetStartStyle(TStartStyle v);
    // Cached on first read; setting writes the key only (takes effect with a new store).
    THS_Language SysLanguage();
    void SetSysLanguage(THS_Language v);

    // Folders end with "/" and are created on read.
    std::string WorkRoot() const;  // default GetPersonalPath() + "ZT/work/"
    void SetWorkRoot(std::string_view v);
    std::string LastCheckoutPath() const;  // default GetPersonalPath() + "ZT/"
    void SetLastCheckoutPath(std::string_view v);
    std::string DownloadRoot() const;  // as stored; GetPersonalPath() when missing or not a folder
    void SetDownloadRoot(std::string_view v);
    int32_t LastGroupId() const;
    void SetLastGroupId(int32_t v);
    std::string FileExtInfo() const;
    void SetFileExtInfo(std::string_view v);
    TPreviewRect PreviewRect() const;
    void SetPreviewRect(const TPreviewRect& r);
    TDateTime LastTimeOfViewMsg() const;  // now - 365 days when missing or unreadable
    void SetLastTimeOfViewMsg(TDateTime v);
    int32_t EnableQR() const;
    void SetEnableQR(int32_t v);

    std::string BindingIp() const;
    void SetBindingIp(std::string_view v);
    int32_t BindingPort() const;
    void SetBindingPort(int32_t v);
    std::string MyPicFileName() const;  // "MyPic"
    void SetMyPicFileName(std::string_view v);
    std::string MsgRoot() const;  // default GetConfigPath() + "msg/"; created
    void SetMsgRoot(std::string_view v);
    bool IsInit() const;  // "ParameterInit"
    void SetIsInit(bool v);
    std::string FontName() const;
    void SetFontName(std::string_view v);
    int32_t FontSize() const;
    void SetFontSize(int32_t v);
    int32_t FontColor() const;
    void SetFontColor(int32_t v);
    std::string FontStyle() const;
    void SetFontStyle(std::string_view v);
    bool ShowBackupTask() const;  // default true
    void SetShowBackupTask(bool v);
    bool AutovuexOpenOfficeFile() const;
    void SetAutovuexOpenOfficeFile(bool v);
    bool IsCreateShortcut() const;
    void SetIsCreateShortcut(bool v);
    bool HorizontalOfImagePrint() const;
    void SetHorizontalOfImagePrint(bool v);
    int32_t WebSocketPort() const;  // 13100 when missing or not a number
    void SetWebSocketPort(int32_t v);

    // Display file "qrn.dsc", read and written on every access.
    bool DisplayEditGuide() const;  // "NotShowEditGuide": true unless "1"
    void SetDisplayEditGuide(bool v);
    std::string LastUploadPath() const;
    void SetLastUploadPath(std::string_view v);
    bool IsIncludeRoot() const;  // true unless "0"
    void SetIsIncludeRoot(bool v);

    // Security levels from the server; never stored.
    std::vector<TScInfo>& ScInfos() { return FScInfos; }
    const std::vector<TScInfo>& ScInfos() const { return FScInfos; }

    // The source of the machine key for the identity (GetMacAddressList by default).
    void SetMachineKeySource(std::function<std::string()> source) { FMachineKey = std::move(source); }

private:
    bool GetBool(std::string_view key, bool def) const;
    void SetBool(std::string_view key, bool v);
    int32_t GetInt(std::string_view key, int32_t def) const;
    void SetInt(std::string_view key, int32_t v);
    std::string FolderValue(std::string_view key, std::string_view defaultSub) const;
    std::string DisplayFileName() const;
    std::string GetDisplayValue(std::string_view key) const;
    void SetDisplayValue(std::string_view key, std::string_view value);

    std::string FEncryptUserTxt;
    std::string FConfigFileName;
    std::string FConfigStr;
    THS_Language FLanguage = HSL_NONE;
    std::vector<TScInfo> FScInfos;
    std::function<std::string()> FMachineKey;
};

// The one check of every value written to the settings and display files: control characters (codes
// 0 to 31 and 127) are removed; a value that then holds its own closing tag ("[/key]") or the opening
// tag of any settings key (letter case ignored) is refused (false). Tag text by design (the server's
// "FileExtInfo") keeps its other inner tags.
bool StorableSettingsValue(std::string_view key, std::string_view value, std::string& stored);

// The process-wide store, created on first use.
TClientConfigX& ClientConfig();
// Replaces the process-wide store with a freshly loaded one (the old one is dropped without saving).
// References taken before stay valid for the old object only until the call; take them anew after.
void RecreateClientConfig();

}  // namespace zt
