/*
 * Starts a signed-in session and serves the dialogs around it. TSessionStart holds the server it
 * is about to use (FServerIp, FServerPort, FServerSSL), taken from the settings or from the
 * sign-in dialog. It tries, in order: an identity a QR sign-in stored, an automatic sign-in with a
 * remembered password, then the sign-in dialog. Only after success does it write that server back
 * into ClientConfig and report the user through TSessionUi. The free functions fill the sign-in
 * dialog, pick default ports, check the QR offer, manage the autorun entry and shortcuts, and test
 * or save the server address.
 */
#include "signin/session.h"

#include <exception>

#include "common/clientconfig.h"
#include "common/folders.h"
#include "common/strutil.h"
#include "common/unicode.h"
#include "platform/desktop.h"
#include "platform/registry.h"
#include "platform/secret_store.h"
#include "protocol/robot_client.h"
#include "signin/signin_request.h"

namespace zt {

namespace {

bool English(int language) { return language == HSL_ENG; }

}  // namespace

TSessionStart::TSessionStart(TSignInBackend& backend, TSessionUi& ui, Clipboard& clipboard, int language)
    : WLS_Welcome(English(language) ? "Welcome:" : "欢迎："), WLS_Hint(English(language) ? "Hint" : "提示"),
      FBackend(backend), FUi(ui), FClipboard(clipboard), FLanguage(language) {}

void TSessionStart::CopyServerFromSettings() {
    TClientConfigX& c = ClientConfig();
    FServerSSL = c.IsSSL();
    FServerIp = c.ServerHost();
    FServerPort = c.ServerPort();
}

// Also loads the server from the settings, so this path uses the stored server. It is true only
// when a complete identity is present: StartStyle SS_ACTIVTX, a user id above 0, an encrypted id
// and a name.
bool TSessionStart::UseBrowserIdentity() {
    CopyServerFromSettings();
    TClientConfigX& c = ClientConfig();
    return c.StartStyle() == SS_ACTIVTX && c.UserId() > 0 && !c.EncryptUserID().empty() && !c.UserName().empty();
}

// An empty call (auto login off, or no password for this server) sends nothing and gives false.
bool TSessionStart::TryAutoSignIn() {
    const std::function<TSignInReply()> call = AutoSignInCall();
    return call && AcceptAutoSignIn(call());
}

std::function<TSignInReply()> TSessionStart::AutoSignInCall() {
    TClientConfigX& c = ClientConfig();
    if (!c.AutoLogin()) return {};
    ClearStaleClipboardCommands(FClipboard);
    CopyServerFromSettings();
    // The remembered password goes only to the server it was entered for; another server gets the
    // sign-in dialog instead, and nothing is sent.
    const std::optional<std::string> password = RememberedPassword(c, FServerIp, FServerPort, FServerSSL);
    if (!password) return {};
    return SignInCall(c.LoginName(), *password);
}

// Sets only the identity fields, without saving. FinishSessionStart adds the server fields
// afterwards.
bool TSessionStart::AcceptAutoSignIn(const TSignInReply& r) {
    if (!r.Ok) return false;
    TClientConfigX& c = ClientConfig();
    c.SetUserName(r.UserName);
    c.SetUserId(r.UserId);
    c.SetEncryptUserID(r.Identity);
    return true;
}

TSignInReply TSessionStart::RequestSignIn(const std::string& name, const std::string& password) {
    return SignInCall(name, password)();
}

std::function<TSignInReply()> TSessionStart::SignInCall(const std::string& name, const std::string& password) {
    // Without a usable server, the call yields a failed reply carrying the no-address text.
    // Callers handle it like any refusal, and nothing is sent.
    if (FServerIp.empty() || FServerPort <= 0) {
        TSignInReply r;
        r.ErrorText = NoServerAddressText(FLanguage);
        return [r] { return r; };
    }
    return FBackend.SignInCall(FServerIp, FServerPort, FServerSSL, name, password);
}

void TSessionStart::SignedIn(const std::string& userName) {
    FIsLogin = true;
    FUi.ShowUserLine(WLS_Welcome + userName);
    FUi.SessionStartFetches(ClientConfig().UserId());
    FUi.PostOpenWorkArea();
}

// The || stops at the first success, so a stored QR identity skips the auto sign-in request
// entirely.
bool TSessionStart::StartSession() { return FinishSessionStart(UseBrowserIdentity() || TryAutoSignIn()); }

bool TSessionStart::FinishSessionStart(bool signedIn) {
    // The dialog appears only when neither earlier path signed in. FLoginOver is set whether or
    // not sign-in succeeded.
    const bool ok = signedIn || FUi.ShowSignInDialog();
    FLoginOver = true;
    if (!ok) return false;
    TClientConfigX& c = ClientConfig();
    // The server actually used, from the settings or the dialog, becomes the stored one; it is not
    // saved to file here.
    c.SetServerHost(FServerIp);
    c.SetServerPort(FServerPort);
    c.SetIsSSL(FServerSSL);
    SignedIn(c.UserName());
    return true;
}

bool TSessionStart::SignInFromDialog(const TSignInDialogValues& v, std::string& errorText) {
    // The dialog's server replaces the held one before the request, so the request and a later
    // FinishSessionStart use what the user typed.
    UseDialogServer(v);
    return AcceptDialogReply(v, RequestSignIn(v.Name, v.Password), errorText);
}

void TSessionStart::UseDialogServer(const TSignInDialogValues& v) {
    FServerSSL = v.Ssl;
    FServerIp = TrimControl(v.Address);
    // An empty or non-numeric port falls back to 443 with SSL, else 80.
    FServerPort = SignInPort(v.PortText, v.Ssl);
}

bool TSessionStart::AcceptDialogReply(const TSignInDialogValues& v, const TSignInReply& r, std::string& errorText) {
    if (!r.Ok) {
        errorText = r.ErrorText;
        return false;
    }
    TClientConfigX& c = ClientConfig();
    c.SetLoginName(v.Name);
    c.SetUserName(r.UserName);
    c.SetUserId(r.UserId);
    c.SetEncryptUserID(r.Identity);
    c.SetIsSSL(FServerSSL);
    // StoreSignIn gets the server together with the identity and password, so what it keeps
    // belongs to this server.
    FBackend.StoreSignIn(FServerIp, FServerPort, FServerSSL, r.UserId, r.Identity, r.UserName, v.Password);
    return true;
}

bool TSessionStart::MenuSignIn() {
    FIsLogin = FUi.ShowSignInDialog();
    if (!FIsLogin) return false;
    TClientConfigX fromFile;  // the user name as saved in the settings file
    SignedIn(fromFile.UserName());
    return true;
}

TSignInDialogState FillSignInDialog(const platform::Registry& reg, const std::string& exePath) {
    TClientConfigX& c = ClientConfig();
    TSignInDialogState st;
    st.Address = c.ServerHost();
    st.PortText = std::to_string(c.ServerPort());
    st.Ssl = c.IsSSL();
    // A stored port 80 shows as 443 when SSL is on; any other port stays.
    if (st.Ssl) st.PortText = PortTextOnSslToggle(true, st.PortText);
    st.Name = c.LoginName();
    // The password is filled only when one is remembered for this exact server; otherwise the
    // field is empty.
    st.Password = RememberedPassword(c, st.Address, c.ServerPort(), st.Ssl).value_or("");
    st.AutoLogin = c.AutoLogin();
    // OnAutoLoginClick(true) turns both save flags on and saves the settings before the dialog
    // shows.
    if (st.AutoLogin) OnAutoLoginClick(true);
    st.AutoRun = AutoRunEnabled(reg, exePath);
    return st;
}

void OnAutoLoginClick(bool checked) {
    TClientConfigX& c = ClientConfig();
    c.SetSaveLoginInfo(checked);
    c.SetSavePassword(checked);
    c.Save();
}

std::string NoServerAddressText(int language) {
    return English(language) ? "Please set the server address and port first!" : "请先设置服务器地址和端口！";
}

bool OnQrButton(const std::string& address, const std::string& portText, bool ssl, int language,
                std::string& errorText) {
    std::string addr = TrimControl(address);
    int port = StrToIntDef(TrimControl(portText), 0);
    if (addr.empty() || port <= 0) {
        errorText = NoServerAddressText(language);
        return false;
    }
    TClientConfigX& c = ClientConfig();
    c.SetServerHost(addr);
    c.SetServerPort(port);
    c.SetIsSSL(ssl);
    c.Save();
    return true;
}

void ClearStaleClipboardCommands(Clipboard& clipboard) {
    try {
        std::string text = clipboard.GetText();
        // Clipboard text holding either tag is replaced by two spaces; any other text is left
        // untouched.
        if (text.find("[TranStyle]") != std::string::npos || text.find("[Key]") != std::string::npos)
            clipboard.SetText("  ");
    } catch (const std::exception&) {
        // a busy or unreadable clipboard is left alone
    }
}

std::string PortTextOnSslToggle(bool checked, const std::string& portText) {
    // Only the two default ports swap: 80 becomes 443 when SSL is checked, and 443 becomes 80 when
    // unchecked; 8080 stays 8080.
    if (checked && portText == "80") return "443";
    if (!checked && portText == "443") return "80";
    return portText;
}

int SignInPort(const std::string& portText, bool ssl) { return StrToIntDef(TrimControl(portText), ssl ? 443 : 80); }

std::string QrOfferUrl(const std::string& address, int port, bool ssl) {
    return std::string(ssl ? "https://" : "http://") + address + ":" + std::to_string(port) + "/QRLogin?opr=config";
}

// Decides without the server when it can. EnableQR above 0 gives Show, and a missing address or
// port gives a default result. nullopt means the server must be asked.
std::optional<TQrOfferResult> QrOfferWithoutServer(int enableQR, const std::string& address,
                                                   const std::string& portText) {
    TQrOfferResult r;
    if (enableQR > 0) {
        r.PanelState = TQrOfferResult::Show;
        return r;
    }
    if (TrimControl(address).empty() || StrToIntDef(TrimControl(portText), 0) <= 0) return r;
    return std::nullopt;
}

TQrOfferResult CheckQrSignInOffer(int enableQR, const std::string& address, const std::string& portText, bool ssl,
                                  const std::function<std::string(const std::string&)>& get) {
    if (auto known = QrOfferWithoutServer(enableQR, address, portText)) return *known;
    TQrOfferResult r;
    const std::string addr = TrimControl(address);
    const int port = StrToIntDef(TrimControl(portText), 0);
    r.Asked = true;
    try {
        // The reply is read as a number. A failed request or a blank or non-numeric reply gives 0
        // and hides the panel; a reply of "1" shows it.
        r.Offer = StrToIntDef(TrimControl(get(QrOfferUrl(addr, port, ssl))), 0);
    } catch (const std::exception&) {
        r.Offer = 0;
    }
    r.PanelState = r.Offer > 0 ? TQrOfferResult::Show : TQrOfferResult::Hide;
    return r;
}

bool AutoRunEnabled(const platform::Registry& reg, const std::string& exePath) {
    auto v = platform::ReadAutoRun(reg);
    // The comparison ignores ASCII case, so C:\App.exe matches c:\app.exe. UpdateAutoRun compares
    // exactly, and rewrites the entry on a case difference.
    return v && AsciiLower(*v) == AsciiLower(exePath);
}

void UpdateAutoRun(platform::Registry& reg, bool enabled, const std::string& exePath) {
    if (enabled) {
        auto v = platform::ReadAutoRun(reg);
        if (!v || *v != exePath) platform::WriteAutoRun(reg, exePath);
    } else {
        platform::DeleteAutoRun(reg);
    }
}

bool CreateShortcut(const std::string& target, const std::string& name, const std::string& folder, int specialFolder) {
    std::string linkName = name.empty() ? ExtractBaseName(target) : name;
    std::string dir;
    if (!folder.empty()) {
        dir = folder;
        while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    } else if (specialFolder >= 0) {
        dir = GetShellFolder(specialFolder);
    } else {
        dir = GetShellFolder(SF_DESKTOP);
        EnsureDirectory(IncludeTrailingSlash(dir));  // a fresh home may have no desktop folder yet
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return false;
    return platform::WriteLauncher(target, linkName, dir);
}

std::string ShortcutName(int language) { return English(language) ? "Zotra Client" : "Zotra文档管理客户端"; }

bool ReadServerFields(const std::string& addressText, const std::string& portText, std::string& ip, int& port) {
    ip = TrimControl(addressText);
    port = StrToIntDef(TrimControl(portText), 0);
    // ip is set even when the port is invalid; only the port decides the result.
    return port > 0;
}

TServerAddressTexts ServerAddressTexts(int language) {
    if (English(language))
        return {"Hint",
                "Port error, please enter it again! ",
                "Connected to server successfully! ",
                "Failed to connect to server! ",
                "Server address setting",
                "Connection test",
                "Save Settings",
                "Cancel",
                " Set server address and port ",
                "Address:",
                "Port:",
                "Default port number is 80."};
    return {"提示",
            "输入的端口错误，重新输入！",
            "成功连接服务器！",
            "连接服务器失败！",
            "服务器地址设置",
            "连接测试",
            "保存设置",
            "取消",
            "设置服务器地址、端口",
            "地址：",
            "端口：",
            "系统默认值是80，或者和系统管理员联系"};
}

bool ServerConnectionTest(const std::string& ip, int port, bool ssl, int language) {
    TRobotTcpClient client(ssl);
    client.SetHost(ip);
    client.SetPort(port);
    client.SetLanguage(language);
    return client.IP_Test();
}

bool TestServerAddress(const std::string& ip, int port, int language, Prompter& prompter,
                       const std::function<bool(const std::string&, int, bool)>& test) {
    TServerAddressTexts t = ServerAddressTexts(language);
    // The SSL flag comes from the stored settings, not from the dialog, so the test uses the
    // scheme last saved.
    bool ok = test(ip, port, ClientConfig().IsSSL());
    if (ok) prompter.Info(t.WLS_Hint, t.WLS_ContactSevrerOK);
    else prompter.Error(t.WLS_Hint, t.WLS_ContactSevrerFailed);
    return ok;
}

bool SaveServerAddress(const std::string& ip, int port, int language, Prompter& prompter,
                       const std::function<bool(const std::string&, int, bool)>& test) {
    TServerAddressTexts t = ServerAddressTexts(language);
    // Nothing is stored unless the test connection succeeds, and the SSL flag is never changed
    // here.
    if (!test(ip, port, ClientConfig().IsSSL())) {
        prompter.Error(t.WLS_Hint, t.WLS_ContactSevrerFailed);
        return false;
    }
    TClientConfigX& c = ClientConfig();
    c.SetServerHost(ip);
    c.SetServerPort(port);
    c.Save();
    prompter.Info(t.WLS_Hint, t.WLS_ContactSevrerOK);
    return true;
}

}  // namespace zt
