// Scenes for the screenshot tool: each builds one window in a given language, filled as a user
// would see it. Register a scene in a .cpp file of this folder:
//
//   ZT_SHOT("file_upload", [](zt::shots::TShotContext& c) -> QWidget* { ... return window; });
//
// The tool shows the window, lets it settle, grabs it to "<name>_cn.png" and "<name>_en.png" and
// deletes it. A scene that needs the server reads c.Host / c.Port (ztserver --demo, signed in as
// demo when c.SignedIn is true); one that cannot run returns null and is skipped with a line.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "common/language.h"
#include "platform/interfaces.h"

namespace zt::shots {

struct TShotContext {
    THS_Language Lang = HSL_CN;
    std::string Host;  // empty when no server runs
    int Port = 0;
    std::string OutDir;
    int SettleMs = 300;  // how long the window runs before it is grabbed
};

using TScene = std::function<QWidget*(TShotContext&)>;

struct TSceneEntry {
    std::string Name;
    TScene Build;
};

std::vector<TSceneEntry>& Scenes();

// Signs in as demo against the scene's server (settings in the scratch home, the working root in
// the temporary folder); false when no server runs.
bool SignInDemo(TShotContext& c);
// The id of the folder named name in a folder-tree reply ("...Id=\"N\"...><Path>name</Path>"); -1 if none.
int64_t FolderIdIn(const std::string& xml, const std::string& name);

// Questions of the scenes go nowhere (a screenshot never waits for a click); opening succeeds.
struct TSilentServices : Prompter, ShellOpener {
    void Info(const std::string&, const std::string&) override {}
    void Error(const std::string&, const std::string&) override {}
    bool YesNo(const std::string&, const std::string&) override { return false; }
    Answer Ask(const std::string&, const std::string&, const std::vector<Answer>&) override { return Answer::Cancel; }
    bool Open(const std::string&) override { return true; }
    TWindowServices Bundle() {
        TWindowServices s;
        s.Prompt = this;
        s.Shell = this;
        return s;
    }
};
TSilentServices& SilentServices();

// Runs the window's events until done holds (a window's job has ended) or limitMs passed.
bool RunUntil(const std::function<bool()>& done, int limitMs = 20000);

struct TRegister {
    TRegister(const char* name, TScene build) { Scenes().push_back({name, std::move(build)}); }
};

}  // namespace zt::shots

#define ZT_SHOT_CAT2(a, b) a##b
#define ZT_SHOT_CAT(a, b) ZT_SHOT_CAT2(a, b)
#define ZT_SHOT(name, ...) static ::zt::shots::TRegister ZT_SHOT_CAT(ztShot_, __LINE__)(name, __VA_ARGS__)
