// Session start and the sign-in rules that are not windows: which route signs the user in (the
// browser's identity, automatic sign-in, the dialog), what is stored, the port and SSL rules of the
// sign-in dialog, the QR offer check, start at logon and the desktop shortcut, and the server-address
// rules. The main window and the dialogs call these.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/interfaces.h"

namespace zt {

namespace platform {
class Registry;
}

// The outcome of the sign-in command.
struct TSignInReply {
    bool Ok = false;
    std::string ErrorText;
    std::string UserName;
    std::string Identity;  // the encrypted session identity ("UserId" of the reply)
    int32_t UserId = 0;
};

// The server side of signing in.
class TSignInBackend {
public:
    virtual ~TSignInBackend() = default;
    virtual TSignInReply RequestSignIn(const std::string& host, int port, bool ssl, const std::string& name,
                                       const std::string& password) = 0;
    // The same request as a call for another thread, which may be given up while it waits and
    // then ends on its own. This one calls RequestSignIn, so the backend must outlive it; a
    // backend whose request needs nothing of itself hands out a call holding copies only.
    virtual std::function<TSignInReply()> SignInCall(const std::string& host, int port, bool ssl,
                                                     const std::string& name, const std::string& password) {
        return [this, host, port, ssl, name, password] { return RequestSignIn(host, port, ssl, name, password); };
    }
    // Stores a successful sign-in in the settings and saves them.
    virtual void StoreSignIn(const std::string& host, int port, bool ssl, int32_t userId, const std::string& identity,
                             const std::string& userName, const std::string& password) = 0;
};

// What the main window does around the session.
class TSessionUi {
public:
    virtual ~TSessionUi() = default;
    // The modal sign-in dialog (its sign-in button calls TSessionStart::SignInFromDialog); true when
    // signed in.
    virtual bool ShowSignInDialog() = 0;
    virtual void ShowUserLine(const std::string& text) = 0;
    // The session-start web fetches (security levels, file-type settings, logo).
    virtual void SessionStartFetches(int32_t userId) = 0;
    // Message 1144 to the main window: open the work area.
    virtual void PostOpenWorkArea() = 0;
};

// What the sign-in dialog holds when its sign-in button is pressed.
struct TSignInDialogValues {
    std::string Address;
    std::string PortText;
    bool Ssl = false;
    std::string Name;
    std::string Password;
};

class TSessionStart {
public:
    TSessionStart(TSignInBackend& backend, TSessionUi& ui, Clipboard& clipboard, int language);

    // Run on the first activation of the main window; FLoginOver is set whatever the outcome.
    bool StartSession();
    bool UseBrowserIdentity();
    bool TryAutoSignIn();
    // The same in steps, for a window that asks on another thread: the request as a call holding
    // copies only, empty when automatic sign-in does not apply (not chosen, or no password
    // remembered for this server: nothing is sent); the reply applied (true when signed in); and
    // the session start finished with what the browser's identity or the automatic sign-in gave
    // (the dialog when neither signed in).
    std::function<TSignInReply()> AutoSignInCall();
    bool AcceptAutoSignIn(const TSignInReply& reply);
    bool FinishSessionStart(bool signedIn);
    // The dialog's callback: signs in with the dialog's values; on failure errorText holds the text
    // to show (caption: the main window's hint text) and false is returned.
    bool SignInFromDialog(const TSignInDialogValues& values, std::string& errorText);
    // The same in steps, for a dialog that asks on another thread: the dialog's server becomes the
    // session's; the request as a call holding copies only (it may run on any thread); the reply
    // applied (stored on success, else false with errorText).
    void UseDialogServer(const TSignInDialogValues& values);
    std::function<TSignInReply()> SignInCall(const std::string& name, const std::string& password);
    bool AcceptDialogReply(const TSignInDialogValues& values, const TSignInReply& reply, std::string& errorText);
    // The tools menu's sign-in: the dialog again; cancelling ends the session as far as the main
    // window is concerned.
    bool MenuSignIn();
    // The sign-in with the session's server, name and password.
    TSignInReply RequestSignIn(const std::string& name, const std::string& password);

    std::string FServerIp;
    int FServerPort = 0;
    bool FServerSSL = false;
    bool FIsLogin = false;
    bool FLoginOver = false;
    std::string WLS_Welcome;
    std::string WLS_Hint;

private:
    void CopyServerFromSettings();
    void SignedIn(const std::string& userName);

    TSignInBackend& FBackend;
    TSessionUi& FUi;
    Clipboard& FClipboard;
    int FLanguage;
};

// The sign-in dialog's fields when it opens, filled from the settings as the dialog's controls
// would be: a checked SSL box turns a port of "80" into "443" (its click rule), and a checked
// automatic sign-in writes SaveLoginInfo and SavePassword and saves the settings (its click rule).
struct TSignInDialogState {
    std::string Address;
    std::string PortText;
    bool Ssl = false;
    std::string Name;
    std::string Password;
    bool AutoLogin = false;
    bool AutoRun = false;  // the autorun value equals the program path (without regard to case)
    bool ShowQr = false;   // the scan button's panel, decided by CheckQrSignInOffer
};
TSignInDialogState FillSignInDialog(const platform::Registry& reg, const std::string& exePath);
// The automatic sign-in box clicked: SaveLoginInfo and SavePassword := checked; the settings saved.
void OnAutoLoginClick(bool checked);
// The scan button: with an address and a port above 0 the dialog's server goes into the settings
// (saved) and true is returned (post 1526 to the main window and close the dialog); otherwise the
// text to show with an error icon (NoServerAddressText) and false.
bool OnQrButton(const std::string& address, const std::string& portText, bool ssl, int language,
                std::string& errorText);
// "请先设置服务器地址和端口！" in the interface language.
std::string NoServerAddressText(int language);

// Removes a hand-off command copied before the session started: a clipboard text holding "[TranStyle]"
// or "[Key]" is replaced by two spaces. Clipboard errors are ignored.
void ClearStaleClipboardCommands(Clipboard& clipboard);

// The sign-in dialog's SSL box: checking it turns a port text of exactly "80" into "443", unchecking
// turns "443" into "80"; other texts stay.
std::string PortTextOnSslToggle(bool checked, const std::string& portText);
// The port of a sign-in: the trimmed text as an integer, else 443 with SSL and 80 without.
int SignInPort(const std::string& portText, bool ssl);

// The QR sign-in offer (message 1525 of the sign-in dialog).
struct TQrOfferResult {
    enum Panel { Keep, Show, Hide };
    Panel PanelState = Keep;  // what happens to the scan button's panel
    bool Asked = false;       // the server was asked; Offer is then stored as EnableQR
    int Offer = 0;
};
// The offer when no server needs to be asked (an offer stored already, no usable address or port);
// nothing when the server must be asked.
std::optional<TQrOfferResult> QrOfferWithoutServer(int enableQR, const std::string& address,
                                                   const std::string& portText);
// enableQR: the stored value; get: an HTTP GET returning the body (throws on failure).
TQrOfferResult CheckQrSignInOffer(int enableQR, const std::string& address, const std::string& portText, bool ssl,
                                  const std::function<std::string(const std::string& url)>& get);
// The endpoint asked: "https://" or "http://" + address + ":" + port + "/QRLogin?opr=config".
std::string QrOfferUrl(const std::string& address, int port, bool ssl);

// The start-at-logon choice: the "ZCL" value under the Run key plus the autostart entry.
bool AutoRunEnabled(const platform::Registry& reg, const std::string& exePath);
void UpdateAutoRun(platform::Registry& reg, bool enabled, const std::string& exePath);

// A launcher for target: name empty means the target's file name without extension; no folder and
// specialFolder -1 mean the desktop, specialFolder 0 or more that shell folder (GetShellFolder),
// an explicit folder (trailing separator removed) must exist. The file is the folder + "/" + name +
// ".desktop". False when the target is missing, the folder is missing or writing fails.
bool CreateShortcut(const std::string& target, const std::string& name, const std::string& folder, int specialFolder);
// The link name of the sign-in dialog's shortcut in the language (1 English, 2 Chinese).
std::string ShortcutName(int language);

// The server-address dialog: the address is trimmed, the port must be an integer above 0.
bool ReadServerFields(const std::string& addressText, const std::string& portText, std::string& ip, int& port);

// Texts of the server-address dialog for the language (1 English, 2 Chinese).
struct TServerAddressTexts {
    std::string WLS_Hint, WLS_PortError, WLS_ContactSevrerOK, WLS_ContactSevrerFailed, WLS_SetServerIp, WLS_ConnectTest,
        WLS_SaveSetting, WLS_Cancel, WLS_SetServerInfo, WLS_Address, WLS_Port, WLS_DefaltPort;
};
TServerAddressTexts ServerAddressTexts(int language);

// The dialog's save button after ReadServerFields: tests the connection (with the stored SSL flag)
// and, when it answers, stores host and port and saves the settings. Shows the outcome through
// prompter. True when stored.
bool SaveServerAddress(const std::string& ip, int port, int language, Prompter& prompter,
                       const std::function<bool(const std::string& ip, int port, bool ssl)>& test);
// The connection test of the server-address dialog: one framed exchange with a fresh protocol client
// (TLS per ssl) at ip:port; true when it completed.
bool ServerConnectionTest(const std::string& ip, int port, bool ssl, int language);

// The connection-test button: the test alone, outcome shown; nothing stored.
bool TestServerAddress(const std::string& ip, int port, int language, Prompter& prompter,
                       const std::function<bool(const std::string& ip, int port, bool ssl)>& test);

}  // namespace zt
