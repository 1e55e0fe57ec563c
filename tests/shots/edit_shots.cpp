// Online edit: the Office editor (LibreOffice headless behind it), the text editor, the edit
// monitor with a file being edited and one no program was seen using, its notice and the guide;
// signed in as demo against the demo server.
#include <filesystem>
#include <fstream>

#include "common/clientconfig.h"
#include "common/datetime.h"
#include "common/folders.h"
#include "common/tidyfile.h"
#include "office_files.h"
#include "preview/edit_texts.h"
#include "preview/ui/edit_monitor_frm.h"
#include "preview/ui/edit_open.h"
#include "preview/ui/office_file_edit_frm.h"
#include "preview/ui/text_file_edit_frm.h"
#include "protocol/robot_client.h"
#include "shots.h"

namespace {

using namespace zt;
using shots::TShotContext;

// A document of demo's "Projects" with these bytes (a new version when the name exists); its key.
int64_t PutDocument(const std::string& name, const std::string& bytes) {
    // The bytes go to a scratch file named after the document, because the upload takes a local
    // file; the scratch copy is removed once the upload call returns.
    std::string local = GetTempFolder() + "shot-" + name;
    std::ofstream(local, std::ios::binary) << bytes;
    std::string xml;
    // The owner's folder-tree reply is fetched only so that FolderIdIn can pick the id of
    // "Projects" out of it.
    MakeRobotClientFromConfig()->GetOwnerFolders(2, xml);
    // Stays 0 unless UploadFile fills it in, and the scenes treat 0 as "cannot run" and return
    // null.
    int64_t key = 0;
    TTidyFile file = MakeLocalTidyFile(local);
    file.DisplayName = name;
    MakeRobotClientFromConfig()->UploadFile(2, "", key, file, shots::FolderIdIn(xml, "Projects"));
    std::filesystem::remove(local);
    return key;
}

// Starts from the configured edit settings and replaces the prompter with the silent one, so no
// question waits for a click. It also runs the bridge headless with its profile in the temporary
// folder.
TEditContext Context(const TShotContext& c, const std::string& caption) {
    TEditContext ctx = TEditContext::FromConfig();
    ctx.Prompt = &shots::SilentServices();
    ctx.Caption = caption;
    ctx.Bridge.Headless = true;
    ctx.Bridge.ProfileDir = GetTempFolder() + "shot-lo-profile";
    return ctx;
}

ZT_SHOT("edit_office", [](TShotContext& c) -> QWidget* {
    if (!shots::SignInDemo(c)) return nullptr;
    // The name is picked by language, so the editor's caption and title match the grabbed
    // language.
    const std::string name = c.Lang == HSL_CN ? "季度报告.docx" : "quarterly-report.docx";
    std::string docx = GetTempFolder() + "shot-made.docx";
    test::MakeDocx(docx, c.Lang == HSL_CN ? "第一季度销售报告" : "First quarter sales report");
    std::ifstream in(docx, std::ios::binary);
    // Reads the whole generated .docx into a string, which PutDocument then writes back out under
    // the shown name.
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    int64_t key = PutDocument(name, bytes);
    if (key == 0) return nullptr;
    auto w = OpenOfficeEditWindow(Context(c, name), key, name, "docx");
    // Waits until the document has arrived. RunUntil gives up after its default 20000 ms, so a
    // stalled transfer still yields a grab.
    shots::RunUntil([&] { return !w->TransferRunning(); });
    // Longer than the default 300 ms settle time, so the editor has more time to draw before the
    // grab.
    c.SettleMs = 600;
    // Ownership passes to the tool, which shows, grabs and deletes the window.
    return w.release();
});

ZT_SHOT("edit_text", [](TShotContext& c) -> QWidget* {
    if (!shots::SignInDemo(c)) return nullptr;
    const bool cn = c.Lang == HSL_CN;
    const std::string name = cn ? "会议纪要.txt" : "meeting-notes.txt";
    const std::string text = cn ? "\xBB\xE1\xD2\xE9\xBC\xCD\xD2\xAA\r\n\r\n1. \xCF\xEE\xC4\xBF\xBD\xF8\xB6\xC8\r\n"
                                  "2. \xCF\xC2\xD6\xDC\xBC\xC6\xBB\xAE\r\n"  // GBK: 会议纪要 / 项目进度 / 下周计划
                                : "Meeting notes\r\n\r\n1. Project status\r\n2. Plans for next week\r\n";
    int64_t key = PutDocument(name, text);
    if (key == 0) return nullptr;
    auto w = OpenTextEditWindow(Context(c, name), key, name, "txt");
    shots::RunUntil([&] { return !w->TransferRunning(); });
    w->resize(760, 420);
    return w.release();
});

// A clock frozen at the moment it was built: Now returns Value until a scene moves it, and the
// tick count stays 0, so the times the monitor shows come only from Value.
struct TShotClock : Clock {
    double Value = NowDateTime();
    double Now() override { return Value; }
    uint64_t TickMs() override { return 0; }
};

// Reports for every file that no program is using it, which gives the monitor's "not seen in use"
// state.
struct TNobodyProbe : TInUseProbe {
    TInUseSign InUse(const std::string&, const std::string&) override { return TInUseSign::None; }
};

ZT_SHOT("edit_monitor", [](TShotContext& c) -> QWidget* {
    if (!shots::SignInDemo(c)) return nullptr;
    const bool cn = c.Lang == HSL_CN;
    int64_t first = PutDocument(cn ? "设计图纸.dwg" : "floor-plan.dwg", "drawing");
    int64_t second = PutDocument(cn ? "预算.csv" : "budget.csv", "item,amount\n");
    // These statics outlive one run and are shared by the runs in both languages. Deleting the
    // previous hint before making a new one keeps a single notice window; on the first run it is
    // null, so the delete does nothing.
    static TShotClock clock;
    static TNobodyProbe probe;
    static THintFrm2* hint = nullptr;
    delete hint;
    hint = new THintFrm2(c.Lang);
    TEditMonitorSetup setup;
    // Claims every open succeeded without starting any program.
    setup.Opener = [](const std::string&, std::string&) { return true; };
    setup.Time = &clock;
    setup.Probe = &probe;
    auto* w = new TShowEditInfoFrm(c.Lang, shots::SilentServices(), hint, setup);
    w->EditFile("[Key]" + std::to_string(first) + "[/Key][FileName]x[/FileName]");
    shots::RunUntil([w] { return !w->Busy(); });
    // Moves the frozen clock forward by 6/86400 between the two files, so the second file is seen
    // at a later time than the first.
    clock.Value += 6.0 / 86400;
    w->EditFile("[Key]" + std::to_string(second) + "[/Key][FileName]x[/FileName]");
    // Runs a check at once instead of waiting for Timer1.
    w->CheckNow();
    shots::RunUntil([w] { return !w->Busy(); });
    // With the timer stopped, the monitor cannot change between settling and the grab.
    w->Timer1->stop();
    return w;
});

ZT_SHOT("edit_notice", [](TShotContext& c) -> QWidget* {
    auto* w = new THintFrm2(c.Lang);
    // An hour is far beyond the settle time, so the notice is still up when it is grabbed.
    w->HideAfter = std::chrono::hours(1);
    w->SetHintStr(TEditMonitorTexts::For(c.Lang).WLS_UpdateOk);
    return w;
});

ZT_SHOT("edit_notice_error", [](TShotContext& c) -> QWidget* {
    auto* w = new THintFrm2(c.Lang);
    w->HideAfter = std::chrono::hours(1);
    // The error line is the file name followed by the no-change text, as in "budget.csv," plus the
    // message.
    w->SetErrorStr((c.Lang == HSL_CN ? "预算.csv," : "budget.csv,") + TEditMonitorTexts::For(c.Lang).WLS_NoChange);
    return w;
});

ZT_SHOT("edit_guide", [](TShotContext& c) -> QWidget* { return new TEditorGuideFrm(c.Lang); });

}  // namespace
