/*
 * Builds the consent questions that check-in, cancel of check-out and clipboard upload must pass,
 * and keeps per-server "don't ask again" answers. TWebConsentTexts::For picks a whole text set by
 * language. The constructor fixes the config folder, the server's section name and the consent
 * file. The question builders fill a TConsentQuestion: documents are listed through the check-out
 * record, and clipboard files with sizes from ConsentSizeText. Remembered and Remember read and
 * write one key per code in the server's section, and both refuse other codes and an empty server
 * id.
 */
#include "app/web_consent.h"

#include <cstdio>
#include <exception>

#include "common/folders.h"
#include "common/inifile.h"
#include "common/language.h"
#include "common/strutil.h"
#include "common/vocabulary.h"

namespace zt {

TWebConsentTexts TWebConsentTexts::For(int language) {
    TWebConsentTexts t;
    // Only HSL_CN selects Chinese; every other value falls to English.
    if (language == HSL_CN) {
        t.Caption = "提示";
        t.CheckIn = "网页请求签入以下文件，本地文件将作为新版本上传到服务器。是否继续？";
        t.CancelCheckOut = "网页请求取消以下文件的签出，服务器上的锁定将被解除。是否继续？";
        t.ClipboardUpload = "网页请求上传剪贴板中的以下文件。是否上传？";
        t.Destination = "上传到：所有者 %s，文件夹 %s";
        t.DontAskAgain = "对此服务器不再询问";
        t.Yes = "是";
        t.No = "否";
        t.FileList = "文件列表";
        t.NotCheckedOut = "（本机未签出）";
    } else {
        t.Caption = "Hint";
        t.CheckIn =
            "A web page asks to check in the files below: the local files are uploaded to the server as new "
            "versions. Continue?";
        t.CancelCheckOut =
            "A web page asks to cancel the checkout of the files below: their locks on the server are released. "
            "Continue?";
        t.ClipboardUpload = "A web page asks to upload the files on the clipboard below. Upload them?";
        // The two %s are filled by ClipboardUploadQuestion with the owner id and the folder id.
        t.Destination = "Upload to: owner %s, folder %s";
        t.DontAskAgain = "Don't ask again for this server";
        t.Yes = "Yes";
        t.No = "No";
        t.FileList = "File list";
        t.NotCheckedOut = " (not checked out here)";
    }
    return t;
}

std::string ConsentSizeText(int64_t bytes) {
    // -1 is TClipboardFileInfo's unreadable size; any negative value shows as "?".
    if (bytes < 0) return "?";
    // Below 1 KiB the exact count is shown: 1023 gives "1023 B".
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes) / 1024.0;
    size_t u = 0;
    // Divides while the value reaches 1024 and a larger unit remains, so TB is the ceiling. For
    // example, 1536 gives "1.5 KB", and 5·1024³ gives "5.0 GB".
    while (v >= 1024.0 && u + 1 < sizeof units / sizeof units[0]) {
        v /= 1024.0;
        ++u;
    }
    char buf[32];
    // The loop tests before rounding, so 1048535 bytes (1023.96 KB) prints as "1024.0 KB".
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

namespace {
constexpr const char* kConsentFile = "web_consent.ini";

// One key per code: code 19 gives "Code19", and the value "1" marks it as remembered.
std::string RememberKey(int code) { return "Code" + std::to_string(code); }
// Only these two codes can be remembered; clipboard upload asks every time.
bool OffersRemember(int code) { return code == WC_CancelCheckOut || code == WC_CheckIn; }
// A server id as a section name: no brackets or line breaks.
std::string SectionOf(const std::string& serverId) {
    std::string s;
    // Brackets and line breaks would break an INI section header, so they are dropped: "[a]:80"
    // gives "a:80".
    for (char c : serverId)
        if (c != '[' && c != ']' && c != '\r' && c != '\n') s += c;
    return s;
}
// The last component of a name, as the lists show it.
std::string PlainName(const std::string& name) {
    // Both separators count, so Windows and Unix paths show just the file name.
    const size_t p = name.find_last_of("/\\");
    return p == std::string::npos ? name : name.substr(p + 1);
}
}  // namespace

TWebConsent::TWebConsent(int language, std::string clientPath, std::string serverId)
    : T(TWebConsentTexts::For(language)), FClientPath(IncludeTrailingSlash(clientPath)), FServerId(SectionOf(serverId)),
      FFile(FClientPath + kConsentFile) {}

std::vector<std::string> TWebConsent::DocumentItems(const std::vector<std::string>& keys,
                                                    const std::vector<std::string>& names) const {
    std::vector<std::string> items;
    // The check-out record is opened once per question, not once per key.
    const TIniFile record(FClientPath + kCheckoutRecordFile);
    // Pairs keys and names by position and stops at the shorter list.
    for (size_t i = 0; i < keys.size() && i < names.size(); ++i) {
        // The key is parsed as a number before the lookup: "007" looks up section "7", and a
        // non-numeric key looks up "0".
        const int64_t key = StrToInt64Def(keys[i], 0);
        const std::string local = record.ReadString(std::to_string(key), "CheckoutPath");
        // An empty CheckoutPath means the file is not checked out on this machine; otherwise the
        // item shows the name, an arrow and the local path.
        items.push_back(local.empty() ? names[i] + T.NotCheckedOut : names[i] + "  ←  " + local);
    }
    return items;
}

TConsentQuestion TWebConsent::CheckInQuestion(const std::vector<std::string>& keys,
                                              const std::vector<std::string>& names) const {
    // The values follow TConsentQuestion's field order: code, caption, text, items, list name,
    // remember text, yes, no.
    return {WC_CheckIn, T.Caption, T.CheckIn, DocumentItems(keys, names), T.FileList, T.DontAskAgain, T.Yes, T.No};
}

TConsentQuestion TWebConsent::CancelCheckOutQuestion(const std::vector<std::string>& keys,
                                                     const std::vector<std::string>& names) const {
    return {WC_CancelCheckOut,
            T.Caption,
            T.CancelCheckOut,
            DocumentItems(keys, names),
            T.FileList,
            T.DontAskAgain,
            T.Yes,
            T.No};
}

TConsentQuestion TWebConsent::ClipboardUploadQuestion(const std::vector<TClipboardFileInfo>& files, int32_t ownerId,
                                                      int32_t folderId) const {
    std::vector<std::string> items;
    // Each item shows the plain name, the size in parentheses and then the full path.
    for (const auto& f : files) items.push_back(PlainName(f.Path) + "  (" + ConsentSizeText(f.Size) + ")  " + f.Path);
    const std::string text =
        T.ClipboardUpload + "\n" + FormatS(T.Destination, {std::to_string(ownerId), std::to_string(folderId)});
    // The empty remember text hides the box, and Consent then never stores an answer for this
    // code.
    return {WC_ClipboardUpload, T.Caption, text, items, T.FileList, "", T.Yes, T.No};
}

bool TWebConsent::Remembered(int code) const {
    if (!OffersRemember(code) || FServerId.empty()) return false;
    // Only the exact value "1" counts; a missing key or any other value asks again.
    return TIniFile(FFile).ReadString(FServerId, RememberKey(code)) == "1";
}

bool TWebConsent::Remember(int code) const {
    if (!OffersRemember(code) || FServerId.empty()) return false;
    try {
        // A write failure becomes false; Consent ignores that result, and the user's yes still
        // stands.
        TIniFile(FFile).WriteString(FServerId, RememberKey(code), "1");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace zt
