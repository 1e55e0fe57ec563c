// Online-edit tests against ztserver --demo: demo signed in (its session in the client's settings),
// alice's session for a second user, documents put into Engineering's folders ("Standards", and
// "Reviews" whose changes need approval), and small Office files made on the spot (office_files.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/clientconfig.h"
#include "common/datetime.h"
#include "office_files.h"
#include "preview/preview_session.h"
#include "protocol/robot_client.h"
#include "xdg_sandbox.h"
#include "ztserver_process.h"
#include "ztserver_wire.h"

namespace zt::test {

inline constexpr int32_t kEngineering = 100001;

class EditWorld {
public:
    // Starts the server, signs demo in (settings) and alice (wire).
    bool Start() {
        if (!FServer.Start()) return false;
        FSandbox = std::make_unique<ZtClientSandbox>(FServer);
        if (!FSandbox->SignIn("demo", "demo")) return false;
        Alice = WireLogin(Target(), "alice", "alice");
        return !Alice.empty();
    }
    const ZtServerProcess& Server() const { return FServer; }
    const ZtClientSandbox& Sandbox() const { return *FSandbox; }
    WireTarget Target() const {
        WireTarget t;
        t.host = FServer.Host();
        t.port = FServer.Port();
        return t;
    }
    TPreviewServer Preview() const { return TPreviewServer::FromConfig(); }
    std::string Demo() const { return FSandbox->Session(); }
    std::unique_ptr<TRobotTcpClient> As(const std::string& session) const {
        TRobotClientSettings s;
        s.ServerHost = FServer.Host();
        s.ServerPort = FServer.Port();
        s.EncryptUserID = session;
        return MakeRobotClient(s);
    }
    // The id of a folder of an owner by its name (0 when absent).
    int64_t Folder(int32_t owner, const std::string& name) const {
        std::string xml;
        As(Demo())->GetOwnerFolders(owner, xml);
        auto at = xml.find("><Path>" + name + "</Path>");
        if (at == std::string::npos) return 0;
        auto id = xml.rfind("Id=\"", at);
        return id == std::string::npos ? 0 : std::stoll(xml.substr(id + 4));
    }
    // A new document of demo's in an Engineering folder; its key (0 on failure).
    int64_t Upload(const std::string& folder, const std::string& name, const std::string& data) const {
        WireUpload u = WireUploadFile(Target(), Demo(), kEngineering, Folder(kEngineering, folder), "", name, data,
                                      DateTimeToTicks(NowDateTime() - 1.0));
        return u.code == 3 ? u.key : 0;
    }
    // The current version's bytes.
    std::string Content(int64_t key) const { return WireDownloadFile(Target(), Demo(), key).data; }
    // Command 76 as a user: 1 when it locked (the document was free or already the user's).
    int Lock(const std::string& session, int64_t key) const { return As(session)->LockFile(key); }

    std::string Alice;

private:
    ZtServerProcess FServer{true};
    std::unique_ptr<ZtClientSandbox> FSandbox;
};

// Waits up to the limit (generous) for the condition, checking every 20 ms.
inline bool WaitFor(const std::function<bool()>& done, int limitMs = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace zt::test
