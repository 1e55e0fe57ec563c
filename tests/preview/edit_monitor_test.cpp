// The edit monitor against ztserver --demo, with a fake editor registered as the default program for
// OpenDocument text in the test's own desktop folders: it holds the file open, then (as told through
// control files) writes it or not and lets go. The clock is the test's, so the wait is checked
// without waiting.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/folders.h"
#include "desktop_handlers.h"
#include "edit_fixture.h"
#include "preview/desktop_open.h"
#include "preview/edit_in_use.h"
#include "preview/edit_monitor.h"
#include "preview/edit_session.h"
#include "scripted_services.h"
#include "temp_env.h"
#include "xvfb_display.h"

namespace zt {
namespace {

// One second as a fraction of a day, the unit NowValue counts in; Pass(1.5) adds 1.5/86400.
constexpr double kSec = 1.0 / 86400.0;

// Records every status line, label, notice and change count in order, so tests can check what the
// monitor reported.
class RecordingHost : public TEditMonitorHost {
public:
    std::vector<std::string> Lines, Labels;
    std::vector<std::pair<bool, std::string>> Notices;
    int Changes = 0;
    void AddStatusLine(const std::string& line) override { Lines.push_back(line); }
    void ShowCurrentFile(const std::string& label) override { Labels.push_back(label); }
    void Notice(bool success, const std::string& text) override { Notices.push_back({success, text}); }
    void FilesChanged() override { ++Changes; }
};

// Reports no window titles, so only file-based signs can mark a file in use.
class NoTitles : public TWindowTitles {
public:
    std::vector<std::string> Titles() override { return {}; }
};

// Missing parent folders are created first, and mode sets the file's permissions after writing.
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// lstat counts a dangling symbolic link as existing.
bool Exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Starts the demo server, empties the fake editor's control folder, and builds a monitor wired to
// the recording host, the test's clock and an in-use probe.
class EditMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(W.Start()) << W.Server().Error();
        // The fake editor opens OpenDocument text (desktop_handlers.h).
        Control = test::DesktopHandlers::Get().EditorControl;
        // Markers left by an earlier test would make Marker succeed at once, so the folder is
        // emptied first.
        for (auto& e : std::filesystem::directory_iterator(Control)) std::filesystem::remove(e.path());
        // The clock starts at the real time and moves only through Pass.
        Clock.NowValue = NowDateTime();
        // A derived fixture may set Titles before this runs; otherwise NoTitles_ is used. Monitor
        // is declared after Probe, so it is destroyed first and never holds a dangling probe
        // pointer.
        Probe = std::make_unique<TDesktopInUseProbe>(Titles ? Titles : &NoTitles_);
        TEditMonitorSetup s;
        s.Server = [this] {
            TPreviewServer p = W.Preview();
            p.Language = HSL_ENG;
            return p;
        };
        s.WorkRoot = [this] { return WorkRoot(); };
        s.IniFolder = GetConfigPath();
        s.Language = HSL_ENG;
        // Files open with the desktop's default program, which for OpenDocument text here is the
        // fake editor.
        s.Opener = [](const std::string& path, std::string& reason) { return OpenWithDefaultHandler(path, reason); };
        s.Time = &Clock;
        s.Probe = Probe.get();
        Monitor = std::make_unique<TEditMonitor>(s, Host);
    }
    // Each .opened marker gets a matching .release file, so no fake editor keeps holding its file
    // after the test.
    void TearDown() override {
        // Let every fake editor go.
        if (!Control.empty())
            for (auto& e : std::filesystem::directory_iterator(Control)) {
                std::string n = e.path().string();
                // 7 is the length of ".opened"; the release file takes the same stem.
                if (n.size() > 7 && n.compare(n.size() - 7, 7, ".opened") == 0)
                    WriteFile(n.substr(0, n.size() - 7) + ".release", "");
            }
    }
    std::string WorkRoot() const { return W.Sandbox().Home().home() + "/work/"; }
    std::string LocalPath(const std::string& name) const { return WorkRoot() + "Engineering/Standards/" + name; }
    // This is the command text the monitor parses: the key and the file name in bracket tags.
    std::string Cmd(int64_t key, const std::string& name) {
        return "[Key]" + std::to_string(key) + "[/Key][FileName]" + name + "[/FileName]";
    }
    const TEditedFileInfo* Entry(int64_t key) {
        for (const auto& f : Monitor->FileList())
            if (f.FileKey == key) return &f;
        return nullptr;
    }
    // Ticks (the clock standing still) until the entry was seen in use.
    bool SeenInUse(int64_t key) {
        return test::WaitFor([&] {
            Monitor->Tick();
            return Entry(key) && Entry(key)->SeenInUse;
        });
    }
    // Waits for a control file the fake editor writes, for example a-note.odt.opened once it holds
    // the file.
    bool Marker(const std::string& name, const std::string& what) {
        return test::WaitFor([&] { return Exists(Control + "/" + name + "." + what); });
    }
    // Writes an instruction for the fake editor, for example .write with new text, .nohold or
    // .release.
    void Tell(const std::string& name, const std::string& what, const std::string& text = "") {
        WriteFile(Control + "/" + name + "." + what, text);
    }
    void Pass(double seconds) { Clock.NowValue += seconds * kSec; }

    test::EditWorld W;
    std::string Control;
    test::ScriptedServices Clock;
    NoTitles NoTitles_;
    TWindowTitles* Titles = nullptr;
    std::unique_ptr<TDesktopInUseProbe> Probe;
    RecordingHost Host;
    std::unique_ptr<TEditMonitor> Monitor;
};

TEST_F(EditMonitorTest, UploadsAChangedFileAfterTheWaitAndReleasesAnUnchangedOneEachOnItsOwn) {
    int64_t a = W.Upload("Standards", "a-note.odt", "first\n");
    int64_t b = W.Upload("Standards", "b-note.odt", "second\n");
    // Both documents are locked by demo first. At the end alice can lock b only because releasing
    // removed that lock.
    ASSERT_EQ(W.Lock(W.Demo(), a), 1);
    ASSERT_EQ(W.Lock(W.Demo(), b), 1);
    // The write instruction is given before opening, so the fake editor writes this text when told
    // to release.
    Tell("a-note.odt", "write", "first, edited by the fake editor\n");
    ASSERT_TRUE(Monitor->EditFile(Cmd(a, "a-note.odt")));
    ASSERT_TRUE(Monitor->EditFile(Cmd(b, "b-note.odt")));
    // Editing records the key's local path in the settings folder; the record is cleared after
    // upload or release.
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), a), LocalPath("a-note.odt"));
    EXPECT_EQ(Host.Labels.back(), "Current file : b-note.odt");
    EXPECT_EQ(Host.Lines[0], "a-note.odt, Download successfully!");
    EXPECT_EQ(Host.Lines[1], "a-note.odt, Opened sccessfully ");
    ASSERT_TRUE(Marker("a-note.odt", "opened"));
    ASSERT_TRUE(Marker("b-note.odt", "opened"));
    ASSERT_TRUE(SeenInUse(a));
    ASSERT_TRUE(SeenInUse(b));
    // a's sign is an open file, because the fake editor holds it.
    EXPECT_EQ(Entry(a)->LastSign, TInUseSign::OpenFile);

    // The editor writes and lets go of a; nothing happens before the wait is over.
    Tell("a-note.odt", "release");
    ASSERT_TRUE(Marker("a-note.odt", "done"));
    // Four seconds after the release the entry is still there; after 1.5 more (5.5 in all) it is
    // uploaded and removed. The wait therefore ends between 4 and 5.5 seconds.
    Pass(4);
    Monitor->Tick();
    ASSERT_NE(Entry(a), nullptr);
    Pass(1.5);
    Monitor->Tick();
    EXPECT_EQ(Entry(a), nullptr);
    ASSERT_NE(Entry(b), nullptr);  // still held
    // The server holds the edited text, the checkout record is gone and the local copy is deleted.
    EXPECT_EQ(W.Content(a), "first, edited by the fake editor\n");
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), a), "");
    EXPECT_FALSE(Exists(LocalPath("a-note.odt")));
    ASSERT_EQ(Host.Notices.size(), 1u);
    EXPECT_EQ(Host.Notices[0], std::make_pair(true, std::string(" Successfully modified the file ")));

    // b closes unchanged: the close itself triggers the check, and the lock goes.
    Tell("b-note.odt", "release");
    ASSERT_TRUE(Marker("b-note.odt", "done"));
    auto closed = std::chrono::steady_clock::now();
    EXPECT_TRUE(test::WaitFor([&] {
        // Polls the monitor's notify descriptor and lets OnNotify handle the close, with no Tick
        // and no clock movement.
        pollfd p{Monitor->NotifyFd(), POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) Monitor->OnNotify();
        return Entry(b) == nullptr;
    }));
    // The delay is printed for information only and is not asserted.
    std::printf(
        "[ figures  ] closed file noticed and released %lld ms after the editor let go\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed).count()));
    ASSERT_EQ(Host.Notices.size(), 2u);
    EXPECT_EQ(Host.Notices[1], std::make_pair(false, std::string("b-note.odt, The file is closed and unchanged ")));
    EXPECT_NE(Host.Lines.back().find("b-note.odt, The file is closed and unchanged  File time:"), std::string::npos)
        << Host.Lines.back();
    EXPECT_FALSE(Exists(LocalPath("b-note.odt")));
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), b), "");
    EXPECT_EQ(W.Content(b), "second\n");
    EXPECT_EQ(W.Lock(W.Alice, b), 1);
}

TEST_F(EditMonitorTest, AFileNoProgramWasSeenUsingWaitsForTheUsersChoice) {
    int64_t kept = W.Upload("Standards", "kept.odt", "kept\n");
    int64_t dropped = W.Upload("Standards", "dropped.odt", "dropped\n");
    ASSERT_EQ(W.Lock(W.Demo(), kept), 1);
    ASSERT_EQ(W.Lock(W.Demo(), dropped), 1);
    // With nohold, the fake editor opens the file but does not keep it open, so no sign of use
    // appears.
    Tell("kept.odt", "nohold");
    Tell("dropped.odt", "nohold");
    ASSERT_TRUE(Monitor->EditFile(Cmd(kept, "kept.odt"))) << ::testing::PrintToString(Host.Lines);
    ASSERT_TRUE(Monitor->EditFile(Cmd(dropped, "dropped.odt"))) << ::testing::PrintToString(Host.Lines);
    ASSERT_TRUE(Marker("kept.odt", "opened"));
    ASSERT_TRUE(Marker("dropped.odt", "opened"));
    // Six seconds is past the wait; the two Ticks check that the prompt line is added only once.
    Pass(6);
    Monitor->Tick();
    Monitor->Tick();
    ASSERT_NE(Entry(kept), nullptr);
    EXPECT_TRUE(Entry(kept)->Undecided);
    EXPECT_EQ(std::count(Host.Lines.begin(), Host.Lines.end(),
                         "kept.odt, No program was seen using the file: choose \"Upload now\" or \"Release\"."),
              1);
    // Alice gets RC_Locked because demo still holds the lock.
    EXPECT_EQ(W.Lock(W.Alice, kept), RC_Locked);  // nothing was released

    // The program saved in the meantime: "Upload now" stores it.
    WriteFile(LocalPath("kept.odt"), "kept, saved by a program nobody saw\n");
    EXPECT_TRUE(Monitor->Changed(kept));
    EXPECT_FALSE(Monitor->Changed(dropped));
    // UploadNow stores kept and clears its checkout. Release frees dropped without uploading.
    // After both the list is empty, and a second UploadNow fails because kept is no longer
    // watched.
    ASSERT_TRUE(Monitor->UploadNow(kept));
    EXPECT_EQ(W.Content(kept), "kept, saved by a program nobody saw\n");
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), kept), "");
    ASSERT_TRUE(Monitor->Release(dropped));
    EXPECT_EQ(W.Lock(W.Alice, dropped), 1);
    EXPECT_FALSE(Exists(LocalPath("dropped.odt")));
    EXPECT_TRUE(Monitor->FileList().empty());
    EXPECT_FALSE(Monitor->UploadNow(kept));
}

TEST_F(EditMonitorTest, WithoutAProgramTheFailureShowsAndTheDocumentStaysLockedAndUnwatched) {
    int64_t key = W.Upload("Standards", "blob.zzq", std::string("\x00\x01\x02\xff", 4));
    ASSERT_EQ(W.Lock(W.Demo(), key), 1);
    // The download succeeds, but nothing in the sandbox opens .zzq, so EditFile fails after the
    // download line.
    EXPECT_FALSE(Monitor->EditFile(Cmd(key, "blob.zzq")));
    ASSERT_EQ(Host.Lines.size(), 2u);
    EXPECT_EQ(Host.Lines[0], "blob.zzq, Download successfully!");
    EXPECT_EQ(Host.Lines[1], "blob.zzq, Open failed ");
    // The local copy, the checkout record and demo's lock all remain, but the monitor does not
    // watch the file.
    EXPECT_TRUE(Monitor->FileList().empty());
    EXPECT_TRUE(Exists(LocalPath("blob.zzq")));
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), key), LocalPath("blob.zzq"));
    EXPECT_EQ(W.Lock(W.Alice, key), RC_Locked);

    // A key the server does not know: the command's name and a comma, nothing released.
    EXPECT_FALSE(Monitor->EditFile(Cmd(987654321, "unknown.txt")));
    EXPECT_EQ(Host.Lines.back(), "unknown.txt,");
    // After a failed lookup the label shows no file name.
    EXPECT_EQ(Host.Labels.back(), "Current file : ");
    // Key 0 is refused as well.
    EXPECT_FALSE(Monitor->EditFile("[Key]0[/Key][FileName]x.txt[/FileName]"));
}

// ---- windows of other programs (X11) ----

// A top-level window with a title, on the test's X server; pid: the _NET_WM_PID it claims (0: none).
class TitledWindow {
public:
    // Connects to the default display, creates and maps a 200x100 top-level window, sets its UTF-8
    // title and, when pid is nonzero, its _NET_WM_PID. It then syncs so other clients see the
    // window at once.
    TitledWindow(const std::string& title, uint32_t pid) {
        C = xcb_connect(nullptr, nullptr);
        // On a failed connection no window is made; Close still disconnects the handle.
        if (xcb_connection_has_error(C)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(C)).data;
        Win = xcb_generate_id(C);
        xcb_create_window(C, XCB_COPY_FROM_PARENT, Win, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        auto atom = [&](const char* n) {
            // Interns the atom by name; with only_if_exists set to 0 it is created if absent. The
            // reply is freed after reading.
            auto r = xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, std::strlen(n), n), nullptr);
            xcb_atom_t a = r->atom;
            free(r);
            return a;
        };
        xcb_change_property(C, XCB_PROP_MODE_REPLACE, Win, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, title.size(),
                            title.data());
        if (pid)
            xcb_change_property(C, XCB_PROP_MODE_REPLACE, Win, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(C, Win);
        xcb_aux_sync();
    }
    ~TitledWindow() { Close(); }
    // Disconnecting makes the server destroy the window made on this connection, so its title
    // drops out of later lists.
    void Close() {
        if (!C) return;
        xcb_disconnect(C);
        C = nullptr;
    }

private:
    void xcb_aux_sync() {
        // A request with a reply forces the server to handle every earlier request first.
        free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr));  // a round trip
    }
    xcb_connection_t* C = nullptr;
    xcb_window_t Win = 0;
};

TEST(EditWindowTitles, TitlesOfOtherProgramsOnlyAndAsWholeWords) {
    struct {
        const char* title;
        const char* file;
        bool shows;
    } cases[] = {
        {"report.docx - LibreOffice Writer", "report.docx", true},
        {"Report - Word", "report.docx", true},
        {"*notes.txt (~/work) - gedit", "NOTES.TXT", true},
        {"Calculator", "a.txt", false},
        {"a - Viewer", "a.txt", true},
        {"reports.docx", "report.docx", false},
        {"报告.txt - 编辑器", "报告.txt", true},
    };
    // Matching is whole-word and without case: reports.docx does not match report.docx, NOTES.TXT
    // matches, and a title with just the stem, such as "Report - Word", counts.
    for (const auto& c : cases) EXPECT_EQ(TitleShowsFile(c.title, c.file), c.shows) << c.title << " / " << c.file;

    test::XvfbDisplay x;
    // The test is skipped when no virtual X server is available on this machine.
    if (!x.Available()) GTEST_SKIP() << x.Error();
    ASSERT_TRUE(x.Start()) << x.Error();
    TitledWindow other("c-note.odt - Fake Editor", 1);
    TitledWindow plain("untitled - No pid", 0);
    // A window claiming this process's pid is left out of the titles. A window with no pid is
    // still listed.
    TitledWindow ours("c-note.txt---edit", static_cast<uint32_t>(::getpid()));
    TXcbWindowTitles titles;
    std::vector<std::string> seen = titles.Titles();
    EXPECT_TRUE(titles.Connected());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "c-note.odt - Fake Editor"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "untitled - No pid"), seen.end());
    EXPECT_EQ(std::find(seen.begin(), seen.end(), "c-note.txt---edit"), seen.end());
}

class EditMonitorXTest : public EditMonitorTest {
protected:
    // A virtual display starts and the probe gets real window titles before the base SetUp builds
    // the monitor, which reads Titles.
    void SetUp() override {
        if (!X.Available()) GTEST_SKIP() << X.Error();
        ASSERT_TRUE(X.Start()) << X.Error();
        Titles = &Xcb;
        EditMonitorTest::SetUp();
    }
    test::XvfbDisplay X;
    TXcbWindowTitles Xcb;
};

TEST_F(EditMonitorXTest, AWindowTitledWithTheNameKeepsTheEntryWithoutAnOpenFile) {
    int64_t key = W.Upload("Standards", "c-note.odt", "third\n");
    ASSERT_EQ(W.Lock(W.Demo(), key), 1);
    Tell("c-note.odt", "nohold");  // the program keeps the text in memory, only its window shows it
    // The window claims pid 1, another process, so its title counts as the program showing the
    // file.
    auto window = std::make_unique<TitledWindow>("c-note.odt - Fake Editor", 1);
    ASSERT_TRUE(Monitor->EditFile(Cmd(key, "c-note.odt")));
    ASSERT_TRUE(Marker("c-note.odt", "opened"));
    // Ten seconds is past the wait. The window sign keeps the entry and leaves it decided, and ten
    // more seconds change nothing.
    Pass(10);
    Monitor->Tick();
    ASSERT_NE(Entry(key), nullptr);
    EXPECT_EQ(Entry(key)->LastSign, TInUseSign::Window);
    EXPECT_FALSE(Entry(key)->Undecided);
    Pass(10);
    Monitor->Tick();
    ASSERT_NE(Entry(key), nullptr);

    window.reset();  // the program closes
    // The clock is already past the wait, so the first Tick that no longer sees the window removes
    // the entry and frees the lock.
    EXPECT_TRUE(test::WaitFor([&] {
        Monitor->Tick();
        return Entry(key) == nullptr;
    }));
    EXPECT_EQ(W.Lock(W.Alice, key), 1);
}

// ---- the other signs ----

TEST(EditInUse, OpenFilesLocksAndEditorLockFiles) {
    test::TempDir dir;
    std::string file = dir.file("plan.odt");
    WriteFile(file, "x");
    NoTitles none;
    TDesktopInUseProbe probe(&none);
    // Each query starts a new probe round before asking InUse.
    auto sign = [&] {
        probe.BeginRound();
        return probe.InUse(file, "plan.odt");
    };
    EXPECT_EQ(sign(), TInUseSign::None);
    // Our own descriptors do not count; another process's do.
    int fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_EQ(sign(), TInUseSign::None);
    // A shell holds the file on descriptor 3 and blocks reading its input until pclose closes the
    // pipe, letting it exit.
    FILE* holder = ::popen(("exec 3<'" + file + "'; read line").c_str(), "w");
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(test::WaitFor([&] { return sign() == TInUseSign::OpenFile; }));
    ::pclose(holder);
    EXPECT_TRUE(test::WaitFor([&] { return sign() == TInUseSign::None; }));
    // The kernel's lock table.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(sign(), TInUseSign::FileLock);
    ::close(fd);
    // Closing the descriptor drops the lock, and the file shows no sign again.
    EXPECT_EQ(sign(), TInUseSign::None);
    // These are lock-file names found beside a document; ~$an.odt counts for plan.odt though it
    // lacks the name's first two characters.
    for (const char* lock : {".~lock.plan.odt#", "~$plan.odt", ".plan.odt.swp", "~$an.odt"}) {
        WriteFile(dir.file(lock), "");
        EXPECT_EQ(sign(), TInUseSign::LockFile) << lock;
        ::unlink(dir.file(lock).c_str());
    }
    ASSERT_EQ(::symlink("user@host.1234", dir.file(".#plan.odt").c_str()), 0);  // dangling, as it is made
    EXPECT_EQ(sign(), TInUseSign::LockFile);
}

}  // namespace
}  // namespace zt
