// The real ZtClient program under a private X server, driven with a real pointer and keyboard, the way
// a person uses it. One GuiClient holds everything a test needs and ends all of it on destruction:
//
//   Xvfb (a free display; DISPLAY points at it)  ->  openbox (focus, activation, frames)
//   ztserver --demo (optional)                   ->  a sandboxed HOME/XDG (settings signed in as demo)
//   ZtClient with the test's arguments           ->  windows found by title, clicked with xdotool,
//                                                    the screen read back as pixels
//
//   if (auto why = zt::test::GuiClient::Missing(); !why.empty()) GTEST_SKIP() << why;
//   zt::test::GuiClient gui;                       // demo server, signed in as demo, English
//   ASSERT_TRUE(gui.Start()) << gui.Error();       // Prepare() + Launch()
//   auto main = gui.FindWindow("De radidi rozaz"); // waits for a visible window with this title
//   ASSERT_TRUE(main) << gui.Error();
//   gui.Click(main, 90, 120);                      // window-relative coordinates
//   gui.Key("Return");
//   zt::test::Image shot = gui.Grab();             // the whole screen
//
// Between Prepare() and Launch() the process-wide settings store (ClientConfig()) points into the
// sandbox: change it and Save() to start the client in another state. Every wait is bounded; every
// process started here (client, window manager, server, X server) is ended by the destructor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "temp_env.h"
#include "xvfb_display.h"
#include "ztserver_process.h"

namespace zt::test {

struct GuiRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
    bool Contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// A screen grab: 8-bit RGB, row by row.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    bool Empty() const { return width <= 0 || height <= 0; }
    // 0xRRGGBB; 0 outside the image.
    uint32_t Pixel(int x, int y) const;
    // The part inside r (clipped to the image).
    Image Crop(const GuiRect& r) const;
    // Pixels of r that differ between this image and other (same size), by more than tolerance on some
    // channel.
    int CountDiff(const Image& other, const GuiRect& r, int tolerance = 16) const;
    // Pixels of r that are dark (as CountDark) in one image and not in the other (same size): a change
    // of text and lines that ignores changes of background, such as a row's highlight.
    int CountDarkDiff(const Image& other, const GuiRect& r, int level = 110) const;
    // Pixels of r whose brightest channel is below level (text, lines, icons on a light background).
    int CountDark(const GuiRect& r, int level = 110) const;
    // The horizontal bands of r that hold dark pixels (rows of text), top to bottom, as y ranges in
    // image coordinates; bands closer than gap pixels are merged.
    std::vector<std::pair<int, int>> DarkBands(const GuiRect& r, int level = 110, int gap = 3) const;
    // The run of pixels of (x, y)'s colour through (x, y): its horizontal extent along row y and its
    // vertical extent along column x (a plain area such as an empty list, seen from inside it).
    GuiRect SameColourRun(int x, int y) const;
    // The horizontal bands of r whose pixels differ from background by more than tolerance on some
    // channel (icons on a coloured strip), top to bottom; bands closer than gap pixels are merged.
    std::vector<std::pair<int, int>> BandsUnlike(const GuiRect& r, uint32_t background, int tolerance = 40,
                                                 int gap = 3) const;
    // Writes a binary PPM (view it, or convert it with ImageMagick).
    bool SavePpm(const std::string& path) const;
};

struct GuiClientOptions {
    bool server = true;         // start ztserver --demo; the settings point at it
    std::string user = "demo";  // signed in as this user before the launch (empty: nobody signed in)
    std::string password = "demo";
    int language = 1;  // the settings' language: 1 English, 2 Chinese
    int screenWidth = 1024, screenHeight = 768;
    std::string program;  // the client program; empty: the built ZtClient (ClientPath())
};

class GuiClient {
public:
    using Window = unsigned long;  // an X window id; 0 = none

    explicit GuiClient(GuiClientOptions options = {});
    ~GuiClient();
    GuiClient(const GuiClient&) = delete;
    GuiClient& operator=(const GuiClient&) = delete;

    // What this machine lacks for these tests (Xvfb, xdotool, openbox, ImageMagick's import, xwininfo,
    // the built ZtClient); empty when nothing.
    static std::string Missing();
    // The built ZtClient, or the program named by $ZT_GUI_CLIENT (to run the same tests against
    // another build, e.g. an older one).
    static std::string ClientPath();

    // X server, window manager, server and sandboxed settings (signed in as options.user).
    bool Prepare();
    // Starts ZtClient with these arguments (the first one is what a browser hands over). Output goes to
    // the log (Log()); the program's info logging is on.
    bool Launch(const std::vector<std::string>& args = {});
    bool Start(const std::vector<std::string>& args = {}) { return Prepare() && Launch(args); }
    // Ends the client: SIGTERM, SIGKILL after timeoutMs. Its exit code, -1 when it was killed or crashed.
    int StopClient(int timeoutMs = 5000);
    bool ClientRunning();
    // Waits for the client to end by itself; its exit code, or -1 (still running, then left running).
    int WaitClientExit(int timeoutMs);
    pid_t ClientPid() const { return FClientPid; }
    // A second start of the program while the client runs (what a browser does with a "ZtClient://"
    // URL): runs it with these arguments to its end (it hands over and ends, or becomes the instance
    // when none runs) and returns its exit code; -1 when it did not end within timeoutMs (then it is
    // killed). Its output goes to the same log.
    int StartAgain(const std::vector<std::string>& args, int timeoutMs = 20000);

    // The client's output so far; waits for a text in it.
    std::string Log() const;
    bool WaitLog(const std::string& text, int timeoutMs = 20000) const;

    // The first visible window whose title is exactly title, polled for up to timeoutMs; 0 (and Error())
    // when none appears.
    Window FindWindow(const std::string& title, int timeoutMs = 20000);
    // Every visible window whose title is exactly title (no waiting).
    std::vector<Window> Windows(const std::string& title);
    // Every visible top-level window of the client (mapped, with a title or without).
    std::vector<Window> ClientWindows();
    std::string WindowTitle(Window w);
    // Position and size on the screen (inside the window manager's frame).
    GuiRect WindowRect(Window w);
    Window ActiveWindow();
    bool Activate(Window w);

    // The pointer at (x, y) of window w (window-relative); button 1 left, 2 middle, 3 right; count 2 is
    // a double click.
    bool MoveTo(Window w, int x, int y);
    bool Click(Window w, int x, int y, int button = 1, int count = 1);
    // A button held down or let go where the pointer is (a slow click, a drag).
    bool MouseDown(int button = 1);
    bool MouseUp(int button = 1);
    // Keys in xdotool's names, sent to the focused window: "Return", "ctrl+Tab", "Tab Tab space".
    bool Key(const std::string& keys);
    bool Type(const std::string& text);

    // The whole screen, and a PNG of it (for people to look at).
    Image Grab();
    bool SaveScreenshot(const std::string& path);

    // Polls pred every stepMs until it holds or timeoutMs pass.
    static bool WaitUntil(const std::function<bool()>& pred, int timeoutMs, int stepMs = 50);

    ZtServerProcess* Server() { return FServer.get(); }
    // The client's settings folder in the sandbox ($XDG_DATA_HOME/Zt/) and the sandbox's home.
    std::string ConfigPath() const;
    std::string Home() const;
    const std::string& Display() const { return FX.Display(); }
    const std::string& Error() const { return FError; }

private:
    bool Fail(const std::string& why);
    // Runs a tool (xdotool, import) to its end within timeoutMs; its stdout; false when it failed.
    bool Tool(const std::vector<std::string>& argv, std::string* out = nullptr, int timeoutMs = 10000);
    void StopProcess(pid_t& pid, int timeoutMs);

    GuiClientOptions FOptions;
    XvfbDisplay FX;
    std::unique_ptr<TempDir> FScratch;
    std::unique_ptr<ScopedEnv> FRuntimeEnv;
    std::unique_ptr<ZtServerProcess> FServer;
    std::unique_ptr<ZtClientSandbox> FSandbox;
    std::unique_ptr<TempHome> FHome;
    pid_t FWmPid = -1;
    pid_t FClientPid = -1;
    std::string FLogPath;
    std::string FError;
};

}  // namespace zt::test
