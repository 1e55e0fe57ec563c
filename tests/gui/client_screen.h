// The main window of the real client as the screen shows it: where its navigation buttons and the
// file manager's panes are, found from the pixels (no knowledge of the program's insides).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/clientconfig.h"
#include "common/datetime.h"
#include "common/tidyfile.h"
#include "gui_client.h"
#include "protocol/robot_client.h"
#include "xdg_sandbox.h"

namespace zt::test {

inline const char* const kMainTitle = "De radidi rozaz";
// The navigation strip's colour and width (the main window's left edge).
inline constexpr uint32_t kStripColour = 0x00266E;

using Bands = std::vector<std::pair<int, int>>;

// Waits until the screen settles (two grabs 300 ms apart agree, at most timeoutMs) and returns the
// last grab.
inline Image Settled(GuiClient& gui, int timeoutMs = 4000) {
    Image last = gui.Grab();
    GuiClient::WaitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Image now = gui.Grab();
            const bool same = now.CountDiff(last, GuiRect{0, 0, now.width, now.height}, 8) == 0;
            last = std::move(now);
            return same;
        },
        timeoutMs, 0);
    return last;
}

// Whether two colours differ by more than tolerance on some channel.
inline bool Unlike(uint32_t a, uint32_t b, int tolerance) {
    for (int s : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > tolerance) return true;
    return false;
}

// A control's extent on the screen.
struct Box {
    int left, right, top, bottom;
    int MidX() const { return (left + right) / 2; }
    int MidY() const { return (top + bottom) / 2; }
};

// The push buttons of a dialog's last row, left to right: below the last band of a column near the
// right edge (the rightmost button), the runs of a row along the buttons' top edges.
inline std::vector<Box> ButtonsOfTheLastRow(const Image& shot, const GuiRect& d) {
    const uint32_t grey = shot.Pixel(d.x + 3, d.y + d.height / 2);
    const auto bands = shot.BandsUnlike(GuiRect{d.x + d.width - 40, d.y, 1, d.height - 4}, grey, 8, 1);
    std::vector<Box> out;
    for (auto it = bands.rbegin(); it != bands.rend(); ++it) {
        if (it->second - it->first < 14) continue;
        // The button's top edge, one row in from its corner.
        const int y = it->first + 1;
        int start = -1;
        for (int x = d.x + 2; x <= d.x + d.width - 2; ++x) {
            const bool ink = x < d.x + d.width - 2 && Unlike(shot.Pixel(x, y), grey, 8);
            if (ink && start < 0) start = x;
            if (!ink && start >= 0) {
                if (x - start >= 30) out.push_back({start, x - 1, it->first, it->second});
                start = -1;
            }
        }
        break;
    }
    return out;
}

// The demo user's "Projects" folder on the demo server the settings point at; 0 when not found.
inline int64_t DemoProjectsFolder() {
    std::string xml;
    MakeRobotClientFromConfig()->GetOwnerFolders(2, xml);
    const auto at = xml.find("><Path>Projects</Path>");
    const auto id = at == std::string::npos ? std::string::npos : xml.rfind("Id=\"", at);
    return id == std::string::npos ? 0 : std::stoll(xml.substr(id + 4));
}

// A new document in the demo user's "Projects" folder: a file named name with this content, written
// into the sandbox's home (where it stays) and uploaded. Its key, 0 when that failed.
inline int64_t UploadToProjects(GuiClient& gui, const std::string& name, const std::string& content) {
    const std::string local = gui.Home() + "/" + name;
    int64_t key = 0;
    const int64_t folder = DemoProjectsFolder();
    if (!folder || !WriteWholeFile(local, content) ||
        MakeRobotClientFromConfig()->UploadFile(2, "", key, MakeLocalTidyFile(local), folder) != 3)
        return 0;
    return key;
}

// The first file called name somewhere under root whose folder is called folder (any folder when
// empty); empty when there is none.
inline std::string FindFileUnder(const std::string& root, const std::string& name, const std::string& folder = "") {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == name && (folder.empty() || it->path().parent_path().filename() == folder))
            return it->path().string();
    return {};
}

// Saves a screenshot into $ZT_GUI_SHOTS (when set) for people to look at.
inline void Shot(GuiClient& gui, const std::string& name) {
    if (const char* dir = std::getenv("ZT_GUI_SHOTS")) gui.SaveScreenshot(std::string(dir) + "/" + name + ".png");
}

// A window that a page's command opened: found by its title, activated and settled.
struct PageWindow {
    GuiClient::Window id = 0;
    GuiRect rect;
    Image shot;  // the screen once it settled
};
// Starts the client with the page command cmd ("[code]N[/code][cmd]...[/cmd]") and waits for the
// window titled title; id 0 (and gui.Error()) when it does not come. The screen is saved as shotName.
inline PageWindow OpenFromPage(GuiClient& gui, const std::string& cmd, const std::string& title,
                               const std::string& shotName) {
    PageWindow w;
    if (!gui.Launch({"ZtClient://-p%20" + cmd})) return w;
    w.id = gui.FindWindow(title, 30000);
    if (!w.id) return w;
    gui.Activate(w.id);
    w.shot = Settled(gui);
    Shot(gui, shotName);
    w.rect = gui.WindowRect(w.id);
    return w;
}

// A test with the display, window manager, demo server and signed-in settings prepared (skipped on a
// machine without the tools; message reminders postponed); the test launches the client.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = GuiClient::Missing(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(gui.Prepare()) << gui.Error();
        // The demo user has an unread message: its reminder would cover the windows under test.
        ClientConfig().SetLastTimeOfViewMsg(NowDateTime() + 7);
        ClientConfig().Save();
    }
    GuiClient gui;
};

class MainWindowScreen {
public:
    explicit MainWindowScreen(GuiClient& gui) : FGui(gui) {}

    // Starts the client (Launch after the test's Prepare) and waits for the signed-in work area.
    bool Open(std::string& why) {
        if (!FGui.Launch()) return Fail(why, FGui.Error());
        return Attach(why);
    }
    // Finds the main window of the running client and waits for the signed-in work area.
    bool Attach(std::string& why) {
        FMain = FGui.FindWindow(kMainTitle);
        if (!FMain) return Fail(why, FGui.Error());
        if (!FGui.WaitLog("open work area")) return Fail(why, "no work area:\n" + FGui.Log());
        FGui.Activate(FMain);
        return true;
    }

    GuiClient::Window Main() const { return FMain; }
    GuiRect Window() { return FGui.WindowRect(FMain); }

    // The pictures of the navigation strip top to bottom: logo, home, batch manager, file manager,
    // settings, exit. Window-relative middle of picture i.
    std::pair<int, int> NavPoint(const Image& shot, size_t i) {
        const GuiRect w = Window();
        const Bands icons = shot.BandsUnlike(GuiRect{w.x + 4, w.y + 4, 52, w.height - 8}, kStripColour);
        if (i >= icons.size()) return {-1, -1};
        return {31, (icons[i].first + icons[i].second) / 2 - w.y};
    }
    bool ClickNav(size_t i) {
        auto [x, y] = NavPoint(FGui.Grab(), i);
        return y >= 0 && FGui.Click(FMain, x, y);
    }

protected:
    static bool Fail(std::string& why, const std::string& text) {
        why = text;
        return false;
    }
    GuiClient& FGui;
    GuiClient::Window FMain = 0;
};

// The file manager page: the left pane (organisation or folder tree) and the file list beside it.
class FileManagerScreen : public MainWindowScreen {
public:
    using MainWindowScreen::MainWindowScreen;

    // Opens the client and waits for the organisation tree of the demo server (four rows:
    // Engineering, Design, Sales, Demo User).
    bool OpenOrgView(std::string& why) { return Open(why) && WaitOrgView(why); }
    bool WaitOrgView(std::string& why) {
        if (!GuiClient::WaitUntil([&] { return Locate() && Rows().size() >= 4; }, 15000, 200))
            return Fail(why, "the organisation tree did not show");
        FOrgView = FShot.Crop(FPane);
        FOrgRows = Rows();
        return true;
    }

    // Grabs the screen and finds the left pane: the white area right of the navigation strip, seen
    // from a point near the bottom of the window where no tree row reaches, inside the pane's frame
    // (whose left line runs its whole height, whatever rows are highlighted).
    bool Locate() {
        FShot = FGui.Grab();
        const GuiRect w = Window();
        if (FShot.Empty() || w.Empty()) return false;
        const int sx = w.x + 100, sy = w.y + w.height - 30;
        if (FShot.Pixel(sx, sy) != 0xFFFFFF) return false;
        const GuiRect row = FShot.SameColourRun(sx, sy);
        const GuiRect frame = FShot.SameColourRun(row.x - 1, sy);
        FPane = GuiRect{row.x, frame.y + 1, row.width, frame.height - 2};
        const int listLeft = row.x + row.width + 12;
        FList = GuiRect{listLeft, FPane.y + 28, w.x + w.width - 8 - listLeft, FPane.height - 70};
        return row.width > 120 && FPane.height > 100 && FList.width > 100;
    }

    // The rows of the left pane (text bands) on the last grab.
    Bands Rows() const { return FShot.DarkBands(FPane); }
    // The middle of a row's text, window-relative.
    std::pair<int, int> RowPoint(std::pair<int, int> row) {
        const GuiRect w = Window();
        const auto [top, bottom] = row;
        const GuiRect band{FPane.x, top, FPane.width, bottom - top + 1};
        int left = band.x, right = band.x + band.width - 1;
        while (left < right && FShot.CountDark(GuiRect{left, top, 1, band.height}) == 0) ++left;
        while (right > left && FShot.CountDark(GuiRect{right, top, 1, band.height}) == 0) --right;
        // The icon comes first; aim a little right of the middle, on the text. A highlighted row has
        // no dark text: aim at where names begin.
        const int x = left < right ? (left + right) / 2 + 8 : FPane.x + 60;
        return {x - w.x, (top + bottom) / 2 - w.y};
    }
    bool ClickRow(std::pair<int, int> row, int button = 1, int count = 1) {
        auto [x, y] = RowPoint(row);
        return FGui.Click(FMain, x, y, button, count);
    }

    // The text of the left pane of shot differs from the organisation view's outside the pressed row
    // (highlights come and go either way; they do not count).
    bool PaneLeftOrgView(const Image& shot, std::pair<int, int> pressed) const {
        const Image now = shot.Crop(FPane);
        const GuiRect above{0, 0, FPane.width, pressed.first - FPane.y - 2};
        const GuiRect below{0, pressed.second - FPane.y + 3, FPane.width, FPane.height};
        return now.CountDarkDiff(FOrgView, above) + now.CountDarkDiff(FOrgView, below) > 150;
    }
    // The left pane of shot shows the organisation tree: the text of all its rows but one (a
    // highlighted one) is as it was at the start.
    bool ShowsOrgView(const Image& shot) const {
        const Image now = shot.Crop(FPane);
        size_t same = 0;
        for (const auto& [top, bottom] : FOrgRows)
            same += now.CountDarkDiff(FOrgView, GuiRect{0, top - FPane.y - 1, FPane.width, bottom - top + 3}) < 20;
        return same + 1 >= FOrgRows.size();
    }
    bool ListHasRows(const Image& shot) const { return shot.CountDark(FList) > 200; }

    const Bands& OrgRows() const { return FOrgRows; }
    const GuiRect& Pane() const { return FPane; }
    const GuiRect& List() const { return FList; }
    const Image& LastShot() const { return FShot; }

private:
    Image FShot;
    Image FOrgView;
    Bands FOrgRows;
    GuiRect FPane, FList;
};

}  // namespace zt::test
