/*
 * Works out what the QR sign-in dialog needs: its texts, the page address, its size, and what each
 * poll of the page means. QrPageAddress asks the server through the caller's get function.
 * ReadQrResult is the only function that changes state: it writes a deciphered identity into the
 * shared ClientConfig and saves it.
 */
#include "signin/qr_signin.h"

#include <algorithm>
#include <exception>

#include "common/cipher.h"
#include "common/clientconfig.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/unicode.h"

namespace zt {

TQrTexts QrTexts(int language) {
    if (language == HSL_ENG)
        return {"Scan to sign in", "Getting the sign-in address, please wait......",
                "Could not get the address of the QR sign-in page!", "Could not get the sign-in data!", "Hint"};
    return {"扫码登录", "正在得到登录地址，请稍等......", "得到扫码登录地址失败！", "得到用户登录数据失败！", "提示"};
}

std::string QrServerBase(const std::string& host, int port, bool ssl) {
    return std::string(ssl ? "https://" : "http://") + host + ":" + std::to_string(port);
}

std::string QrPageAddress(const std::string& base, const std::function<std::string(const std::string&)>& get) {
    std::string reply;
    try {
        // Any exception from get counts as no reply, so a failed request and an empty answer both
        // give an empty address.
        reply = get(base + "/QRLogin?opr=url");
    } catch (const std::exception&) {
        reply.clear();
    }
    if (reply.empty()) return {};
    return base + reply;
}

TQrSize QrDialogSize(int enableQR) { return enableQR == 2 ? TQrSize{540, 600} : TQrSize{480, 480}; }

TQrPoll ReadQrResult(const std::optional<std::string>& usercode, int language) {
    TQrPoll r;
    if (!usercode) return r;
    const std::string& value = *usercode;
    if (value.empty()) {
        r.Outcome = TQrPoll::Error;
        r.Text = QrTexts(language).NoData;
        return r;
    }
    // "E:" anywhere in the value marks a server error. The first two UTF-16 units are dropped and
    // at most 128 more are shown, so "E:bad" shows "bad".
    if (value.find("E:") != std::string::npos) {
        r.Outcome = TQrPoll::Error;
        std::u16string w = Utf8ToUtf16(value);
        r.Text = Utf16ToUtf8(w.substr(std::min<size_t>(2, w.size()), 128));
        return r;
    }
    std::string plain;
    try {
        plain = DecryptText(value, 1);
    } catch (const std::exception&) {
        plain.clear();  // a token that does not decipher stores empty values
    }
    // A missing or non-numeric UserId2 gives 0, which the check below rejects.
    const int userId = StrToIntDef(GetTagValue(plain, "UserId2"), 0);
    const std::string identity = GetTagValue(plain, "UserId");
    if (userId <= 0 || identity.empty()) {
        // Not an identity: reporting a sign-in here would leave a session with no user behind it.
        r.Outcome = TQrPoll::Error;
        r.Text = QrTexts(language).NoData;
        return r;
    }
    TClientConfigX& c = ClientConfig();
    c.SetUserId(userId);
    c.SetEncryptUserID(identity);
    c.SetUserName(GetTagValue(plain, "UserName"));
    c.SetStartStyle(SS_ACTIVTX);
    c.Save();
    r.Outcome = TQrPoll::SignedIn;
    return r;
}

}  // namespace zt
