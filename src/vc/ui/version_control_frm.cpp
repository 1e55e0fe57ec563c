/*
 * Builds three Qt dialogs for version control. TVersionControlFrm wraps a TCheckoutDialog model
 * and a TVcProgressFrm job runner, both over its own TBreakableVcServer. Init loads the files,
 * then ProposeFolder, CheckOut or RunWithoutDialog start jobs through the runner, and each job's
 * end callback updates the widgets, emits Ended and then accepts or closes the dialog.
 * TSetCheckOutPathFrm may ask the server for a folder's path as a job before the user can choose
 * and save a local folder. TWorkPathFrm edits and saves the work root.
 */
#include "vc/ui/version_control_frm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <memory>

#include "common/clientconfig.h"
#include "uikit/ui/dialog_layout.h"
#include "uikit/ui/uikit.h"
#include "vc/robot_vc_server.h"
#include "vc/ui/vc_progress_frm.h"

namespace zt {

using uikit::Q;
using uikit::S;

namespace {

// A borderless dialog: a frame line, the drawn title bar, then the body.
QVBoxLayout* FramedBody(QDialog* d, uikit::TTitleBar* title) {
    // Frameless, so the drawn title bar stands in for the system one. Its close button is wired to
    // reject, so closing acts like Cancel.
    d->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    QVBoxLayout* body = uikit::FramedBody(d, title);
    uikit::UseStyleSpacing(body);
    QObject::connect(title, &uikit::TTitleBar::CloseClicked, d, &QDialog::reject);
    return body;
}

}  // namespace

TVersionControlFrm::TVersionControlFrm(THS_Language lang, const TWindowServices& services, TVcReporter& reporter,
                                       QWidget* parent)
    : QDialog(parent), FLang(lang), FServices(services), FReporter(&reporter) {
    const TCheckoutFrmTexts t = TCheckoutFrmTexts::For(lang);
    uikit::ApplyLanguageFont(this, lang);
    setWindowTitle(Q(t.Caption));
    // The server is made first because the model and the progress runner are built on *FServer.
    // They are declared after FServer, so they are destroyed before it. This first model has an
    // empty folder, and Init replaces it.
    FServer = std::make_unique<TBreakableVcServer>(VcClientSettings(), lang);
    FModel = std::make_unique<TCheckoutDialog>(*FServer, reporter, *services.Prompt, std::string(), lang,
                                               ClientConfig(), services.Shell);
    FProgress = std::make_unique<TVcProgressFrm>(*FServer, lang, Q(t.Caption));

    FTitle = new uikit::TTitleBar(Q(t.Caption + " "), uikit::TTitleBar::Close, this);
    QVBoxLayout* body = FramedBody(this, FTitle);
    auto* mode = new QGroupBox(Q(t.Mode), this);
    RadioButton1 = new QRadioButton(Q(t.Overwrite), mode);
    RadioButton2 = new QRadioButton(Q(t.Keep), mode);
    // Overwrite is the default. CheckOut reads only RadioButton2, as the keep flag.
    RadioButton1->setChecked(true);
    auto* ml = new QVBoxLayout(mode);
    ml->addWidget(RadioButton1);
    ml->addWidget(RadioButton2);
    body->addWidget(mode);
    Label1 = new QLabel(Q(t.FolderLabel), this);
    Edit1 = new QLineEdit(this);
    // Read-only: the text changes only through Init, the picker, a proposal or SetCheckoutPath, so
    // it always mirrors the model's folder.
    Edit1->setReadOnly(true);
    Edit1->setMinimumWidth(300);
    Edit1->setAccessibleName(Q(t.FolderLabel));
    btSelect = new QPushButton(Q(t.Select), this);
    auto* row = new QHBoxLayout;
    row->addWidget(Label1);
    row->addWidget(Edit1, 1);
    row->addWidget(btSelect);
    body->addLayout(row);
    CheckBox1 = new QCheckBox(Q(t.OpenFile), this);
    CheckBox1->setChecked(true);
    chbSaveAsDefault = new QCheckBox(Q(t.SaveAsDefault), this);
    auto* checks = new QHBoxLayout;
    checks->addWidget(CheckBox1);
    checks->addWidget(chbSaveAsDefault);
    checks->addStretch(1);
    body->addLayout(checks);
    btOk = new QPushButton(Q(t.Ok), this);
    btCancel = new QPushButton(Q(t.Cancel), this);
    btOk->setDefault(true);
    body->addStretch(1);
    body->addWidget(
        uikit::DialogButtons(this, {{btOk, QDialogButtonBox::AcceptRole}, {btCancel, QDialogButtonBox::RejectRole}}));
    connect(btSelect, &QPushButton::clicked, this, &TVersionControlFrm::ChooseFolder);
    // OK runs the check-out job instead of accepting. The dialog is accepted only when that job
    // ends.
    connect(btOk, &QPushButton::clicked, this, &TVersionControlFrm::CheckOut);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    uikit::NameControls(this);
}

TVersionControlFrm::~TVersionControlFrm() = default;

void TVersionControlFrm::Init(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                              const std::string& iniFolder) {
    // Uses FReporter, so a SetHandle made before Init carries over to the new model.
    FModel = std::make_unique<TCheckoutDialog>(*FServer, *FReporter, *FServices.Prompt, iniFolder, FLang,
                                               ClientConfig(), FServices.Shell);
    FModel->InitLocal(keys, names);
    Edit1->setText(Q(FModel->Folder()));
    raise();
    activateWindow();
}

void TVersionControlFrm::ProposeFolder() {
    // Only one job runs at a time, so a call made while any job is running does nothing.
    if (FProgress->Running()) return;
    btOk->setEnabled(false);
    btSelect->setEnabled(false);
    TCheckoutDialog* model = FModel.get();
    // Shared by both callbacks: the job writes the proposal and the end callback reads it,
    // whenever each runs.
    auto proposed = std::make_shared<std::string>();
    FProgress->Run(
        "check-out folder",
        // The model's folder stays the window's: the job only reads.
        [model, proposed](TJobControl&) {
            *proposed = model->ProposedFolder();
            return true;
        },
        [this, proposed](const TJobEnd&) {
            // Both buttons come back on whatever the job's result is.
            btOk->setEnabled(true);
            btSelect->setEnabled(true);
            // A folder set during the job through SetCheckoutPath wins, and the proposal is
            // discarded.
            if (FFolderSet) return;
            FModel->SetFolder(*proposed);
            Edit1->setText(Q(FModel->Folder()));
        });
}

void TVersionControlFrm::SetCheckoutPath(const std::string& path) {
    // Marks the folder as chosen, so a proposal arriving later does not replace it.
    FFolderSet = true;
    FModel->SetCheckoutPath(path);
    Edit1->setText(Q(path));
}

void TVersionControlFrm::SetHandle(TVcReporter& other) {
    // The pointer and the model are switched together, so reports from later jobs, and from any
    // model that Init creates afterwards, go to other.
    FReporter = &other;
    FModel->SetReporter(other);
    FOther = true;
}

void TVersionControlFrm::ChooseFolder() {
    std::string chosen;
    // Nothing happens when no folder service is present or the pick is cancelled. The box then
    // shows the model's folder, not the raw choice.
    if (FServices.Folders && FServices.Folders->PickFolder(FModel->Texts().WLS_SelFolder, S(Edit1->text()), chosen)) {
        FFolderSet = true;
        FModel->SetFolder(chosen);
        Edit1->setText(Q(FModel->Folder()));
    }
}

void TVersionControlFrm::CheckOut() {
    if (FProgress->Running()) return;
    // The options are read from the widgets now and captured by value, so the job never touches
    // widgets.
    hide();
    const bool keep = RadioButton2->isChecked(), open = CheckBox1->isChecked();
    const bool saveAsDefault = chbSaveAsDefault->isChecked();
    TCheckoutDialog* model = FModel.get();
    FProgress->Run(
        "check-out",
        [model, keep, open](TJobControl& job) { return model->Run(job, TCheckoutDialog::TOp::CheckOut, keep, open); },
        [this, saveAsDefault](const TJobEnd& end) {
            FSucceed = end.Ok();
            // Saved after the job whether or not it succeeded, using the folder the model holds at
            // that point.
            if (saveAsDefault) FModel->SetCheckoutPath(FModel->Folder());
            // Ended is emitted before accept, so listeners hear of the job's end before the dialog
            // finishes.
            emit Ended(FSucceed);
            accept();
        });
}

void TVersionControlFrm::RunWithoutDialog(TCheckoutDialog::TOp op) {
    TCheckoutDialog* model = FModel.get();
    const char* name = op == TCheckoutDialog::TOp::CheckIn ? "check-in" : "cancel check-out";
    const bool started = FProgress->Run(
        name, [model, op](TJobControl& job) { return model->Run(job, op); },
        [this](const TJobEnd& end) {
            FSucceed = end.Ok();
            emit Ended(FSucceed);
            close();
        });
    // When the runner does not start the job, the dialog closes at once, so a WA_DeleteOnClose
    // dialog still frees itself. Ended is not emitted in that case.
    if (!started) close();
}

bool TVersionControlFrm::Running() const { return FProgress->Running(); }

void TVersionControlFrm::CancelCheckout() { RunWithoutDialog(TCheckoutDialog::TOp::CancelCheckOut); }

void TVersionControlFrm::BathCheckin() { RunWithoutDialog(TCheckoutDialog::TOp::CheckIn); }

// ---- TSetCheckOutPathFrm

TSetCheckOutPathFrm::TSetCheckOutPathFrm(THS_Language lang, const TWindowServices& services, QWidget* parent)
    : QDialog(parent), FLang(lang), FServices(services) {
    // The texts are captured by value in the picker's lambda below, so they stay valid for the
    // dialog's whole life.
    const TSetCheckOutPathTexts t = TSetCheckOutPathTexts::For(lang);
    uikit::ApplyLanguageFont(this, lang);
    setWindowTitle(Q(t.Title));
    FTitle = new uikit::TTitleBar(Q(t.Title), uikit::TTitleBar::Close, this);
    QVBoxLayout* body = FramedBody(this, FTitle);
    FTarget = new QLabel(this);
    body->addWidget(FTarget);
    auto* label = new QLabel(Q(t.Label), this);
    FEdit = new QLineEdit(this);
    FEdit->setReadOnly(true);
    FEdit->setMinimumWidth(320);
    FEdit->setAccessibleName(Q(t.Label));
    FSelect = new QPushButton(Q(t.Select), this);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(FEdit, 1);
    row->addWidget(FSelect);
    body->addLayout(row);
    FOk = new QPushButton(Q(t.Ok), this);
    auto* cancel = new QPushButton(Q(t.Cancel), this);
    FOk->setDefault(true);
    body->addStretch(1);
    body->addWidget(
        uikit::DialogButtons(this, {{FOk, QDialogButtonBox::AcceptRole}, {cancel, QDialogButtonBox::RejectRole}}));
    connect(FSelect, &QPushButton::clicked, this,
            [this, t] { uikit::PickFolderInto(FServices.Folders, t.PickCaption, FEdit, true); });
    connect(FOk, &QPushButton::clicked, this, [this] {
        // The dialog is accepted only when Confirm saves the folder. Otherwise it stays open.
        if (Confirm()) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    uikit::NameControls(this);
}

TSetCheckOutPathFrm::~TSetCheckOutPathFrm() {
    // A path request waiting on a slow server is not waited for: it holds copies only.
    if (FPathJob) FPathJob->Abandon();
}

void TSetCheckOutPathFrm::Init(const std::string& workRoot, const std::string& iniFolder, int64_t folderId) {
    FIniFolder = iniFolder;
    FFolderId = folderId;
    if (FPathJob) FPathJob->Abandon();  // the answer for an earlier folder is not wanted
    FPathJob.reset();
    // When the server need not be asked, the view is built at once from an empty reply and the
    // inputs stay enabled.
    if (!CheckOutFolderAsksServer(folderId)) {
        SetAskingPath(false);
        Show(CheckOutFolderView({}, iniFolder, folderId, workRoot, FLang));
        return;
    }
    // Which server folder the page asks to map, shown with the local folder once the server has
    // named it.
    Show({TSetCheckOutPathTexts::For(FLang).Target, {}});
    // Disabled before the job starts, so the user cannot pick or confirm a folder before the reply
    // arrives.
    SetAskingPath(true);
    // The callback receives copies of the arguments and the reply. It rebuilds the view from them
    // and enables the inputs again.
    FPathJob = StartFolderPathJob(FExecutor, "check-out folder path", VcClientSettings(), folderId,
                                  [this, workRoot, iniFolder, folderId](const std::string& reply) {
                                      // No answer shows the folder's id and the work root, as an
                                      // empty reply does.
                                      Show(CheckOutFolderView(reply, iniFolder, folderId, workRoot, FLang));
                                      SetAskingPath(false);
                                  });
}

void TSetCheckOutPathFrm::Show(const TCheckOutFolderView& view) {
    FTarget->setText(Q(view.Target));
    FTarget->setAccessibleName(FTarget->text());
    FEdit->setText(Q(view.Proposal));
}

void TSetCheckOutPathFrm::SetAskingPath(bool asking) {
    // The box, the picker and OK are always switched together.
    for (QWidget* w : std::initializer_list<QWidget*>{FEdit, FSelect, FOk}) w->setEnabled(!asking);
}

bool TSetCheckOutPathFrm::Confirm() {
    // Refuses while the path is still being fetched, whatever triggered OK.
    if (AskingPath()) return false;
    // Saves the folder shown against the initial folder and folder id. A false result keeps the
    // dialog open.
    return SaveCheckOutFolder(FIniFolder, FFolderId, S(FEdit->text()), *FServices.Prompt, FLang, ClientConfig());
}

// ---- TWorkPathFrm

TWorkPathFrm::TWorkPathFrm(THS_Language lang, const TWindowServices& services, QWidget* parent)
    : QDialog(parent), FLang(lang), FServices(services) {
    const TWorkRootTexts t = TWorkRootTexts::For(lang);
    uikit::ApplyLanguageFont(this, lang);
    setWindowTitle(Q(t.Caption));
    // A plain layout with no framed title bar, unlike the other two dialogs.
    auto* body = new QVBoxLayout(this);
    auto* label = new QLabel(Q(t.Label), this);
    // Editable, unlike the folder boxes of the other dialogs, so the user can type a root
    // directly.
    FEdit = new QLineEdit(this);
    FEdit->setMinimumWidth(320);
    FEdit->setAccessibleName(Q(t.Label));
    // Starts from the current work root.
    FEdit->setText(Q(ClientConfig().WorkRoot()));
    auto* select = new QPushButton(Q(t.Select), this);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(FEdit, 1);
    row->addWidget(select);
    body->addLayout(row);
    auto* save = new QPushButton(Q(t.Save), this);
    auto* cancel = new QPushButton(Q(t.Cancel), this);
    save->setDefault(true);
    body->addStretch(1);
    body->addWidget(
        uikit::DialogButtons(this, {{save, QDialogButtonBox::AcceptRole}, {cancel, QDialogButtonBox::RejectRole}}));
    connect(select, &QPushButton::clicked, this,
            [this, t] { uikit::PickFolderInto(FServices.Folders, t.PickCaption, FEdit); });
    connect(save, &QPushButton::clicked, this, [this] {
        if (Confirm()) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    uikit::NameControls(this);
}

// Saves what the box holds. A false result keeps the dialog open.
bool TWorkPathFrm::Confirm() { return SaveWorkRoot(S(FEdit->text()), *FServices.Prompt, FLang, ClientConfig()); }

}  // namespace zt
