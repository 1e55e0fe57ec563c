/*
 * Two windows work over TGetNewVer. TGetNewVerFrm asks the server for the folder's path as a job,
 * with its controls disabled until the reply fills the target box. Confirm has the model check the
 * target, hides the window and runs GetAllLatest as a progress job, closing the window when it
 * ends. The window is the model's prompter: Info, Error and YesNo go to the services' prompter,
 * while the replace question opens a modal TGetNewVerHintFrm whose button is read back as "ok",
 * "all" or "cancel".
 */
#include "latest/ui/get_new_ver_frm.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common/clientconfig.h"
#include "uikit/ui/dialog_layout.h"
#include "uikit/ui/uikit.h"
#include "vc/robot_vc_server.h"
#include "vc/ui/hint_frm_xe.h"
#include "vc/ui/vc_progress_frm.h"

namespace zt {

using uikit::Q;
using uikit::S;

TGetNewVerHintFrm::TGetNewVerHintFrm(THS_Language lang, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    const TNewVerTexts t = TNewVerTexts::For(lang);
    const bool cn = lang == HSL_CN;
    uikit::ApplyLanguageFont(this, lang);
    setWindowTitle(Q(t.WLS_Hint));
    setFixedSize(373, 149);
    auto* title = new uikit::TTitleBar(Q(t.AskTitle), uikit::TTitleBar::Close, this);
    QVBoxLayout* body = uikit::FramedBody(this, title);
    uikit::UseStyleSpacing(body);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(Q(t.AskFileLabel), this));
    FileNameLabel = new QLabel(this);
    FileNameLabel->setMinimumWidth(200);
    row->addWidget(FileNameLabel, 1);
    body->addLayout(row);
    body->addWidget(new QLabel(Q(t.AskQuestion), this));
    auto* ok = new QPushButton(cn ? QStringLiteral("确定") : QStringLiteral("Confirm"), this);
    auto* all = new QPushButton(cn ? QStringLiteral("全部") : QStringLiteral("All"), this);
    auto* cancel = new QPushButton(cn ? QStringLiteral("取消") : QStringLiteral("Cancel"), this);
    ok->setDefault(true);
    body->addStretch(1);
    // "All" answers like Confirm, for every file after this one.
    body->addWidget(uikit::DialogButtons(this, {{ok, QDialogButtonBox::AcceptRole},
                                                {all, QDialogButtonBox::AcceptRole},
                                                {cancel, QDialogButtonBox::RejectRole}}));
    // Every button, Cancel and the title's close included, stores its word and ends the dialog as
    // Accepted, so callers read ReplaceType rather than the exec result.
    auto answer = [this](const char* type) {
        FReplaceType = type;
        done(QDialog::Accepted);
    };
    connect(ok, &QPushButton::clicked, this, [answer] { answer("ok"); });
    connect(all, &QPushButton::clicked, this, [answer] { answer("all"); });
    connect(cancel, &QPushButton::clicked, this, [answer] { answer("cancel"); });
    connect(title, &uikit::TTitleBar::CloseClicked, this, [answer] { answer("cancel"); });
    uikit::NameControls(this);
}

void TGetNewVerHintFrm::SetFileName(const std::string& fileName) {
    FFullName = Q(fileName);
    // Long paths are cut to 260 pixels with an ellipsis, while the tooltip and accessible name
    // keep the full path.
    FileNameLabel->setText(FileNameLabel->fontMetrics().elidedText(FFullName, Qt::ElideRight, 260));
    FileNameLabel->setToolTip(FFullName);
    FileNameLabel->setAccessibleName(FFullName);
}

void TGetNewVerHintFrm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The dialog is raised and activated on each show so the question comes to the front.
    raise();
    activateWindow();
}

TGetNewVerFrm::TGetNewVerFrm(THS_Language lang, const TWindowServices& services, THintFrmXe& monitor, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), FLang(lang), FServices(services), FMonitor(monitor),
      T(TNewVerTexts::For(lang)) {
    const bool cn = lang == HSL_CN;
    uikit::ApplyLanguageFont(this, lang);
    setWindowTitle(Q(T.Caption));
    setMinimumSize(373, 149);
    FServer = std::make_unique<TBreakableVcServer>(VcClientSettings(30000), lang);
    FProgress = std::make_unique<TVcProgressFrm>(*FServer, lang, Q(T.Title));
    // This model has no ini folder and serves only until Init replaces it.
    FModel = std::make_unique<TGetNewVer>(*FServer, monitor.Reporter(), AsPrompter(), std::string(),
                                          ClientConfig().WorkRoot(), lang);

    FTitle = new uikit::TTitleBar(Q(T.Title), uikit::TTitleBar::Close, this);
    QVBoxLayout* body = uikit::FramedBody(this, FTitle);
    uikit::UseStyleSpacing(body);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(Q(T.FolderLabel), this));
    Edit1 = new QLineEdit(this);
    Edit1->setMinimumWidth(220);
    Edit1->setAccessibleName(Q(T.FolderLabel));
    FSelect = new QPushButton(cn ? QStringLiteral("选择") : QStringLiteral("Select"), this);
    row->addWidget(Edit1, 1);
    row->addWidget(FSelect);
    body->addLayout(row);
    CheckBox1 = new QCheckBox(Q(T.IncludeSub), this);
    body->addWidget(CheckBox1);
    FConfirm = new QPushButton(cn ? QStringLiteral("确定") : QStringLiteral("Confirm"), this);
    auto* cancel = new QPushButton(cn ? QStringLiteral("取消") : QStringLiteral("Cancel"), this);
    FConfirm->setDefault(true);
    body->addStretch(1);
    body->addWidget(
        uikit::DialogButtons(this, {{FConfirm, QDialogButtonBox::AcceptRole}, {cancel, QDialogButtonBox::RejectRole}}));
    // The work root stays in the box until the path reply replaces it.
    Edit1->setText(Q(ClientConfig().WorkRoot()));

    connect(FTitle, &uikit::TTitleBar::CloseClicked, this, &QWidget::close);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(FConfirm, &QPushButton::clicked, this, [this] { Confirm(); });
    connect(FSelect, &QPushButton::clicked, this,
            [this] { uikit::PickFolderInto(FServices.Folders, T.WLS_SelFolder, Edit1, true); });
    // The dialog has the window as parent only while the window is shown; during a run the window
    // is hidden, so the question opens on its own. Any word other than "ok" or "all" counts as
    // Cancel.
    AskReplace = [this](const std::string& local) {
        TGetNewVerHintFrm ask(FLang, this->isVisible() ? this : nullptr);
        ask.SetFileName(local);
        ask.exec();
        const std::string& r = ask.ReplaceType();
        return r == "ok" ? Answer::Ok : (r == "all" ? Answer::All : Answer::Cancel);
    };
    uikit::NameControls(this);
}

TGetNewVerFrm::~TGetNewVerFrm() {
    // A path request waiting on a slow server is not waited for: it holds copies only.
    if (FPathJob) FPathJob->Abandon();
}

void TGetNewVerFrm::Init(int32_t ownerId, int64_t folderId, const std::string& iniFilePath) {
    FOwnerId = ownerId;
    FFolderId = folderId;
    if (FPathJob) FPathJob->Abandon();  // the answer for an earlier folder is not wanted
    // A new model for each Init carries the ini folder that MapWorkFolder reads.
    FModel = std::make_unique<TGetNewVer>(*FServer, FMonitor.Reporter(), AsPrompter(), iniFilePath,
                                          ClientConfig().WorkRoot(), FLang);
    FModel->BeginInit(ownerId, folderId);
    // The target box, Select and Confirm stay disabled until the reply arrives on the window's
    // thread.
    SetAskingPath(true);
    FPathJob = StartFolderPathJob(FExecutor, "latest versions folder", VcClientSettings(30000), folderId,
                                  [this](const std::string& reply) {
                                      // No answer proposes the work root, as an empty reply does.
                                      Edit1->setText(Q(FModel->ApplyServerPath(reply)));
                                      SetAskingPath(false);
                                  });
}

void TGetNewVerFrm::SetAskingPath(bool asking) {
    for (QWidget* w : std::initializer_list<QWidget*>{Edit1, FSelect, FConfirm}) w->setEnabled(!asking);
}

bool TGetNewVerFrm::Confirm() {
    // Nothing happens while the path request or a run is under way, and a refused target leaves
    // the window open.
    if (AskingPath() || FProgress->Running()) return false;
    if (!FModel->Prepare(S(Edit1->text()), CheckBox1->isChecked())) return false;
    hide();
    TGetNewVer* model = FModel.get();
    // The files come as a job; the window closes when it has ended.
    FProgress->Run(
        "latest versions",
        [model](TJobControl& job) {
            model->GetAllLatest(job);
            return true;
        },
        [this](const TJobEnd&) { close(); });
    return true;
}

void TGetNewVerFrm::Info(const std::string& caption, const std::string& text) { FServices.Prompt->Info(caption, text); }
void TGetNewVerFrm::Error(const std::string& caption, const std::string& text) {
    FServices.Prompt->Error(caption, text);
}
bool TGetNewVerFrm::YesNo(const std::string& caption, const std::string& text) {
    return FServices.Prompt->YesNo(caption, text);
}

Prompter::Answer TGetNewVerFrm::Ask(const std::string&, const std::string& text, const std::vector<Answer>&) {
    // The model asks with the file label, the local path and the question on separate lines.
    std::string local = text;
    // The file label and everything from the first newline are stripped, so "File
    // name:/w/a.txt\nAn newer..." yields "/w/a.txt". Caption and buttons are ignored, and the
    // dialog always offers Confirm, All and Cancel.
    if (local.rfind(T.AskFileLabel, 0) == 0) local = local.substr(T.AskFileLabel.size());
    const size_t nl = local.find('\n');
    if (nl != std::string::npos) local = local.substr(0, nl);
    return AskReplace(local);
}

namespace latestui {

TGetNewVerFrm* GetLatestVersions(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor, int32_t ownerId,
                                 const std::string& clientPath, int32_t folderId) {
    // The system language is used rather than a passed one. The window deletes itself when closed,
    // so the returned pointer is valid only until then.
    auto* frm = new TGetNewVerFrm(ClientConfig().SysLanguage(), services, monitor, owner);
    frm->setAttribute(Qt::WA_DeleteOnClose);
    // Init starts the path request before the window is shown, with its controls already disabled.
    frm->Init(ownerId, folderId, clientPath);
    frm->show();
    frm->raise();
    frm->activateWindow();
    return frm;
}

}  // namespace latestui

}  // namespace zt
