// QR-code sign-in without the page view: the page address asked from the server, the dialog's size,
// and what one poll of the page's "usercode" field means. The dialog (signin/ui) shows the page and
// polls it every 800 ms through a small page interface, so the rules are tested with a fake page.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zt {

// The dialog's texts (the same in both languages).
inline constexpr const char* kQrCaption = "扫码登录";
inline constexpr const char* kQrFetching = "正在得到登录地址，请稍等......";
inline constexpr const char* kQrNoAddress = "得到扫码登录地址失败！";
inline constexpr const char* kQrNoData = "得到用户登录数据失败！";
inline constexpr const char* kQrHint = "提示";
inline constexpr int kQrPollMs = 800;

// "https://" (ssl) or "http://" + host + ":" + port.
std::string QrServerBase(const std::string& host, int port, bool ssl);
// The page address: base + the reply of GET base + "/QRLogin?opr=url"; empty when the reply is empty
// or the request fails (get throws on failure).
std::string QrPageAddress(const std::string& base, const std::function<std::string(const std::string&)>& get);

// Client-area size of the dialog: 540 x 600 when EnableQR is 2, else 480 x 480.
struct TQrSize {
    int Width, Height;
};
TQrSize QrDialogSize(int enableQR);

// One poll of the page. usercode: the value of the first input named "usercode", nullopt when the
// page has none yet (or could not be read).
struct TQrPoll {
    enum Kind { Wait, Error, SignedIn };
    Kind Outcome = Wait;
    std::string Text;  // Error: the text to show (caption kQrHint, error icon)
};
// Error and SignedIn stop the polling. SignedIn has stored the identity in the settings (UserId,
// EncryptUserID, UserName, StartStyle SS_ACTIVTX) and saved them.
TQrPoll ReadQrResult(const std::optional<std::string>& usercode);

}  // namespace zt
