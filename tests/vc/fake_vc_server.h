// A scripted stand-in for the server calls of version control, latest versions and batch download,
// and a scripted prompter. Documents live in memory; downloads write real local files.
#pragma once

#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/folders.h"
#include "platform/interfaces.h"
#include "vc/vc_paths.h"
#include "vc/vc_server.h"

namespace zt::test {

// Each override logs a call string into calls and returns a code from its map, or the stated
// default when the key has no entry.
class FakeVcServer : public TVcServer {
public:
    struct Doc {
        std::string content;
        TDateTime time = 0;
    };
    std::map<int64_t, Doc> docs;
    std::map<int64_t, int> lockCode;      // default 1
    std::map<int64_t, int> unlockCode;    // default 1
    std::map<int64_t, int> downloadCode;  // default 10 for a known document, else 0
    std::map<int64_t, int> uploadCode;    // default 3
    std::map<int64_t, int> writeAudit;    // default 0
    // Keyed by document key; a key without an entry gets an empty reply.
    std::map<int64_t, std::string> pathReplies;
    std::string folderFiles;
    // The whole reply returned by GetNewVer, whatever its arguments.
    std::string newVer;
    // UploadFile hands out 9001, 9002 and so on.
    int64_t nextKey = 9000;
    // Entries look like "lock 11" or "download 11 <path>"; Count matches them by prefix.
    std::vector<std::string> calls;
    std::vector<std::string> uploadedPaths;
    // Code overwrites this on every scripted call, so it always names the last code returned;
    // UploadFile sets it directly for a missing file.
    std::string lastError;

    std::string GetServerPath(bool isFolder, int64_t key) override {
        calls.push_back("path " + std::to_string(key));
        auto it = pathReplies.find(key);
        return it == pathReplies.end() ? std::string() : it->second;
    }
    int LockFile(int64_t key) override {
        calls.push_back("lock " + std::to_string(key));
        return Code(lockCode, key, 1);
    }
    int UnLockFile(bool, int64_t key) override {
        calls.push_back("unlock " + std::to_string(key));
        return Code(unlockCode, key, 1);
    }
    // Not logged in calls; a key without a document reports failure.
    bool GetLastModifyTime(int64_t key, TDateTime& out) override {
        auto it = docs.find(key);
        if (it == docs.end()) return false;
        out = it->second.time;
        return true;
    }
    int CanDownloadFile(int64_t key) override {
        calls.push_back("can " + std::to_string(key));
        // Every key may be downloaded, known or not.
        return 10;
    }
    int IsInWriteAudit(int64_t key) override { return Code(writeAudit, key, 0); }
    int DownloadFile(const std::string& localPath, const std::string& cond, int64_t key) override {
        calls.push_back("download " + std::to_string(key) + " " + localPath);
        auto it = docs.find(key);
        const int code = Code(downloadCode, key, it == docs.end() ? 0 : 10);
        // Any code other than 10 leaves the disk untouched.
        if (code != 10) return code;
        EnsureDirectory(ExtractParentPath(localPath));
        std::ofstream(localPath, std::ios::binary | std::ios::trunc) << it->second.content;
        // The local file gets the document's time, so a later comparison sees it equal to the
        // server's.
        SetLocalFileModifyTime(localPath, it->second.time);
        return 10;
    }
    // Unlike UploadFile, this does not check that the local file exists.
    int UploadFile2(const std::string& localPath, const std::string&, int64_t key) override {
        calls.push_back("upload2 " + std::to_string(key) + " " + localPath);
        uploadedPaths.push_back(localPath);
        return Code(uploadCode, key, 3);
    }
    int UploadFile(int32_t, int64_t, const std::string& localPath, int64_t& newKey) override {
        calls.push_back("upload " + localPath);
        uploadedPaths.push_back(localPath);
        // A missing file yields code 0 and key 0; otherwise the next key and code 3.
        if (!LocalFileExists(localPath)) {
            lastError = "file does not exist ";
            newKey = 0;
            return 0;
        }
        newKey = ++nextKey;
        return 3;
    }
    std::string GetFolderFiles(int32_t, int64_t folderId) override {
        calls.push_back("list " + std::to_string(folderId));
        // A folder-specific list wins over the shared folderFiles.
        auto it = folderLists.find(folderId);
        return it == folderLists.end() ? folderFiles : it->second;
    }
    // Lists per folder id, used when a test needs different folders to differ.
    std::map<int64_t, std::string> folderLists;
    std::string GetNewVer(int32_t, bool includeSub, int64_t) override {
        calls.push_back(std::string("newver ") + (includeSub ? "sub" : "flat"));
        return newVer;
    }
    std::string GetLastError() override { return lastError; }

    // rfind(prefix, 0) == 0 means "starts with", so "lock" matches "lock 11" but never "unlock
    // 11".
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) ++n;
        return n;
    }

private:
    // Setting lastError here means every call that takes a scripted code also leaves a matching
    // error text.
    int Code(const std::map<int64_t, int>& m, int64_t key, int def) {
        auto it = m.find(key);
        const int code = it == m.end() ? def : it->second;
        lastError = "message of code " + std::to_string(code);
        return code;
    }
};

// Answers yes/no and custom questions from queues (yes / Ok when a queue runs dry); records
// every box it was shown.
class ScriptedPrompter : public Prompter {
public:
    std::deque<bool> yesNo;
    std::deque<Answer> answers;
    std::vector<std::string> shown;  // "info:", "error:", "yesno:", "ask:" + text

    void Info(const std::string&, const std::string& text) override { shown.push_back("info:" + text); }
    void Error(const std::string&, const std::string& text) override { shown.push_back("error:" + text); }
    bool YesNo(const std::string&, const std::string& text) override {
        shown.push_back("yesno:" + text);
        // An empty queue answers yes, so unscripted questions never stop a run.
        if (yesNo.empty()) return true;
        const bool a = yesNo.front();
        yesNo.pop_front();
        return a;
    }
    Answer Ask(const std::string&, const std::string& text, const std::vector<Answer>&) override {
        shown.push_back("ask:" + text);
        // An empty queue answers Ok.
        if (answers.empty()) return Answer::Ok;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
};

class RecordingOpener : public ShellOpener {
public:
    std::vector<std::string> opened;
    bool result = true;
    // Records the path and returns result, which a test may set false to make an open fail.
    bool Open(const std::string& p) override {
        opened.push_back(p);
        return result;
    }
};

struct ReportRow {
    std::string name, text;
};

class RecordingReporter : public TVcReporter {
public:
    std::vector<ReportRow> rows;
    int shown = 0, refreshed = 0;
    // Rows are kept in arrival order, so tests can check what came first.
    void Report(const std::string& n, const std::string& t) override { rows.push_back({n, t}); }
    void ShowMonitor() override { ++shown; }
    void Refresh() override { ++refreshed; }
};

inline void WriteFile(const std::string& path, const std::string& content) {
    // Parent folders are created first, so a path into a new sub-folder works.
    EnsureDirectory(ExtractParentPath(path));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zt::test
