// Scripted window services for tests: questions are recorded and answered from queues; pickers
// return queued choices (or cancel when the queue is empty); the clock is set by the test.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/language.h"
#include "platform/interfaces.h"
#include "platform/open_guard.h"

namespace zt::test {

class ScriptedServices : public Prompter,
                         public FolderPicker,
                         public FilePicker,
                         public Clipboard,
                         public ShellOpener,
                         public Clock {
public:
    struct Asked {
        std::string Kind;  // "info", "error", "yesno", "ask", "folder", "open", "save"
        std::string Caption;
        std::string Text;
    };

    std::vector<Asked> Log;           // every question and picker, in order
    std::deque<bool> YesNoAnswers;    // empty: answers No
    std::deque<Answer> AskAnswers;    // empty: answers Cancel
    std::deque<std::string> Folders;  // empty: the picker is cancelled
    std::deque<std::vector<std::string>> OpenFiles;
    std::deque<std::string> SaveFiles;
    std::string ClipText;
    std::vector<std::string> ClipFiles;
    std::vector<std::string> Opened;   // what ShellOpener opened (past the check of the real openers)
    std::vector<std::string> Refused;  // what it refused as a type the desktop would run
    std::string Refusal;
    bool OpenSucceeds = true;
    double NowValue = 45000.0;  // a TDateTime
    uint64_t Tick = 0;

    TWindowServices Bundle() {
        TWindowServices s;
        s.Prompt = this;
        s.Folders = this;
        s.Files = this;
        s.Clip = this;
        s.Shell = this;
        s.Time = this;
        return s;
    }

    // The texts of the questions of one kind, in order.
    std::vector<std::string> Texts(const std::string& kind) const {
        std::vector<std::string> r;
        for (const auto& a : Log)
            if (a.Kind == kind) r.push_back(a.Text);
        return r;
    }

    void Info(const std::string& caption, const std::string& text) override { Log.push_back({"info", caption, text}); }
    void Error(const std::string& caption, const std::string& text) override {
        Log.push_back({"error", caption, text});
    }
    bool YesNo(const std::string& caption, const std::string& text) override {
        Log.push_back({"yesno", caption, text});
        if (YesNoAnswers.empty()) return false;
        bool a = YesNoAnswers.front();
        YesNoAnswers.pop_front();
        return a;
    }
    Answer Ask(const std::string& caption, const std::string& text, const std::vector<Answer>&) override {
        Log.push_back({"ask", caption, text});
        if (AskAnswers.empty()) return Answer::Cancel;
        Answer a = AskAnswers.front();
        AskAnswers.pop_front();
        return a;
    }
    bool PickFolder(const std::string& caption, const std::string& start, std::string& chosen) override {
        Log.push_back({"folder", caption, start});
        if (Folders.empty()) return false;
        chosen = Folders.front();
        Folders.pop_front();
        return true;
    }
    bool PickOpenFiles(const std::string& caption, const std::string& start, const std::string&, bool,
                       std::vector<std::string>& chosen) override {
        Log.push_back({"open", caption, start});
        if (OpenFiles.empty()) return false;
        chosen = OpenFiles.front();
        OpenFiles.pop_front();
        return !chosen.empty();
    }
    bool PickSaveFile(const std::string& caption, const std::string& proposed, const std::string&,
                      std::string& chosen) override {
        Log.push_back({"save", caption, proposed});
        if (SaveFiles.empty()) return false;
        chosen = SaveFiles.front();
        SaveFiles.pop_front();
        return true;
    }
    std::string GetText() override { return ClipText; }
    void SetText(const std::string& text) override { ClipText = text; }
    std::vector<std::string> GetFiles() override { return ClipFiles; }
    bool Open(const std::string& pathOrUrl) override {
        Refusal.clear();
        if (!platform::MayOpen(pathOrUrl, kDefaultLanguage, Refusal)) {
            Refused.push_back(pathOrUrl);
            return false;
        }
        Opened.push_back(pathOrUrl);
        return OpenSucceeds;
    }
    std::string LastRefusal() const override { return Refusal; }
    double Now() override { return NowValue; }
    uint64_t TickMs() override { return Tick; }
};

}  // namespace zt::test
