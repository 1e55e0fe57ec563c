/*
 * Keeps the client's settings as one tag-field text in memory, loaded once in the constructor and
 * written back only by Save or Clear, while the display file is read and rewritten on each display
 * access. Every typed getter reads through GetValueEx, and every setter goes through SetValueEx or
 * SetDisplayValue, so each value passes StorableSettingsValue before it is stored. Booleans are
 * stored as "1"/"0" and integers as decimal text, and folder getters turn backslashes into
 * slashes, add a trailing slash and create the folder. A mutex guards the single process-wide
 * instance, which RecreateClientConfig can swap out.
 */
#include "common/clientconfig.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "common/adapters.h"
#include "common/cipher.h"
#include "common/folders.h"
#include "common/strutil.h"
#include "common/sysinfo.h"
#include "common/tagtext.h"
#include "common/textfile.h"
#include "common/unicode.h"
#include "common/vocabulary.h"

namespace zt {

namespace {

// Both file names are joined to the config folder: this one holds the main settings, and
// kDisplayFile holds the three display choices.
constexpr char kConfigFile[] = "qrn.sys";
constexpr char kDisplayFile[] = "qrn.dsc";

// Writes a settings-style text as UTF-16LE with BOM, atomically, owner-only.
bool SaveSettingsText(const std::string& fileName, const std::string& text) {
    // An empty text counts as success and touches nothing, so an empty in-memory store leaves an
    // existing file as it was.
    if (text.empty()) return true;
    try {
        const std::string folder = ExtractParentPath(fileName);
        if (!folder.empty()) {
            // The folder is created and narrowed to owner access before the file is written into
            // it.
            EnsureDirectory(folder);
            ::chmod(folder.c_str(), 0700);
        }
        // The UTF-16LE byte-order mark comes first, then the text converted from UTF-8.
        std::string bytes = "\xFF\xFE";
        bytes += Utf8ToUtf16LeBytes(text);
        WriteFileAtomic(fileName, bytes, 0600);
        return true;
    } catch (...) {
        return false;
    }
}

// Every key the settings and display files hold; an opening tag of one of them never appears inside a
// value, so no value can plant a field that is read before the real one.
constexpr std::string_view kSettingsKeys[] = {"AutoLogin",
                                              "AutovuexOpenOfficeFile",
                                              "BatchFilesInFlight",
                                              "BindingIp",
                                              "BindingPort",
                                              "DownloadRoot",
                                              "EnableQR",
                                              "EncryptId",
                                              "FileExtInfo",
                                              "FontColor",
                                              "FontName",
                                              "FontSize",
                                              "FontStyle",
                                              "HorizontalOfImagePrint",
                                              "IsCreateShortcut",
                                              "IsIncludeRoot",
                                              "IsSSL",
                                              "Language",
                                              "LastCheckoutPath",
                                              "LastGroupId",
                                              "LastTimeOfViewMsg",
                                              "LastUploadPath",
                                              "LoginName",
                                              "LoginPassword",
                                              "LoginPasswordServer",
                                              "MsgRoot",
                                              "MyPic",
                                              "NotShowEditGuide",
                                              "OnlyTimeCheck",
                                              "OwnerId2",
                                              "OwnerName",
                                              "ParameterInit",
                                              "PreviewRect",
                                              "SaveLoginInfo",
                                              "SavePassword",
                                              "ServerHost",
                                              "ServerPort",
                                              "ShowBackupTask",
                                              "SignedTokenServers",
                                              "StartStyle",
                                              "UrlTrustedServers",
                                              "WebSocketPort",
                                              "WorkRoot"};

std::string ToSlashes(std::string v) {
    for (char& c : v) {
        if (c == '\\') c = '/';
    }
    return v;
}

}  // namespace

// The lambda calls GetMacAddressList on every use, so each encipher or decipher uses the adapters
// present at that moment, not at construction. SetMachineKeySource replaces it.
TClientConfigX::TClientConfigX() : FMachineKey([] { return GetMacAddressList(); }) {
    FConfigFileName = zt::GetConfigPath() + kConfigFile;
    FLanguage = HSL_NONE;
    // The file is read only here. Changes made to it later are not seen until a new store is
    // built.
    FConfigStr = LoadTextFile(FConfigFileName);
    // With the cache empty, EncryptUserID deciphers "EncryptId" on its first call.
    FEncryptUserTxt.clear();
}

void TClientConfigX::Save() { SaveSettingsText(FConfigFileName, FConfigStr); }

// SetEncryptUserID("") stores the encryption of empty text, which is empty, so "EncryptId" stays
// present with an empty value.
void TClientConfigX::Clear() {
    SetStartStyle(SS_NONE);
    SetEncryptUserID("");
    SetUserId(0);
    SetUserName("");
    Save();
}

std::string TClientConfigX::GetConfigPath() const { return zt::GetConfigPath(); }

std::string TClientConfigX::GetValueEx(std::string_view name) const { return GetTagValue(FConfigStr, name, true); }

// Control characters are removed before the tag checks, so a tag split by one is still caught.
// With key "LoginName", the value "x[/loginname]y" upper-cases to "X[/LOGINNAME]Y" and is refused.
bool StorableSettingsValue(std::string_view key, std::string_view value, std::string& stored) {
    stored.clear();
    stored.reserve(value.size());
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u != 127) stored += c;
    }
    const std::string upper = AsciiUpper(stored);
    const std::string ukey = AsciiUpper(key);
    // Checking the key's own tags separately also covers keys that are not in kSettingsKeys.
    if (upper.find("[/" + ukey + "]") != std::string::npos || upper.find("[" + ukey + "]") != std::string::npos)
        return false;
    for (std::string_view k : kSettingsKeys) {
        if (upper.find("[" + AsciiUpper(k) + "]") != std::string::npos) return false;
    }
    return true;
}

// A refused value leaves FConfigStr untouched. Nothing goes to disk here, so callers must Save.
bool TClientConfigX::SetValueEx(std::string_view name, std::string_view value) {
    std::string stored;
    if (!StorableSettingsValue(name, value, stored)) return false;
    SetTagValue(name, stored, FConfigStr);
    return true;
}

// Only exact "1" or "0" counts; any other text, empty included, gives def.
bool TClientConfigX::GetBool(std::string_view key, bool def) const {
    const std::string v = GetValueEx(key);
    if (v == "1") return true;
    if (v == "0") return false;
    return def;
}

void TClientConfigX::SetBool(std::string_view key, bool v) { SetValueEx(key, v ? "1" : "0"); }

int32_t TClientConfigX::GetInt(std::string_view key, int32_t def) const { return StrToIntDef(GetValueEx(key), def); }

void TClientConfigX::SetInt(std::string_view key, int32_t v) { SetValueEx(key, std::to_string(v)); }

std::string TClientConfigX::ServerHost() const { return GetValueEx("ServerHost"); }
void TClientConfigX::SetServerHost(std::string_view v) { SetValueEx("ServerHost", v); }

int32_t TClientConfigX::ServerPort() const {
    const int32_t p = GetInt("ServerPort", 0);
    // GetInt's default of 0 makes a missing value, unparsable text and a stored 0 all map to
    // kSettingsDefaultServerPort.
    return p == 0 ? kSettingsDefaultServerPort : p;
}
void TClientConfigX::SetServerPort(int32_t v) { SetInt("ServerPort", v); }

bool TClientConfigX::IsSSL() const { return GetBool("IsSSL", false); }
void TClientConfigX::SetIsSSL(bool v) { SetBool("IsSSL", v); }

std::string TClientConfigX::ServerUrl() const {
    return std::string(IsSSL() ? "https://" : "http://") + ServerHost() + ":" + std::to_string(ServerPort());
}

// If deciphering gives empty text, for example under a different machine key, the cache stays
// empty and the next call tries again.
std::string TClientConfigX::EncryptUserID() {
    if (FEncryptUserTxt.empty()) {
        const std::string stored = GetValueEx("EncryptId");
        if (!stored.empty()) FEncryptUserTxt = DecryptTextWithKey(stored, FMachineKey(), 3);
    }
    return FEncryptUserTxt;
}

void TClientConfigX::SetEncryptUserID(std::string_view v) {
    // The hex output holds no '[' characters, so SetValueEx cannot refuse it and the cache always
    // matches the stored value.
    FEncryptUserTxt = std::string(v);
    SetValueEx("EncryptId", EncryptTextWithKey(v, FMachineKey(), 3));
}

int32_t TClientConfigX::UserId() const { return GetInt("OwnerId2", 0); }
void TClientConfigX::SetUserId(int32_t v) { SetInt("OwnerId2", v); }
std::string TClientConfigX::UserName() const { return GetValueEx("OwnerName"); }
void TClientConfigX::SetUserName(std::string_view v) { SetValueEx("OwnerName", v); }
std::string TClientConfigX::LoginName() const { return GetValueEx("LoginName"); }
void TClientConfigX::SetLoginName(std::string_view v) { SetValueEx("LoginName", v); }
// This value is enciphered with the fixed pass phrase rather than the machine key, and a value
// that cannot be deciphered reads as empty text.
std::string TClientConfigX::LoginPassword() const { return DecryptText(GetValueEx("LoginPassword"), 3); }
void TClientConfigX::SetLoginPassword(std::string_view v) { SetValueEx("LoginPassword", EncryptText(v, 3)); }
bool TClientConfigX::AutoLogin() const { return GetBool("AutoLogin", false); }
void TClientConfigX::SetAutoLogin(bool v) { SetBool("AutoLogin", v); }
bool TClientConfigX::SaveLoginInfo() const { return GetBool("SaveLoginInfo", false); }
void TClientConfigX::SetSaveLoginInfo(bool v) { SetBool("SaveLoginInfo", v); }
bool TClientConfigX::SavePassword() const { return GetBool("SavePassword", false); }
void TClientConfigX::SetSavePassword(bool v) { SetBool("SavePassword", v); }
TStartStyle TClientConfigX::StartStyle() const {
    const int32_t v = GetInt("StartStyle", 0);
    // Any stored number other than 1 or 2, including a missing value, gives SS_NONE.
    return v == SS_ACTIVTX ? SS_ACTIVTX : (v == MODEL_EXE ? MODEL_EXE : SS_NONE);
}
void TClientConfigX::SetStartStyle(TStartStyle v) { SetInt("StartStyle", static_cast<int32_t>(v)); }

THS_Language TClientConfigX::SysLanguage() {
    if (FLanguage != HSL_NONE) return FLanguage;
    // A stored 1 means English and any other positive number Chinese. A value of 0 or no value
    // falls back to checking whether the system language name contains "中文".
    const int32_t v = GetInt("Language", 0);
    if (v > 0) {
        FLanguage = v == 1 ? HSL_ENG : HSL_CN;
    } else {
        FLanguage = GetSystemLanguageName().find("中文") != std::string::npos ? HSL_CN : HSL_ENG;
    }
    return FLanguage;
}
void TClientConfigX::SetSysLanguage(THS_Language v) { SetInt("Language", static_cast<int32_t>(v)); }

// The folder is created on every read, even though the method is const. With no value stored, the
// default is built under the personal path.
std::string TClientConfigX::FolderValue(std::string_view key, std::string_view defaultSub) const {
    std::string v = GetValueEx(key);
    if (!v.empty()) {
        v = IncludeTrailingSlash(ToSlashes(v));
    } else {
        v = GetPersonalPath() + "ZT/" + std::string(defaultSub);
    }
    EnsureDirectory(v);
    return v;
}

std::string TClientConfigX::WorkRoot() const { return FolderValue("WorkRoot", "work/"); }
void TClientConfigX::SetWorkRoot(std::string_view v) {
    // The folder is created only when the value was accepted and is non-empty.
    if (SetValueEx("WorkRoot", v) && !v.empty()) EnsureDirectory(IncludeTrailingSlash(ToSlashes(std::string(v))));
}
std::string TClientConfigX::LastCheckoutPath() const { return FolderValue("LastCheckoutPath", ""); }
void TClientConfigX::SetLastCheckoutPath(std::string_view v) { SetValueEx("LastCheckoutPath", v); }

std::string TClientConfigX::DownloadRoot() const {
    const std::string v = GetValueEx("DownloadRoot");
    std::error_code ec;
    // The error_code overload makes a failing check fall back to the personal path instead of
    // throwing. An existing folder is returned as stored, without slash conversion.
    if (v.empty() || !std::filesystem::is_directory(ToSlashes(v), ec)) return GetPersonalPath();
    return v;
}
void TClientConfigX::SetDownloadRoot(std::string_view v) {
    if (SetValueEx("DownloadRoot", v) && !v.empty()) EnsureDirectory(IncludeTrailingSlash(ToSlashes(std::string(v))));
}

int32_t TClientConfigX::LastGroupId() const { return GetInt("LastGroupId", 0); }
void TClientConfigX::SetLastGroupId(int32_t v) { SetInt("LastGroupId", v); }
std::string TClientConfigX::FileExtInfo() const { return GetValueEx("FileExtInfo"); }
void TClientConfigX::SetFileExtInfo(std::string_view v) { SetValueEx("FileExtInfo", v); }

TPreviewRect TClientConfigX::PreviewRect() const {
    // The four appended -1 fields make sure at least four items exist: "10,20" gives 10, 20, -1,
    // -1, which yields Left 10, Top 20, Width 800, Height 680.
    const std::vector<int32_t> items = SplitInt(GetValueEx("PreviewRect") + ",-1,-1,-1,-1", ',');
    TPreviewRect r;
    r.Left = items[0] < 0 ? 100 : items[0];
    r.Top = items[1] < 0 ? 100 : items[1];
    r.Width = items[2] < 800 ? 800 : items[2];
    r.Height = items[3] < 680 ? 680 : items[3];
    return r;
}
void TClientConfigX::SetPreviewRect(const TPreviewRect& r) {
    SetValueEx("PreviewRect", std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Width) +
                                  "," + std::to_string(r.Height));
}

TDateTime TClientConfigX::LastTimeOfViewMsg() const {
    // A missing or unparsable value gives a time one year before now.
    return TextToDateTimeDef(GetValueEx("LastTimeOfViewMsg"), NowDateTime() - 365);
}
void TClientConfigX::SetLastTimeOfViewMsg(TDateTime v) { SetValueEx("LastTimeOfViewMsg", DateTimeToText(v)); }
int32_t TClientConfigX::EnableQR() const { return GetInt("EnableQR", 0); }
void TClientConfigX::SetEnableQR(int32_t v) { SetInt("EnableQR", v); }

std::string TClientConfigX::BindingIp() const { return GetValueEx("BindingIp"); }
void TClientConfigX::SetBindingIp(std::string_view v) { SetValueEx("BindingIp", v); }
int32_t TClientConfigX::BindingPort() const { return GetInt("BindingPort", 0); }
void TClientConfigX::SetBindingPort(int32_t v) { SetInt("BindingPort", v); }
std::string TClientConfigX::MyPicFileName() const { return GetValueEx("MyPic"); }
void TClientConfigX::SetMyPicFileName(std::string_view v) { SetValueEx("MyPic", v); }
std::string TClientConfigX::MsgRoot() const {
    std::string v = GetValueEx("MsgRoot");
    v = v.empty() ? zt::GetConfigPath() + "msg/" : IncludeTrailingSlash(ToSlashes(v));
    EnsureDirectory(v);
    return v;
}
void TClientConfigX::SetMsgRoot(std::string_view v) { SetValueEx("MsgRoot", v); }
bool TClientConfigX::IsInit() const { return GetBool("ParameterInit", false); }
void TClientConfigX::SetIsInit(bool v) { SetBool("ParameterInit", v); }
std::string TClientConfigX::FontName() const { return GetValueEx("FontName"); }
void TClientConfigX::SetFontName(std::string_view v) { SetValueEx("FontName", v); }
int32_t TClientConfigX::FontSize() const { return GetInt("FontSize", 0); }
void TClientConfigX::SetFontSize(int32_t v) { SetInt("FontSize", v); }
int32_t TClientConfigX::FontColor() const { return GetInt("FontColor", 0); }
void TClientConfigX::SetFontColor(int32_t v) { SetInt("FontColor", v); }
std::string TClientConfigX::FontStyle() const { return GetValueEx("FontStyle"); }
void TClientConfigX::SetFontStyle(std::string_view v) { SetValueEx("FontStyle", v); }
bool TClientConfigX::ShowBackupTask() const { return GetBool("ShowBackupTask", true); }
void TClientConfigX::SetShowBackupTask(bool v) { SetBool("ShowBackupTask", v); }
bool TClientConfigX::AutovuexOpenOfficeFile() const { return GetBool("AutovuexOpenOfficeFile", false); }
void TClientConfigX::SetAutovuexOpenOfficeFile(bool v) { SetBool("AutovuexOpenOfficeFile", v); }
bool TClientConfigX::IsCreateShortcut() const { return GetValueEx("IsCreateShortcut") == "1"; }
void TClientConfigX::SetIsCreateShortcut(bool v) { SetBool("IsCreateShortcut", v); }
bool TClientConfigX::HorizontalOfImagePrint() const { return GetValueEx("HorizontalOfImagePrint") == "1"; }
void TClientConfigX::SetHorizontalOfImagePrint(bool v) { SetBool("HorizontalOfImagePrint", v); }
int32_t TClientConfigX::WebSocketPort() const { return GetInt("WebSocketPort", 13100); }
void TClientConfigX::SetWebSocketPort(int32_t v) { SetInt("WebSocketPort", v); }

std::string TClientConfigX::DisplayFileName() const { return zt::GetConfigPath() + kDisplayFile; }

std::string TClientConfigX::GetDisplayValue(std::string_view key) const {
    // The file is read from disk on every call, and a missing file gives an empty value.
    return GetTagValue(LoadTextFile(DisplayFileName()), key, true);
}

void TClientConfigX::SetDisplayValue(std::string_view key, std::string_view value) {
    const std::string name = DisplayFileName();
    std::string stored;
    // A refused value is dropped without a sign, and the display file is not touched.
    if (!StorableSettingsValue(key, value, stored)) return;
    std::string text = LoadTextFile(name);
    SetTagValue(key, stored, text);
    // The file is rewritten at once, whatever Save does.
    SaveSettingsText(name, text);
}

// The stored key has the opposite sense: "1" means hide the guide.
bool TClientConfigX::DisplayEditGuide() const { return GetDisplayValue("NotShowEditGuide") != "1"; }
void TClientConfigX::SetDisplayEditGuide(bool v) { SetDisplayValue("NotShowEditGuide", v ? "0" : "1"); }
std::string TClientConfigX::LastUploadPath() const { return GetDisplayValue("LastUploadPath"); }
void TClientConfigX::SetLastUploadPath(std::string_view v) { SetDisplayValue("LastUploadPath", v); }
bool TClientConfigX::IsIncludeRoot() const { return GetDisplayValue("IsIncludeRoot") != "0"; }
void TClientConfigX::SetIsIncludeRoot(bool v) { SetDisplayValue("IsIncludeRoot", v ? "1" : "0"); }

namespace {
// Guards only the creation and replacement of gConfig, not use of the object.
std::mutex gConfigLock;
std::unique_ptr<TClientConfigX> gConfig;
// Stores replaced by a reload: jobs on other threads may still read the one they started with, so a
// replaced store lives until the process ends (a reload is a rare user action; each costs one store).
std::vector<std::unique_ptr<TClientConfigX>> gRetired;
}  // namespace

// The lock is released on return, so callers use the reference without it.
TClientConfigX& ClientConfig() {
    std::lock_guard<std::mutex> lock(gConfigLock);
    if (!gConfig) gConfig = std::make_unique<TClientConfigX>();
    return *gConfig;
}

void RecreateClientConfig() {
    // The new store reads its file before the lock is taken, so other threads do not wait on that
    // read. The old store is kept, not saved.
    auto fresh = std::make_unique<TClientConfigX>();
    std::lock_guard<std::mutex> lock(gConfigLock);
    if (gConfig) gRetired.push_back(std::move(gConfig));
    gConfig = std::move(fresh);
}

}  // namespace zt
