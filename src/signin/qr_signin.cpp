#include "signin/qr_signin.h"

#include <algorithm>
#include <exception>

#include "common/cipher.h"
#include "common/clientconfig.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/unicode.h"

namespace zt {

std::string QrServerBase(const std::string& host, int port, bool ssl) {
    return std::string(ssl ? "https://" : "http://") + host + ":" + std::to_string(port);
}

std::string QrPageAddress(const std::string& base, const std::function<std::string(const std::string&)>& get) {
    std::string reply;
    try {
        reply = get(base + "/QRLogin?opr=url");
    } catch (const std::exception&) {
        reply.clear();
    }
    if (reply.empty()) return {};
    return base + reply;
}

TQrSize QrDialogSize(int enableQR) { return enableQR == 2 ? TQrSize{540, 600} : TQrSize{480, 480}; }

TQrPoll ReadQrResult(const std::optional<std::string>& usercode) {
    TQrPoll r;
    if (!usercode) return r;
    const std::string& value = *usercode;
    if (value.empty()) {
        r.Outcome = TQrPoll::Error;
        r.Text = kQrNoData;
        return r;
    }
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
    TClientConfigX& c = ClientConfig();
    c.SetUserId(StrToIntDef(GetTagValue(plain, "UserId2"), 0));
    c.SetEncryptUserID(GetTagValue(plain, "UserId"));
    c.SetUserName(GetTagValue(plain, "UserName"));
    c.SetStartStyle(SS_ACTIVTX);
    c.Save();
    r.Outcome = TQrPoll::SignedIn;
    return r;
}

}  // namespace zt
