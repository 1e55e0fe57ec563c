// QR-code sign-in without the page view: the page address asked from the server, the dialog's size,
// and what one poll of the page's "usercode" field means. The dialog (signin/ui) shows the page and
// polls it every 800 ms through a small page interface, so the rules are tested with a fake page.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zt {

// The dialog's texts in the interface language (HSL_ENG: English, else Chinese).
struct TQrTexts {
    const char* Caption;
    const char* Fetching;   // while the page address is fetched
    const char* NoAddress;  // no page address
    const char* NoData;     // the page's result is empty or not an identity
    const char* Hint;       // message caption
};
TQrTexts QrTexts(int language);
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
    std::string Text;  // Error: the text to show (caption QrTexts().Hint, error icon)
};
// Error and SignedIn stop the polling. SignedIn has stored the identity in the settings (UserId,
// EncryptUserID, UserName, StartStyle SS_ACTIVTX) and saved them. A value that does not decipher to
// an identity (a user id above 0 and a session) is an Error with NoData and stores nothing.
TQrPoll ReadQrResult(const std::optional<std::string>& usercode, int language);

}  // namespace zt
