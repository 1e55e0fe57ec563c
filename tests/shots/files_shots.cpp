// The file manager and its windows, signed in as demo against the demo server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>

#include <cstdlib>
#include <memory>

#include "common/clientconfig.h"
#include "common/datetime.h"
#include "files/ui/file_dialogs.h"
#include "files/ui/file_mag_frm.h"
#include "files/ui/file_transfer_frms.h"
#include "protocol/robot_client.h"
#include "shots.h"
#include "signin/signin_backend.h"
#include "uikit/ui/uikit.h"

namespace {

using zt::shots::TShotContext;

// Short aliases for the shared silent services and the demo sign-in, used by every scene below.
zt::shots::TSilentServices& Services() { return zt::shots::SilentServices(); }
bool SignIn(TShotContext& c) { return zt::shots::SignInDemo(c); }
using zt::shots::FolderIdIn;

// Walks every item of the tree depth first, expanded or not, and returns the first one whose
// column 0 matches exactly; null when none does, so callers skip the step.
QTreeWidgetItem* Find(QTreeWidget* tree, const QString& text) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == text) return *it;
    return nullptr;
}

// The listing of a folder (and the organisation) is a job: a scene shows what it brought.
template <class W>
void WaitForListing(W* frm) {
    // Polls Loading while handling events in 20 ms slices and stops after 10 s either way, so a
    // server that never answers still leaves a window to grab.
    QElapsedTimer t;
    t.start();
    while (frm->Loading() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The window at its scene size, with the organisation loaded and the "Engineering" group's folders shown.
void OpenEngineering(zt::TFileMagFrm* frm) {
    // Init loads the organisation. Clicking "Engineering" then starts a second listing for that
    // group's folders, hence the second wait.
    frm->resize(960, 560);
    frm->Init();
    WaitForListing(frm);
    // Emits the tree's own click signal, so the window reacts as it would to a user's click.
    // Without an "Engineering" item nothing is clicked and the wait returns at once.
    if (QTreeWidgetItem* eng = Find(frm->OrgTree, "Engineering")) emit frm->OrgTree->itemClicked(eng, 0);
    WaitForListing(frm);
}

// Null when sign-in fails. Otherwise it returns a file manager whose list shows the "Standards"
// folder, once that folder's listing has ended or 10 s have passed.
zt::TFileMagFrm* OpenStandards(TShotContext& c) {
    if (!SignIn(c)) return nullptr;
    auto* frm = new zt::TFileMagFrm(Services().Bundle(), c.Lang);
    OpenEngineering(frm);
    if (QTreeWidgetItem* f = Find(frm->FolderTree, "Standards")) frm->FolderTree->setCurrentItem(f);
    WaitForListing(frm);
    return frm;
}

std::vector<zt::TSelectedInfo> Standards(zt::TFileMagFrm* frm) {
    // Checks every row first, so SelectRows returns the whole listing rather than an empty
    // selection.
    frm->Core().CheckAll(true);
    std::vector<zt::TSelectedInfo> rows;
    frm->Core().SelectRows(false, false, rows);
    return rows;
}

}  // namespace

ZT_SHOT("file_mag_org", [](TShotContext& c) -> QWidget* {
    if (!SignIn(c)) return nullptr;
    auto* frm = new zt::TFileMagFrm(Services().Bundle(), c.Lang);
    frm->resize(960, 560);
    frm->Init();
    WaitForListing(frm);
    return frm;
});

ZT_SHOT("file_mag_list", [](TShotContext& c) -> QWidget* {
    zt::TFileMagFrm* frm = OpenStandards(c);
    // Hides plWait, so the list is grabbed without it.
    if (frm) frm->plWait->hide();
    return frm;
});

ZT_SHOT("file_mag_loading", [](TShotContext& c) -> QWidget* {
    // A folder whose listing is under way: the server took the connection and has not answered
    // (the request gives up soon after the grab).
    if (!SignIn(c)) return nullptr;
    // Written by the one-time initialiser below and read later by the client factory, so it must
    // be static like silent.
    static int silentPort = 0;
    // Runs once per process, so both languages share one socket. Binding port 0 on loopback lets
    // the system choose a free port, and getsockname reads it back. The socket listens but never
    // accepts, so a client connects and then waits for an answer that never comes. Any failed step
    // yields -1.
    static const int silent = [] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return -1;
        silentPort = ntohs(a.sin_port);
        return fd;
    }();
    if (silent < 0) return nullptr;
    // Shared with the factory: while it is false, the organisation and "Engineering" load from the
    // real server. Setting it afterwards sends only the "Standards" request to the silent port,
    // with a 1500 ms read timeout.
    auto slow = std::make_shared<bool>(false);
    auto* frm = new zt::TFileMagFrm(Services().Bundle(), c.Lang, nullptr, [slow] {
        std::unique_ptr<zt::TRobotTcpClient> client = zt::CreateRobotClientFromSettings();
        if (*slow) {
            client->SetPort(silentPort);
            client->SetReadTimeout(1500);
        }
        return client;
    });
    OpenEngineering(frm);
    *slow = true;
    if (QTreeWidgetItem* f = Find(frm->FolderTree, "Standards")) frm->FolderTree->setCurrentItem(f);
    // Returned without waiting, so the grab shows the listing still under way.
    return frm;
});

ZT_SHOT("file_mag_large", [](TShotContext& c) -> QWidget* {
    // A folder of 100,000 documents.
    zt::TFileMagFrm* frm = OpenStandards(c);
    if (!frm) return nullptr;
    // Replaces the loaded listing with 100000 made-up rows. A row whose index is divisible by 3 is
    // a .pdf with 10 as its last field; the others are .docx with 4, so i = 0 gives "document
    // 0.pdf" and i = 1 gives "document 1.docx". Only every 50th row has a non-empty first column.
    zt::TListItems& rows = frm->Core().List;
    rows.clear();
    for (int i = 0; i < 100000; ++i)
        rows.push_back(
            {"document " + std::to_string(i) + (i % 3 ? ".docx" : ".pdf"),
             {i % 50 ? "" : "Alice", std::to_string(1 + i % 900), "2026-05-01 08:00:00", std::to_string(1001 + i), "0"},
             i % 3 ? 4 : 10});
    // One check flag per row, all cleared, so Checked matches the new list's length before
    // ShowList draws it.
    frm->Core().Checked.assign(rows.size(), 0);
    frm->ShowList();
    return frm;
});

ZT_SHOT("file_mag_menu", [](TShotContext& c) -> QWidget* {
    // The list's and the folder tree's menus side by side.
    auto* w = new QWidget;
    // The container gets the language's font, so the copied menu texts are drawn as they would be
    // in that language.
    zt::uikit::ApplyLanguageFont(w, c.Lang);
    // Parented to w, so it is deleted along with the container; it stays hidden because only its
    // two menus are used.
    auto* frm = new zt::TFileMagFrm(Services().Bundle(), c.Lang, w);
    frm->hide();
    auto* lay = new QHBoxLayout(w);
    // Each menu becomes a header-less tree holding one item per action, separators left out, so
    // both menus' texts can be grabbed side by side in one window.
    for (QMenu* m : {frm->pmList, frm->pmFolder}) {
        auto* list = new QTreeWidget;
        list->setHeaderHidden(true);
        for (QAction* a : m->actions())
            if (!a->isSeparator()) new QTreeWidgetItem(list, QStringList{a->text()});
        lay->addWidget(list);
    }
    zt::uikit::NameControls(w);
    w->resize(420, 200);
    return w;
});

ZT_SHOT("file_set_folder_name", [](TShotContext& c) -> QWidget* {
    auto* d = new zt::TSetFoldrNameFrm(Services(), c.Lang);
    d->edName->setText(c.Lang == zt::HSL_CN ? "项目计划" : "Project plans");
    return d;
});

ZT_SHOT("file_summary", [](TShotContext& c) -> QWidget* {
    auto* d = new zt::TFrmSummary(c.Lang);
    d->mmSummary->setPlainText(c.Lang == zt::HSL_CN ? "2026 年度设计规范，已审核。"
                                                    : "Design standard 2026, reviewed.");
    return d;
});

ZT_SHOT("file_select_folder", [](TShotContext& c) -> QWidget* {
    if (!SignIn(c)) return nullptr;
    auto* d = new zt::TSelectFolderFrm(Services(), c.Lang);
    d->GetFrame(100001, "Engineering");
    WaitForListing(d);
    if (QTreeWidgetItem* f = Find(d->tvFolder, "Standards")) d->tvFolder->setCurrentItem(f);
    return d;
});

ZT_SHOT("file_select_owner", [](TShotContext& c) -> QWidget* {
    if (!SignIn(c)) return nullptr;
    auto* d = new zt::TSelectOwnerFrm(Services(), c.Lang);
    d->GetOrgStructure(0);
    WaitForListing(d);
    // Expanded only after the wait, so every loaded level of the organisation is visible.
    d->tvOrg->expandAll();
    return d;
});

ZT_SHOT("file_get_path", [](TShotContext& c) -> QWidget* {
    auto* d = new zt::TGetPathFrm(c.Lang);
    d->SetSelectedPath(QDir::tempPath().toStdString());
    return d;
});

ZT_SHOT("file_server_folder_view", [](TShotContext& c) -> QWidget* {
    if (!SignIn(c)) return nullptr;
    auto* d = new zt::TServerFolderFileView(Services(), c.Lang);
    std::string xml;
    zt::MakeRobotClientFromConfig()->GetOwnerFolders(2, xml);
    // FolderIdIn returns -1 when "My Documents" is missing. The view is then left empty, and
    // WaitForListing returns at once because nothing is loading.
    int64_t myDocs = FolderIdIn(xml, "My Documents");
    if (myDocs > 0) d->LoadFile(2, myDocs);
    WaitForListing(d);
    return d;
});

ZT_SHOT("file_select_file_view", [](TShotContext& c) -> QWidget* {
    auto* d = new zt::TSelectFileView(c.Lang);
    std::vector<zt::TTidyFile> files(3);
    const char* paths[] = {"/home/demo/docs/plan.docx", "/home/demo/docs/old/notes.txt", "/home/demo/docs/scan.pdf"};
    // One file of each of the three states, the last with state 0.
    uint8_t states[] = {zt::DEALED_DONE, zt::DEALED_EXCLUDED, 0};
    for (int i = 0; i < 3; ++i) {
        files[i].Path = paths[i];
        // Sizes of 5000, 10000 and 15000, with modification times one day apart.
        files[i].Size = 5000 * (i + 1);
        files[i].ModifyDT = zt::EncodeDateTime(2026, 3, 1 + i, 9, 30);
        files[i].Dealed = states[i];
    }
    d->AddFiles(files);
    return d;
});

ZT_SHOT("file_upload", [](TShotContext& c) -> QWidget* {
    auto* w = new zt::TFileUploadFrm(Services().Bundle(), c.Lang);
    w->edPath->setText("/home/demo/docs/plan.docx");
    // Progress works out Max, Pos and Label from the two sizes; the bar and size label are then
    // set from those results. The casts are needed because the bar takes int.
    w->Progress.Update(300 * 1024, 120 * 1024);
    w->pbProgress->setMaximum(static_cast<int>(w->Progress.Max));
    w->pbProgress->setValue(static_cast<int>(w->Progress.Pos));
    w->lbSize->setText(QString::fromStdString(w->Progress.Label));
    return w;
});

ZT_SHOT("file_download", [](TShotContext& c) -> QWidget* {
    zt::TFileMagFrm* frm = OpenStandards(c);
    if (!frm) return nullptr;
    auto* w = new zt::TFileDownloadFrm(Services().Bundle(), c.Lang);
    // The file manager is used only to produce the checked rows of "Standards", and it is deleted
    // once Init has been given them.
    w->Init(Standards(frm));
    delete frm;
    return w;
});

ZT_SHOT("file_download_progress", [](TShotContext& c) -> QWidget* {
    auto* w = new zt::TFileDownloadFrm(Services().Bundle(), c.Lang);
    // The download texts of this language supply the success message shown in the memo line.
    const auto& T = w->Core().Texts();
    w->edPath->setText("/home/demo/ZT/work/Engineering/Standards/");
    w->lbName->setText("report.pdf");
    w->mmMemo->show();
    w->mmMemo->appendPlainText(
        QString::fromStdString("/home/demo/ZT/work/Engineering/Standards/spec.xml: " + T.WLS_DownloadOK));
    w->pbProgress->setMaximum(100);
    w->pbProgress->setValue(40);
    w->resize(500, 400);
    return w;
});

ZT_SHOT("file_delete", [](TShotContext& c) -> QWidget* {
    auto* d = new zt::TFileDelFrm(c.Lang);
    zt::TFileDelTexts T = zt::TFileDelTexts::For(c.Lang);
    d->mmMemo->appendPlainText(QString::fromStdString("draft2.txt: " + T.WLS_DelOK));
    d->mmMemo->appendPlainText(QString::fromStdString("Old: " + T.WLS_DelOK));
    return d;
});

ZT_SHOT("file_property", [](TShotContext& c) -> QWidget* {
    if (!SignIn(c)) return nullptr;
    // The window shows a page served by the server in an embedded browser, which needs far longer
    // than the default 300 ms to appear.
    c.SettleMs = 3000;  // the server's page loads in the embedded browser
    auto* d = new zt::TTSetFilePropertyFrm(c.Lang);
    // proid lists the tags 1 to 4, and each numbered tag carries that field's value; the fourth
    // holds two values separated by a comma.
    d->PrtParams = "[proid]1,2,3,4[/proid][1]Quarterly report[/1][2]Demo User[/2][3]Report[/3][4]Draft,Internal[/4]";
    d->LoadParam = true;
    return d;
});
