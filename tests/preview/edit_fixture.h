// Online-edit tests against ztserver --demo: demo signed in (its session in the client's settings),
// alice's session for a second user, documents put into Engineering's folders ("Standards", and
// "Reviews" whose changes need approval), and small Office files made on the spot.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/clientconfig.h"
#include "common/datetime.h"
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

// A one-paragraph word-processing document.
inline bool MakeDocx(const std::string& path, const std::string& text) {
    const std::pair<std::string, std::string> parts[] = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Types xmlns=\"http://schemas.openxmlformats.org/"
         "package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
         "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships xmlns=\"http://"
         "schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://"
         "schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
         "</Relationships>"},
        {"word/document.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document xmlns:w=\"http://"
         "schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>" +
             text + "</w:t></w:r></w:p></w:body></w:document>"},
    };
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const auto& [name, body] : parts) {
        zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

// The main part of a word-processing document held in bytes ("" when it is not one).
inline std::string DocxBody(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!src) return {};
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!z) {
        zip_source_free(src);
        return {};
    }
    std::string out;
    zip_stat_t st;
    if (zip_stat(z, "word/document.xml", 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen(z, "word/document.xml", 0)) {
            out.resize(st.size);
            zip_fread(f, out.data(), st.size);
            zip_fclose(f);
        }
    }
    zip_close(z);
    return out;
}

}  // namespace zt::test
