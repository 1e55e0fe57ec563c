// A scripted server for batch worker tests.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_remote.h"
#include "common/tagtext.h"

namespace zt::test {

// FakeRemote keeps what tests inspect afterwards (uploads, downloads, created folders, ext-info
// calls) in vectors guarded by m. Each upload or download takes its result code from script, and
// only code 3 for uploads or 10 for downloads runs a transfer and records the file.
class FakeRemote : public TBatchRemote {
public:
    struct Upload {
        std::string path, subFolder;
        int32_t owner;
        int64_t folder;
    };
    std::mutex m;
    std::vector<Upload> uploads;
    std::vector<std::string> downloads;
    std::vector<std::vector<std::string>> createdFolders;
    std::vector<std::pair<std::string, int64_t>> extInfos;
    int fileMsgs = 0;
    int64_t maxMb = 200;
    TFileTypeArray types;
    // Result code by file name (last path component); 3 / 10 otherwise.
    std::map<std::string, std::vector<int>> script;
    // Called for every block of a transfer (blocks = size / 1000 + 1).
    std::function<void(int block)> onBlock;
    std::string fileTxt, errorTxt, folderInfo;
    std::atomic<int64_t> nextKey{1000};

    // Callers hold m. Next pops the front code for the file name of path, so script {"a.txt": {5,
    // 3}} makes the first upload of any .../a.txt return 5 and the second return 3. An absent or
    // used-up entry returns def.
    int Next(const std::string& path, int def) {
        std::string name = std::filesystem::path(path).filename().string();
        auto it = script.find(name);
        if (it == script.end() || it->second.empty()) return def;
        int c = it->second.front();
        it->second.erase(it->second.begin());
        return c;
    }
    // One round of hooks per block: size 2500 gives 2500 / 1000 + 1 = 3 blocks reporting 1000,
    // 2000 and 2500. A negative size counts as 0, giving one block. A break flag of 1 returns
    // before OnTransmitOver.
    void Blocks(int64_t size, const TTransferHooks& h) {
        int n = static_cast<int>(std::max<int64_t>(size, 0) / 1000 + 1);
        for (int i = 0; i < n; ++i) {
            if (h.PIsBreak && h.PIsBreak->load() == 1) return;
            if (onBlock) onBlock(i);
            if (h.OnTransmitState) h.OnTransmitState(size, std::min<int64_t>(size, (i + 1) * 1000));
            if (h.OnWorkEx) h.OnWorkEx();
        }
        if (h.OnTransmitOver) h.OnTransmitOver(size, size);
    }

    int64_t GetMaxFileSize() override { return maxMb; }
    bool GetFileType(TFileTypeArray& t) override {
        t = types;
        return true;
    }
    uint8_t UploadFile(int32_t owner, const std::string& sub, int64_t& newKey, const TTidyFile& f, int64_t folder,
                       const TTransferHooks& h, std::string& err) override {
        int code;
        {
            std::lock_guard<std::mutex> l(m);
            code = Next(f.Path, 3);
        }
        // m is released during Blocks, so an onBlock callback can take it, for example through
        // UploadCount, without deadlocking on the non-recursive mutex.
        if (code == 3) Blocks(f.Size, h);
        std::lock_guard<std::mutex> l(m);
        if (code == 3) uploads.push_back({f.Path, sub, owner, folder});
        // Every call, failed or not, takes a fresh key from the counter starting at 1000.
        newKey = nextKey++;
        err = code == 3 ? "" : "error " + std::to_string(code);
        return static_cast<uint8_t>(code);
    }
    void UpdateFileExtInfo(const std::string& v, int64_t key) override {
        std::lock_guard<std::mutex> l(m);
        extInfos.emplace_back(v, key);
    }
    void CreateFolders(int32_t, int64_t, const std::vector<std::string>& folders) override {
        std::lock_guard<std::mutex> l(m);
        createdFolders.push_back(folders);
    }
    // fileMsgs is changed without taking m.
    void SendFileMsg(int32_t) override { ++fileMsgs; }
    std::atomic<int> listFails{0};     // the next list requests that fail
    std::atomic<int> listCutAfter{0};  // lines a failing list request hands out before it fails
    bool GetDownloadFiles(const std::string&, const std::function<void(std::string_view)>& onLine, std::string& e,
                          std::string& fi, std::string& fail) override {
        int handed = 0;
        TTagLineReader reader("F", [&](std::string_view line) {
            // While failing, the line after listCutAfter lines throws. With listCutAfter 2, handed
            // is 0 and 1 for the first two lines, and the third throws, so onLine sees exactly
            // two.
            if (listFails > 0 && handed++ >= listCutAfter) throw std::runtime_error("list cut off");
            onLine(line);
        });
        if (listFails > 0) {
            try {
                reader.Add("[F]" + fileTxt + "[/F]");
            } catch (const std::runtime_error&) {
            }
            // Each failing call uses up one of listFails and returns false with fail set, leaving
            // e and fi untouched.
            --listFails;
            fail = "list request failed";
            return false;
        }
        // fileTxt is wrapped in the F tag the reader was built with.
        reader.Add("[F]" + fileTxt + "[/F]");
        e = errorTxt;
        fi = folderInfo;
        return true;
    }
    uint8_t DownloadFile(const std::string& local, bool, int64_t key, const TTransferHooks& h,
                         std::string& err) override {
        int code;
        {
            std::lock_guard<std::mutex> l(m);
            code = Next(local, 10);
        }
        // A successful download reports one 100-byte block, then writes "content of <key>" to
        // local, creating its parent folders first.
        if (code == 10) {
            Blocks(100, h);
            std::filesystem::create_directories(std::filesystem::path(local).parent_path());
            std::ofstream(local, std::ios::binary | std::ios::trunc) << "content of " << key;
        }
        std::lock_guard<std::mutex> l(m);
        if (code == 10) downloads.push_back(local);
        err = code == 10 ? "" : "error " + std::to_string(code);
        return static_cast<uint8_t>(code);
    }
    std::string CodeText(int code) override { return "text of " + std::to_string(code); }

    size_t UploadCount() {
        std::lock_guard<std::mutex> l(m);
        return uploads.size();
    }
};

// A scripted clock: a fixed date-time that tests move.
class FakeClock : public Clock {
public:
    std::atomic<double> now{0};
    std::atomic<uint64_t> ms{0};
    // TickMs adds stepMs on each call and returns the new total: step 0 keeps the clock still, and
    // step 50 gives 50, 100, 150.
    std::atomic<uint64_t> stepMs{0};  // added at every TickMs call
    double Now() override { return now.load(); }
    uint64_t TickMs() override { return ms += stepMs.load(); }
};

}  // namespace zt::test
