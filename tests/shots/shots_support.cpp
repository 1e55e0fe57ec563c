// What several scenes share: the demo sign-in and the silent questions.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdlib>

#include "common/clientconfig.h"
#include "shots.h"
#include "signin/signin_backend.h"

namespace zt::shots {

// Pumps the event loop in 20 ms slices until done() holds or limitMs has passed. The result is
// done() asked once more, so a condition that came true during the last slice still counts as
// success.
bool RunUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// With no host it returns false without touching the settings. Otherwise it signs in as demo/demo
// over a plain connection and stores the reply. The work root under the temp folder is set only
// after the sign-in succeeded.
bool SignInDemo(TShotContext& c) {
    if (c.Host.empty()) return false;
    TClientConfigX& cfg = ClientConfig();
    cfg.SetServerHost(c.Host);
    cfg.SetServerPort(c.Port);
    cfg.SetSysLanguage(c.Lang);
    TRobotSignInBackend backend(c.Lang);
    TSignInReply r = backend.RequestSignIn(c.Host, c.Port, false, "demo", "demo");
    if (!r.Ok) return false;
    backend.StoreSignIn(c.Host, c.Port, false, r.UserId, r.Identity, r.UserName, "demo");
    cfg.SetWorkRoot(QDir::tempPath().toStdString() + "/zt-shots-work/");
    return true;
}

// Reads the number after the nearest Id=" that comes before the folder's <Path> element; atoll
// stops at the closing quote. For example, <F Id="7"><Path>Docs</Path> gives 7. The result is -1
// when either piece is missing.
int64_t FolderIdIn(const std::string& xml, const std::string& name) {
    size_t p = xml.find("<Path>" + name + "</Path>");
    if (p == std::string::npos) return -1;
    size_t id = xml.rfind("Id=\"", p);
    if (id == std::string::npos) return -1;
    return std::atoll(xml.c_str() + id + 4);
}

// One instance lives for the whole run and is shared by every scene that asks for it.
TSilentServices& SilentServices() {
    static TSilentServices s;
    return s;
}

}  // namespace zt::shots
