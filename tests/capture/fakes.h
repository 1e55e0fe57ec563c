// Fakes shared by the capture tests: a server remote that records what it is sent, and a camera.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "capture/camera.h"
#include "capture/capture_upload.h"

namespace zt::test {

// Each UploadFile call is recorded with whether its path existed on disk at that moment.
class CaptureRemoteFake : public TUploadRemote {
public:
    struct Sent {
        std::string Path;
        bool Existed = false;
        int64_t Size = 0;
        int32_t Owner = 0;
        int64_t Folder = 0;
    };
    std::vector<Sent> Uploads;
    std::vector<std::string> Gets;
    std::vector<uint8_t> Codes;  // per upload; 3 (accepted) when the list runs out
    std::string ArchiveReply = "ok";
    std::string Error = "server says no";
    int64_t NextKey = 100;

    uint8_t UploadFile(int32_t owner, int64_t folder, const TTidyFile& f, int64_t& key) override {
        struct stat st {};
        Uploads.push_back({f.Path, ::stat(f.Path.c_str(), &st) == 0, f.Size, owner, folder});
        // Uploads already includes this call, so call n uses Codes[n-1]. For example, Codes {13,
        // 3} gives 13, then 3, then 3 for every later call.
        const uint8_t code = Uploads.size() <= Codes.size() ? Codes[Uploads.size() - 1] : 3;
        // Only accepted uploads (code 3) get a key, counting up from NextKey; the others get 0.
        key = code == 3 ? NextKey++ : 0;
        // A set progress listener gets one step that reports the whole size as done.
        if (OnProgress) OnProgress(f.Size, f.Size);
        return code;
    }
    std::string LastError() override { return Error; }
    // Each requested URL is kept in Gets, and every request is answered with ArchiveReply.
    std::string HttpGet(const std::string& url) override {
        Gets.push_back(url);
        return ArchiveReply;
    }
};

// A camera whose frames are solid colours that change with every frame read.
class CaptureCameraFake : public TCameraSource {
public:
    // The list starts with one device; tests clear it to have no camera or add a second one.
    std::vector<TCameraDevice> List{{"/dev/fake0", "Fake camera"}};
    std::vector<std::string> Sizes{"640*480", "1280*720", "1920*1080"};
    bool IsRunning = false;
    int Starts = 0;
    std::string Size;
    // Shade rises before each frame, so consecutive frames differ, and as a uint8_t it wraps after
    // 255.
    uint8_t Shade = 0;

    std::vector<TCameraDevice> Devices() override { return List; }
    // Start ignores the device, always succeeds and counts its calls in Starts.
    bool Start(const std::string&) override {
        ++Starts;
        IsRunning = true;
        return true;
    }
    void Stop() override { IsRunning = false; }
    bool Running() const override { return IsRunning; }
    std::vector<std::string> FrameSizes() override { return Sizes; }
    bool SetFrameSize(const std::string& s) override {
        Size = s;
        return true;
    }
    // Frames are 8x6 with red equal to Shade, and none is given while stopped.
    bool Frame(TImage24& out) override {
        if (!IsRunning) return false;
        ++Shade;
        out = TImage24(8, 6, {Shade, 0, 0});
        return true;
    }
};

}  // namespace zt::test
