// The batch manager and the task editor with its pickers.
#include <unistd.h>

#include <filesystem>

#include "batch/task_editor.h"
#include "batch/ui/batch_main_frm.h"
#include "batch/ui/task_add_frm.h"
#include "common/clientconfig.h"
#include "common/strutil.h"
#include "files/ui/file_dialogs.h"
#include "shots.h"

namespace {

namespace fs = std::filesystem;

// Returns an emptied directory under the system temp folder, named by process id, scene and
// language, so the CN and EN runs of one scene never share files. remove_all runs first and clears
// what an earlier run of the same process left.
std::string Scratch(const zt::shots::TShotContext& c, const char* what) {
    fs::path p = fs::temp_directory_path() / ("zt_batch_shots_" + std::to_string(getpid())) /
                 (std::string(what) + (c.Lang == zt::HSL_CN ? "_cn" : "_en"));
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string();
}

// Builds an upload task with the given id, state and source folder. InitBatchTransport fills the
// defaults first, so only these fields differ from a fresh task. Every result goes to owner 2,
// folder 103.
zt::TBatchTransport Upload(int32_t id, const std::string& src, uint8_t st) {
    zt::TBatchTransport t;
    zt::InitBatchTransport(t);
    t.Id = id;
    t.St = st;
    t.DestOwnerId = 2;
    t.DestFolderId = 103;
    t.DestFolderName = "Projects\\";
    t.SourceFolderName = src;
    return t;
}

// Starts from the saved settings, then fixes language and user id. It supplies three ScInfos
// entries, each with a number, a Chinese name, an English name and an empty last field, so the
// editor's picker has choices.
zt::TTaskEditorEnv EditorEnv(const zt::shots::TShotContext& c) {
    zt::TTaskEditorEnv env = zt::TaskEditorEnvFromSettings(zt::ClientConfig());
    env.Language = c.Lang;
    env.UserIdStr = "shots";
    env.ScInfos = {{0, "公开", "Public", ""}, {1, "内部", "Internal", ""}, {2, "秘密", "Secret", ""}};
    return env;
}

}  // namespace

ZT_SHOT("batch_manager", [](zt::shots::TShotContext& c) -> QWidget* {
    // Each scene gets its own scratch folder, so the two manager shots start from empty stores.
    const std::string dir = Scratch(c, "manager");
    zt::TBatchCenterEnv env;
    env.StoreFile = dir + "/btr.sys";
    env.IndexFolder = dir + "/index/";
    env.MakeRemote = [] { return std::shared_ptr<zt::TBatchRemote>(); };  // nothing runs in the picture
    auto* w = new zt::TBatchFileDealMainFrm(env, zt::TWindowServices{});
    // Tasks go straight into the window's own store and are saved to StoreFile before any node is
    // selected, so the list shows them.
    auto& store = w->View().Center().Store();
    // Three states, paused, error and init, so the list shows one row of each.
    auto a = Upload(101, "/home/demo/Documents/Reports/", zt::ST_Paused);
    auto b = Upload(102, "/home/demo/Pictures/", zt::ST_Error);
    auto d = Upload(103, "/home/demo/Drawings/", zt::ST_Init);
    // Only task 103 gets a TaskCyc value.
    d.TaskCyc = 6;
    for (auto* t : {&a, &b, &d}) store.AddTask(*t);
    store.Save();
    w->SelectNode(zt::TN_Uploading);
    // Task 102 is the one in ST_Error.
    w->SelectTask(102);
    w->resize(1000, 620);
    return w;
});

// The same page at the width of the main window's work area.
ZT_SHOT("batch_manager_work_area", [](zt::shots::TShotContext& c) -> QWidget* {
    const std::string dir = Scratch(c, "manager_work_area");
    zt::TBatchCenterEnv env;
    env.StoreFile = dir + "/btr.sys";
    env.IndexFolder = dir + "/index/";
    env.MakeRemote = [] { return std::shared_ptr<zt::TBatchRemote>(); };
    auto* w = new zt::TBatchFileDealMainFrm(env, zt::TWindowServices{});
    auto& store = w->View().Center().Store();
    auto a = Upload(101, "/home/demo/Documents/Reports/", zt::ST_Completed);
    // Only the completed task gets start and end times, so its run times can be shown.
    a.RunStartTime = 46000.25;
    a.RunEndTime = 46000.375;
    auto b = Upload(102, "/home/demo/Pictures/", zt::ST_Paused);
    for (auto* t : {&a, &b}) store.AddTask(*t);
    store.Save();
    w->SelectNode(zt::TN_UploadDone);
    w->SelectTask(101);
    // 740 by 560 is narrower than the 1000 by 620 of the standalone shot.
    w->resize(740, 560);
    return w;
});

ZT_SHOT("batch_task_editor_upload", [](zt::shots::TShotContext& c) -> QWidget* {
    auto env = EditorEnv(c);
    env.VersionRemark = "1";
    auto* dlg = new zt::TTaskAddFrm(env, zt::TWindowServices{});
    auto t = Upload(201, "/home/demo/Documents/Reports/", zt::ST_Init);
    // The type filter is a list of packed extension codes. Sizes run from 10 KiB (10240 bytes) to
    // 2 MiB (2097152 bytes).
    t.Types = {zt::PackExtCode("doc"), zt::PackExtCode("xls")};
    t.MinSize = 10 * 1024;
    t.MaxSize = 2048 * 1024;
    dlg->SetTaskInfo(t);
    return dlg;
});

ZT_SHOT("batch_task_editor_download", [](zt::shots::TShotContext& c) -> QWidget* {
    auto* dlg = new zt::TTaskAddFrm(EditorEnv(c), zt::TWindowServices{});
    zt::TBatchTransport t;
    zt::InitBatchTransport(t);
    // A download task fills the source owner and folder, where an upload fills the destination.
    t.TranStyle = zt::TS_Download;
    t.SourceOwnerId = 2;
    t.SourceFolderId = 101;
    t.SourceFolderName = "My Documents\\";
    t.TaskCyc = 12;
    dlg->SetTaskInfo(t);
    return dlg;
});

ZT_SHOT("batch_file_types", [](zt::shots::TShotContext& c) -> QWidget* {
    auto* dlg = new zt::TSetFileTypeFrm(c.Lang);
    dlg->SetFileTypes({zt::PackExtCode("doc"), zt::PackExtCode("xls"), zt::PackExtCode("pdf")});
    return dlg;
});

ZT_SHOT("batch_select_files", [](zt::shots::TShotContext& c) -> QWidget* {
    const auto texts = zt::TaskEditTexts(c.Lang);
    std::vector<zt::TFileViewRow> rows;
    const char* names[] = {"plan.doc", "budget.xls", "minutes.txt", "drawing.dwg", "photo.jpg"};
    for (int i = 0; i < 5; ++i) {
        // Row 3 shows the deleted state and row 0 the completed state; the rest are blank.
        const std::string state = i == 3 ? texts.StateDeleted : (i == 0 ? texts.StateCompleted : "");
        // Sizes step from 37000 to 185000, and times go up by 1 per row. The last argument is
        // false only for the deleted row.
        rows.push_back(zt::MakeFileViewRow(1000 + i, std::string("/home/demo/Documents/Reports/") + names[i],
                                           (i + 1) * 37000, 46000.4 + i, state, i != 3));
    }
    auto* list = new zt::TSelectFileView(c.Lang);
    list->setWindowTitle(QString::fromStdString(texts.ListCaption));
    // The "%s" in the count text is replaced by "5", matching the five rows.
    list->FCountText = zt::ReplaceText(texts.WLS_FileNum, "%s", "5");
    list->AddRows(rows);
    return list;
});
