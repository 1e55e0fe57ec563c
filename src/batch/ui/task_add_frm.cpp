/*
 * Implements the task editor dialog, the file-type picker it opens, and RunTaskEditor, which runs
 * the editor for one task. TTaskAddFrm keeps no task state of its own: ToForm copies the
 * TTaskEditor's form values F into the controls, FromForm copies them back, and the editor's Save,
 * ValidateAndBuild, ScanSelection and ApplySelection do the real work. The server, property and
 * file-list dialogs are reached through the PickServer, EditProperties and RunFileList function
 * members, so they can be replaced. Choosing files scans on a job thread while the dialog is
 * disabled, and done refuses to close until that job has ended.
 */
#include "batch/ui/task_add_frm.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "batch/batch_robot.h"
#include "common/clientconfig.h"
#include "files/file_view.h"
#include "files/ui/file_dialogs.h"
#include "uikit/ui/dialog_layout.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;
using uikit::S;

// Turns a day count from 1899-12-30 into a QDateTime, with the fraction as time of day; NaN or
// infinity becomes 0. Example: 1.5 gives 129600000 ms, which is 1899-12-31 12:00.
QDateTime ToQDateTime(TDateTime value) {
    if (!std::isfinite(value)) value = 0;
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(static_cast<qint64>(std::llround(value * 86400000.0)));
}

// Inverse of ToQDateTime at millisecond precision. Example: 1900-01-01 06:00 is 2 days and 6 hours
// after the base, which gives 2.25.
TDateTime FromQDateTime(const QDateTime& value) {
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).msecsTo(value) / 86400000.0;
}

// ---- TSetFileTypeFrm -------------------------------------------------------------------------------

TSetFileTypeFrm::TSetFileTypeFrm(THS_Language language, QWidget* parent) : QDialog(parent) {
    const auto t = TaskEditTexts(language);
    setWindowTitle(Q(t.TypeCaption));
    uikit::ApplyLanguageFont(this, language);
    auto* lay = new QVBoxLayout(this);
    FList = new QListWidget(this);
    FList->setAccessibleName(Q(t.TypeCaption));
    FList->setIconSize(QSize(16, 16));
    // Builds one checkable row per entry of FileTypeItems, in order, so a row index is also the
    // index FChoice uses; row 0 gets the folder icon and every other row the file icon.
    for (size_t i = 0; i < FileTypeItems().size(); ++i) {
        auto* it =
            new QListWidgetItem(uikit::Icon(i == 0 ? "folder" : "file"), Q(FileTypeItemText(i, language)), FList);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(Qt::Unchecked);
    }
    lay->addWidget(FList);
    auto* ok = new QPushButton(Q(language == HSL_CN ? "确定" : "Confirm"), this);
    auto* cancel = new QPushButton(Q(t.CancelButton), this);
    lay->addWidget(
        uikit::DialogButtons(this, {{ok, QDialogButtonBox::AcceptRole}, {cancel, QDialogButtonBox::RejectRole}}));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // FSyncing is set while Sync writes the check states, which also fires itemChanged; without
    // the guard each programmatic change would be written back into FChoice and start another
    // Sync.
    connect(FList, &QListWidget::itemChanged, this, [this](QListWidgetItem* it) {
        if (FSyncing) return;
        FChoice.SetChecked(static_cast<size_t>(FList->row(it)), it->checkState() == Qt::Checked);
        // Re-reads every row from FChoice rather than trusting the clicked box, so the list shows
        // whatever FChoice makes of the change.
        Sync();
    });
    resize(300, 460);
    // The first Sync shows FChoice's starting state, not only the Unchecked boxes set above.
    Sync();
    uikit::NameControls(this);
}

// Loads the codes into FChoice and then refreshes the boxes; call it before exec so the dialog
// opens with them shown.
void TSetFileTypeFrm::SetFileTypes(const TFileTypeArray& codes) {
    FChoice.SetFileTypes(codes);
    Sync();
}

void TSetFileTypeFrm::Sync() {
    FSyncing = true;
    for (int i = 0; i < FList->count(); ++i)
        FList->item(i)->setCheckState(FChoice.Checked(static_cast<size_t>(i)) ? Qt::Checked : Qt::Unchecked);
    FSyncing = false;
}

// ---- The file manager's windows, for the editor ------------------------------------------------------

namespace {

// Owner, then folder, then (single-file downloads) a file of that folder; false when a step is
// cancelled. forUpload: the target of an upload; else the source of a download.
bool PickServerChoice(QWidget* parent, Prompter& prompter, THS_Language lang, bool forUpload, TBatchTransport& t) {
    // The three dialogs are modal and run in order; cancelling one, or accepting it with no choice
    // (id -1), stops the chain and leaves t unchanged.
    TSelectOwnerFrm owner(prompter, lang, parent);
    owner.GetOrgStructure(forUpload ? TS_Upload : TS_Download);
    if (owner.exec() != QDialog::Accepted || owner.FOwnerId == -1) return false;
    TSelectFolderFrm folder(prompter, lang, parent);
    folder.GetFrame(owner.FOwnerId, S(owner.edName->text()));
    if (folder.exec() != QDialog::Accepted || folder.FFolderId == -1) return false;
    if (forUpload) {
        t.DestOwnerId = owner.FOwnerId;
        t.DestFolderId = folder.FFolderId;
        t.DestFolderName = folder.FFolderName;
        return true;
    }
    t.SourceOwnerId = owner.FOwnerId;
    // For a single-file download the third dialog picks the file itself, and its id and name are
    // stored in the SourceFolder fields in place of the folder's.
    if (t.FF == FF_File) {
        TServerFolderFileView files(prompter, lang, parent);
        files.setWindowTitle(Q(folder.FFolderName));
        files.LoadFile(owner.FOwnerId, folder.FFolderId);
        if (files.exec() != QDialog::Accepted) return false;
        t.SourceFolderId = files.FFileId;
        t.SourceFolderName = files.FFileName;
    } else {
        t.SourceFolderId = folder.FFolderId;
        t.SourceFolderName = folder.FFolderName;
    }
    return true;
}

bool RunPropertyPage(QWidget* parent, THS_Language lang, std::string& params, bool isEdit) {
    TTSetFilePropertyFrm dlg(lang, parent);
    // LoadParam tells the page whether to load the current params (edit) or start anew; params is
    // written back only when the page is accepted.
    dlg.PrtParams = params;
    dlg.LoadParam = isEdit;
    if (dlg.exec() != QDialog::Accepted) return false;
    params = dlg.PrtParams;
    return true;
}

bool RunSelectFiles(QWidget* parent, THS_Language lang, const std::string& caption, const std::vector<TSelectRow>& rows,
                    const std::string& countText, std::vector<int64_t>& unchecked) {
    TSelectFileView list(lang, parent);
    list.setWindowTitle(Q(caption));
    list.FCountText = countText;
    std::vector<TFileViewRow> shown;
    shown.reserve(rows.size());
    for (const auto& r : rows)
        shown.push_back(MakeFileViewRow(r.Key, r.Path, r.Size, r.ModifyDT, r.StateText, r.Checked));
    list.AddRows(shown);
    // An accepted dialog also needs FConfirmed; otherwise the selection is treated as cancelled
    // and unchecked is left as it was.
    if (list.exec() != QDialog::Accepted || !list.FConfirmed) return false;
    unchecked = list.GetUnSelectedKeys();
    return true;
}

}  // namespace

// ---- TTaskAddFrm ----------------------------------------------------------------------------------

TTaskAddFrm::TTaskAddFrm(TTaskEditorEnv env, const TWindowServices& services, QWidget* parent)
    : QDialog(parent), FServices(services), FLang(env.Language) {
    // The default message callbacks go through the window's prompter and do nothing (YesNo answers
    // false) when there is none. They read FEditor->T only when called, after FEditor has been
    // created below.
    if (!env.ShowError)
        env.ShowError = [this](const std::string& s) {
            if (FServices.Prompt) FServices.Prompt->Error(FEditor->T.WLS_Hint, s);
        };
    if (!env.AskYesNo)
        env.AskYesNo = [this](const std::string& s) {
            return FServices.Prompt && FServices.Prompt->YesNo(FEditor->T.WLS_Hint, s);
        };
    if (!env.clock) env.clock = services.Time;
    FEditor = std::make_unique<TTaskEditor>(std::move(env));
    // PickServer is set only when a prompter exists; OnChooseSource and OnChooseTarget test for an
    // empty PickServer and show the file-manager hint instead.
    if (FServices.Prompt)
        PickServer = [this](bool forUpload, TBatchTransport& t) {
            return PickServerChoice(this, *FServices.Prompt, FLang, forUpload, t);
        };
    EditProperties = [this](std::string& params, bool isEdit) { return RunPropertyPage(this, FLang, params, isEdit); };
    RunFileList = [this](const std::vector<TSelectRow>& rows, const std::string& countText,
                         std::vector<int64_t>& unchecked) {
        return RunSelectFiles(this, FLang, FEditor->T.ListCaption, rows, countText, unchecked);
    };
    const auto& T = FEditor->T;
    setWindowTitle(Q(T.Caption));
    uikit::ApplyLanguageFont(this, FLang);

    auto* outer = new QVBoxLayout(this);
    auto* cond = new QGroupBox(Q(T.ConditionGroup), this);
    auto* g = new QGridLayout(cond);
    int r = 0;
    lbStyle = new QLabel(cond);
    QFont bold = lbStyle->font();
    bold.setBold(true);
    lbStyle->setFont(bold);
    g->addWidget(lbStyle, r++, 0, 1, 4);
    lbSource = new QLabel(cond);
    edtSourceFolderName = new QLineEdit(cond);
    BitBtn2 = new QPushButton(Q(T.Choose), cond);
    g->addWidget(lbSource, r, 0);
    g->addWidget(edtSourceFolderName, r, 1, 1, 4);
    g->addWidget(BitBtn2, r++, 5);
    lbDest = new QLabel(cond);
    edtDestFolderName = new QLineEdit(cond);
    BitBtn3 = new QPushButton(Q(T.Choose), cond);
    g->addWidget(lbDest, r, 0);
    g->addWidget(edtDestFolderName, r, 1, 1, 4);
    g->addWidget(BitBtn3, r++, 5);

    chbDateRng = new QCheckBox(Q(T.TimeLabel), cond);
    dtpMinDate = new QDateTimeEdit(cond);
    dtpMaxDate = new QDateTimeEdit(cond);
    for (auto* d : {dtpMinDate, dtpMaxDate}) {
        d->setDisplayFormat("yyyy-MM-dd HH:mm:ss");
        d->setCalendarPopup(true);
    }
    dtpMinDate->setAccessibleName(Q(T.TimeLabel) + " 1");
    dtpMaxDate->setAccessibleName(Q(T.TimeLabel) + " 2");
    auto* timeRow = new QHBoxLayout;
    timeRow->addWidget(dtpMinDate);
    timeRow->addWidget(new QLabel("-", cond));
    timeRow->addWidget(dtpMaxDate);
    timeRow->addStretch();
    g->addWidget(chbDateRng, r, 0);
    g->addLayout(timeRow, r++, 1, 1, 5);

    chbSize = new QCheckBox(Q(T.SizeLabel), cond);
    edtMinSize = new QLineEdit(cond);
    edtMaxSize = new QLineEdit(cond);
    edtMinSize->setAccessibleName(Q(T.SizeLabel) + " 1");
    edtMaxSize->setAccessibleName(Q(T.SizeLabel) + " 2");
    lbKb1 = new QLabel(Q(T.SizeUnit), cond);
    lbKb2 = new QLabel(Q(T.SizeUnit), cond);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(edtMinSize);
    sizeRow->addWidget(lbKb1);
    sizeRow->addWidget(new QLabel("-", cond));
    sizeRow->addWidget(edtMaxSize);
    sizeRow->addWidget(lbKb2);
    sizeRow->addStretch();
    g->addWidget(chbSize, r, 0);
    g->addLayout(sizeRow, r++, 1, 1, 5);

    lbType = new QLabel(Q(T.TypeLabel), cond);
    edtFileType = new QLineEdit(cond);
    edtFileType->setAccessibleName(Q(T.TypeLabel));
    bbtSelType = new QPushButton(Q(T.Choose), cond);
    bbtSelType->setAccessibleName(Q(T.TypeLabel) + " " + Q(T.Choose));
    g->addWidget(lbType, r, 0);
    g->addWidget(edtFileType, r, 1, 1, 4);
    g->addWidget(bbtSelType, r++, 5);

    lbSc = new QLabel(Q(T.ScLabel), cond);
    cbFileSC = new QComboBox(cond);
    cbFileSC->setAccessibleName(Q(T.ScLabel));
    cbFileSC->view()->setAccessibleName(Q(T.ScLabel));
    g->addWidget(lbSc, r, 0);
    g->addWidget(cbFileSC, r++, 1, 1, 2);

    cbSubFolder = new QCheckBox(Q(T.SubFolder), cond);
    cbxFilePrt = new QCheckBox(Q(T.Properties), cond);
    lblEditPrt = new QLabel("<a href=\"#\">" + Q(T.EditProperties).toHtmlEscaped() + "</a>", cond);
    lblEditPrt->setAccessibleName(Q(T.EditProperties));
    lblEditPrt->setVisible(false);
    auto* boxRow = new QHBoxLayout;
    boxRow->addWidget(cbSubFolder);
    boxRow->addWidget(cbxFilePrt);
    boxRow->addWidget(lblEditPrt);
    boxRow->addStretch();
    g->addLayout(boxRow, r++, 1, 1, 5);
    cbkIncludeRoot = new QCheckBox(Q(T.IncludeRoot), cond);
    g->addWidget(cbkIncludeRoot, r++, 1, 1, 5);
    chbKeepLocalNewFile = new QCheckBox(Q(T.KeepLocal), cond);
    chbKeepLocalNewFile->setVisible(false);
    g->addWidget(chbKeepLocalNewFile, r++, 1, 1, 5);
    g->setColumnStretch(1, 1);
    outer->addWidget(cond);

    auto* timeGroup = new QGroupBox(Q(T.TimeGroup), this);
    auto* tg = new QGridLayout(timeGroup);
    rbTime1 = new QRadioButton(Q(T.RunOnce), timeGroup);
    rbTime2 = new QRadioButton(Q(T.Scheduled), timeGroup);
    rbTime1->setChecked(true);
    lbSchedule = new QLabel(Q(T.ScheduleLabel), timeGroup);
    lbEvery = new QLabel(Q(T.PeriodBefore), timeGroup);
    cbxCyc = new QComboBox(timeGroup);
    cbxCyc->setEditable(true);
    cbxCyc->addItems({"0.5", "1", "6", "12", "48"});
    cbxCyc->setCurrentText("1");
    // Six characters make sure a stored period such as "12.00" shows in full rather than only its
    // end.
    cbxCyc->setMinimumContentsLength(6);  // a stored period ("12.00") shows whole, not only its end
    cbxCyc->setAccessibleName(Q(T.PeriodBefore).trimmed() + Q(T.PeriodAfter).trimmed());
    cbxCyc->view()->setAccessibleName(cbxCyc->accessibleName());
    lbHours = new QLabel(Q(T.PeriodAfter), timeGroup);
    lbAt = new QLabel(Q(T.StartBefore), timeGroup);
    dtpBegin = new QTimeEdit(timeGroup);
    dtpBegin->setDisplayFormat("HH:mm:ss");
    dtpBegin->setAccessibleName(Q(T.StartBefore).trimmed() + Q(T.StartAfter).trimmed());
    lbStart = new QLabel(Q(T.StartAfter), timeGroup);
    tg->addWidget(rbTime1, 0, 0);
    tg->addWidget(rbTime2, 0, 1);
    auto* sched = new QHBoxLayout;
    sched->addWidget(lbSchedule);
    sched->addWidget(lbEvery);
    sched->addWidget(cbxCyc);
    sched->addWidget(lbHours);
    sched->addWidget(lbAt);
    sched->addWidget(dtpBegin);
    sched->addWidget(lbStart);
    sched->addStretch();
    tg->addLayout(sched, 1, 0, 1, 3);
    tg->setColumnStretch(2, 1);
    outer->addWidget(timeGroup);

    pnlRemark = new QWidget(this);
    auto* rl = new QVBoxLayout(pnlRemark);
    rl->setContentsMargins(0, 0, 0, 0);
    moRemark = new QPlainTextEdit(pnlRemark);
    moRemark->setAccessibleName(Q(T.WLS_VersionRemark));
    moRemark->setFixedHeight(60);
    // The event filter clears the remark hint on focus; see eventFilter. edtSourceFolderName gets
    // the same filter further down for its double-click.
    moRemark->installEventFilter(this);
    rl->addWidget(moRemark);
    outer->addWidget(pnlRemark);

    lbUploadHint = new QLabel(Q(T.UploadHint), this);
    lbUploadHint->setWordWrap(true);
    outer->addWidget(lbUploadHint);

    pnlLoading = new QWidget(this);
    auto* ll = new QHBoxLayout(pnlLoading);
    Label1 = new QLabel(Q(T.Loading), pnlLoading);
    ll->addWidget(Label1);
    pnlLoading->setVisible(false);
    outer->addWidget(pnlLoading);

    BitBtn4 = new QPushButton(Q(T.SaveButton), this);
    bbtSelectItems = new QPushButton(Q(T.SelectFilesButton), this);
    BitBtn5 = new QPushButton(Q(T.CancelButton), this);
    BitBtn4->setAccessibleName(Q(T.SaveButton).trimmed());
    bbtSelectItems->setAccessibleName(Q(T.SelectFilesButton).trimmed());
    outer->addWidget(uikit::DialogButtons(this, {{BitBtn4, QDialogButtonBox::AcceptRole},
                                                 {bbtSelectItems, QDialogButtonBox::ActionRole},
                                                 {BitBtn5, QDialogButtonBox::RejectRole}}));

    connect(BitBtn4, &QPushButton::clicked, this, &TTaskAddFrm::OnSave);
    connect(bbtSelectItems, &QPushButton::clicked, this, &TTaskAddFrm::OnSelectItems);
    connect(BitBtn5, &QPushButton::clicked, this, &TTaskAddFrm::OnCancel);
    connect(bbtSelType, &QPushButton::clicked, this, &TTaskAddFrm::OnSelectTypes);
    connect(BitBtn2, &QPushButton::clicked, this, &TTaskAddFrm::OnChooseSource);
    connect(BitBtn3, &QPushButton::clicked, this, &TTaskAddFrm::OnChooseTarget);
    connect(chbDateRng, &QCheckBox::toggled, this, [this] { UpdateEnables(); });
    connect(chbSize, &QCheckBox::toggled, this, [this] { UpdateEnables(); });
    connect(rbTime2, &QRadioButton::toggled, this, [this] { UpdateEnables(); });
    // Unlike the other boxes this one writes straight into the editor, so IncludeRootLeft runs as
    // soon as the user toggles it; ToForm blocks the signal when it loads the box.
    connect(cbkIncludeRoot, &QCheckBox::toggled, this, [this](bool on) {
        FEditor->F.IncludeRoot = on;
        FEditor->IncludeRootLeft();
    });
    // Works on a copy of FPrtParams, so a cancelled page leaves the stored properties unchanged. A
    // cancelled first opening (not an edit) also unchecks the box; a cancelled edit keeps it
    // checked.
    auto properties = [this](bool isEdit) {
        std::string params = FEditor->FPrtParams;
        bool ok = EditProperties && EditProperties(params, isEdit);
        if (ok) {
            FEditor->FPrtParams = params;
            lblEditPrt->setVisible(true);
        } else if (!isEdit) {
            cbxFilePrt->setChecked(false);
        }
    };
    // clicked fires only on user action, not on ToForm's setChecked, so loading a task never opens
    // the property page; unchecking only hides the edit link.
    connect(cbxFilePrt, &QCheckBox::clicked, this, [this, properties](bool on) {
        if (on) properties(false);
        else lblEditPrt->setVisible(false);
    });
    connect(lblEditPrt, &QLabel::linkActivated, this, [properties] { properties(true); });
    edtSourceFolderName->installEventFilter(this);

    // The first ToForm shows the editor's starting values; SetTaskInfo calls it again once a task
    // is loaded.
    ToForm();
    adjustSize();
    uikit::NameControls(this);
}

TTaskAddFrm::~TTaskAddFrm() = default;

void TTaskAddFrm::SetTaskInfo(const TBatchTransport& task) {
    // The editor takes the task first, and ToForm then shows the values it derived; the dialog
    // resizes because labels and visible rows may have changed.
    FEditor->SetTaskInfo(task);
    ToForm();
    adjustSize();
    uikit::NameControls(this);
}

void TTaskAddFrm::ToForm() {
    const auto& F = FEditor->F;
    const auto& T = FEditor->T;
    lbStyle->setText(Q(F.StyleLabel));
    lbSource->setText(Q(F.SourceLabel));
    lbDest->setText(Q(F.DestLabel));
    edtSourceFolderName->setText(Q(F.Source));
    edtSourceFolderName->setReadOnly(F.SourceReadOnly);
    edtSourceFolderName->setAccessibleName(Q(F.SourceLabel.empty() ? T.WLS_SFolder : F.SourceLabel));
    BitBtn2->setAccessibleName(Q(F.SourceLabel.empty() ? T.WLS_SFolder : F.SourceLabel) + " " + Q(T.Choose));
    edtDestFolderName->setText(Q(F.Dest));
    edtDestFolderName->setReadOnly(F.DestReadOnly);
    edtDestFolderName->setToolTip(Q(F.DestHint));
    edtDestFolderName->setAccessibleName(Q(T.WLS_DFolder));
    BitBtn3->setAccessibleName(Q(T.WLS_DFolder) + " " + Q(T.Choose));
    chbDateRng->setChecked(F.TimeFilter);
    dtpMinDate->setDateTime(ToQDateTime(F.MinDate));
    dtpMaxDate->setDateTime(ToQDateTime(F.MaxDate));
    chbSize->setChecked(F.SizeFilter);
    edtMinSize->setText(Q(F.MinSizeKb));
    edtMaxSize->setText(Q(F.MaxSizeKb));
    edtFileType->setText(Q(F.TypeText));
    cbSubFolder->setChecked(F.SubFolder);
    // Signals are blocked so that loading the form does not run the toggled handler and its
    // IncludeRootLeft call.
    cbkIncludeRoot->blockSignals(true);
    cbkIncludeRoot->setChecked(F.IncludeRoot);
    cbkIncludeRoot->blockSignals(false);
    chbKeepLocalNewFile->setVisible(F.KeepLocalVisible);
    chbKeepLocalNewFile->setChecked(F.KeepLocal);
    cbxFilePrt->setChecked(F.Properties);
    lblEditPrt->setVisible(F.PropertiesLinkVisible);
    // The properties box shows only for uploads or for tasks whose TranStyle is TS_Default.
    cbxFilePrt->setVisible(FEditor->IsUpload() || FEditor->FOldTaskInfo.TranStyle == TS_Default);
    cbFileSC->clear();
    // With no security classes the combo holds one "none" entry and is disabled, and FromForm then
    // stores ScIndex -1 in place of that entry's index.
    if (F.ScItems.empty()) {
        cbFileSC->addItem(Q(T.WLS_SC_NO));
    } else {
        for (const auto& s : F.ScItems) cbFileSC->addItem(Q(s.Name), s.Code);
        cbFileSC->setCurrentIndex(F.ScIndex);
    }
    cbFileSC->setEnabled(F.ScEnabled && !F.ScItems.empty());
    rbTime2->setChecked(F.Scheduled);
    rbTime1->setChecked(!F.Scheduled);
    cbxCyc->setCurrentText(Q(F.Period));
    // Only the time of day is kept from Begin: a value of 1.25 shows as 06:00:00.
    dtpBegin->setTime(ToQDateTime(F.Begin).time());
    pnlRemark->setVisible(F.RemarkVisible);
    moRemark->setPlainText(Q(F.Remark));
    lbUploadHint->setVisible(!FEditor->IsDownload());
    UpdateEnables();
}

// Each date or size edit is enabled only when its box is enabled by the editor and also checked;
// the period and start time likewise need both ScheduleEnabled and rbTime2 checked.
void TTaskAddFrm::UpdateEnables() {
    const auto& F = FEditor->F;
    bbtSelectItems->setEnabled(F.SelectFilesEnabled);
    bbtSelType->setEnabled(F.TypeChoiceEnabled);
    edtFileType->setEnabled(F.TypeChoiceEnabled);
    cbSubFolder->setEnabled(F.SubFolderEnabled);
    chbDateRng->setEnabled(F.TimeBoxEnabled);
    chbSize->setEnabled(F.SizeBoxEnabled);
    dtpMinDate->setEnabled(F.TimeBoxEnabled && chbDateRng->isChecked());
    dtpMaxDate->setEnabled(F.TimeBoxEnabled && chbDateRng->isChecked());
    edtMinSize->setEnabled(F.SizeBoxEnabled && chbSize->isChecked());
    edtMaxSize->setEnabled(F.SizeBoxEnabled && chbSize->isChecked());
    rbTime2->setEnabled(F.ScheduleEnabled);
    cbxCyc->setEnabled(F.ScheduleEnabled && rbTime2->isChecked());
    dtpBegin->setEnabled(F.ScheduleEnabled && rbTime2->isChecked());
}

void TTaskAddFrm::FromForm() {
    auto& F = FEditor->F;
    F.Source = S(edtSourceFolderName->text());
    F.Dest = S(edtDestFolderName->text());
    F.TimeFilter = chbDateRng->isChecked();
    F.MinDate = FromQDateTime(dtpMinDate->dateTime());
    F.MaxDate = FromQDateTime(dtpMaxDate->dateTime());
    F.SizeFilter = chbSize->isChecked();
    F.MinSizeKb = S(edtMinSize->text());
    F.MaxSizeKb = S(edtMaxSize->text());
    F.TypeText = S(edtFileType->text());
    F.SubFolder = cbSubFolder->isChecked();
    F.IncludeRoot = cbkIncludeRoot->isChecked();
    F.KeepLocal = chbKeepLocalNewFile->isChecked();
    F.Properties = cbxFilePrt->isChecked();
    F.ScIndex = F.ScItems.empty() ? -1 : cbFileSC->currentIndex();
    F.Scheduled = rbTime2->isChecked();
    F.Period = S(cbxCyc->currentText());
    // Stores the start time as a fraction of a day with no date part: 06:00:00 is 21600000 ms,
    // which gives 0.25.
    F.Begin = QTime(0, 0).msecsTo(dtpBegin->time()) / 86400000.0;
    F.Remark = S(moRemark->toPlainText());
}

void TTaskAddFrm::OnSave() {
    // The controls are copied into F first, so Save sees what is on screen. The type text is shown
    // again from F whether or not the save succeeds.
    FromForm();
    bool done = FEditor->Save();
    edtFileType->setText(Q(FEditor->F.TypeText));
    if (done) {
        FClosingByCancel = true;  // closing after a save is not a cancel
        accept();
    }
}

void TTaskAddFrm::OnCancel() {
    FEditor->Cancel();
    // Set before reject so a later close event does not call Cancel a second time.
    FClosingByCancel = true;
    reject();
}

void TTaskAddFrm::closeEvent(QCloseEvent* e) {
    // A close by the window's close button cancels the editor only when no new task has been given
    // an id, that is while FNewTaskInfo.Id is still -1.
    if (!FClosingByCancel && FEditor->FNewTaskInfo.Id == -1) FEditor->Cancel();
    QDialog::closeEvent(e);
}

void TTaskAddFrm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The cancel is queued so it runs from exec's event loop once showing has finished, not from
    // inside showEvent.
    if (!FEditor->CheckSignedIn())
        QMetaObject::invokeMethod(
            this, [this] { OnCancel(); }, Qt::QueuedConnection);
}

bool TTaskAddFrm::eventFilter(QObject* o, QEvent* e) {
    if (o == moRemark && e->type() == QEvent::FocusIn) {
        FEditor->F.Remark = S(moRemark->toPlainText());
        FEditor->RemarkEntered();
        // Clears the text box only when the editor left the remark empty after RemarkEntered.
        if (FEditor->F.Remark.empty()) moRemark->clear();
    } else if (o == edtSourceFolderName && e->type() == QEvent::MouseButtonDblClick && FEditor->IsUpload()) {
        // Double-clicking the source of an upload fills in the last upload path from the client
        // settings; for other task kinds the double-click does nothing here.
        edtSourceFolderName->setText(Q(ClientConfig().LastUploadPath()));
    }
    return QDialog::eventFilter(o, e);
}

void TTaskAddFrm::OnSelectTypes() {
    TSetFileTypeFrm dlg(FLang, this);
    // The edit box text is parsed into codes for the picker, and on accept the picked codes are
    // turned back into text, so typed text and the boxes stay in the same form.
    dlg.SetFileTypes(ParseFileTypeText(S(edtFileType->text())));
    if (dlg.exec() == QDialog::Accepted) edtFileType->setText(Q(FileTypeText(dlg.GetFileTypes())));
}

void TTaskAddFrm::OnChooseSource() {
    auto& t = FEditor->FOldTaskInfo;
    const auto& T = FEditor->T;
    if (t.TranStyle == TS_Download) {
        // Without PickServer, the typed source is kept in F so it is not lost, and the user is
        // told to use the file manager.
        if (!PickServer) {
            FEditor->F.Source = S(edtSourceFolderName->text());
            if (FServices.Prompt) FServices.Prompt->Error(T.WLS_Hint, T.WLS_ToFileManage);
            return;
        }
        if (!PickServer(false, t)) return;
        std::string shown = t.SourceFolderName;
        // Only the text shown uses backslashes; t.SourceFolderName keeps the separators the picker
        // returned.
        for (auto& c : shown)
            if (c == '/') c = '\\';
        edtSourceFolderName->setText(Q(shown));
    } else if (t.TranStyle == TS_Upload) {
        // The local picker starts from the stored source, or from the typed text when none is
        // stored yet.
        std::string start = t.SourceFolderName.empty() ? S(edtSourceFolderName->text()) : t.SourceFolderName;
        std::string chosen;
        if (t.FF == FF_File) {
            std::vector<std::string> files;
            if (FServices.Files && FServices.Files->PickOpenFiles(T.WLS_SFile, start, "", false, files) &&
                !files.empty())
                chosen = files.front();
        } else if (FServices.Folders) {
            FServices.Folders->PickFolder(T.WLS_SelFolder, start, chosen);
        }
        // A cancelled or empty pick leaves both the task and the edit box as they were.
        if (!chosen.empty()) {
            t.SourceFolderName = chosen;
            edtSourceFolderName->setText(Q(chosen));
        }
    } else if (FServices.Prompt) {
        FServices.Prompt->Error(T.WLS_Hint, T.WLS_ToFileManage);
    }
}

void TTaskAddFrm::OnChooseTarget() {
    auto& t = FEditor->FOldTaskInfo;
    const auto& T = FEditor->T;
    if (t.TranStyle == TS_Upload) {
        if (!PickServer) {
            if (FServices.Prompt) FServices.Prompt->Error(T.WLS_Hint, T.WLS_ToFileManage);
            return;
        }
        // On an upload the target is a server folder, so the owner and folder chain fills
        // DestOwnerId, DestFolderId and DestFolderName.
        if (PickServer(true, t)) edtDestFolderName->setText(Q(t.DestFolderName));
    } else if (t.TranStyle == TS_Download) {
        std::string chosen;
        if (FServices.Folders && FServices.Folders->PickFolder(T.WLS_DFolder, t.DestFolderName, chosen) &&
            !chosen.empty()) {
            t.DestFolderName = chosen;
            edtDestFolderName->setText(Q(chosen));
        }
    } else if (FServices.Prompt) {
        FServices.Prompt->Error(T.WLS_Hint, T.WLS_ToFileManage);
    }
}

void TTaskAddFrm::OnSelectItems() {
    // A second click while a scan runs is ignored. Validation runs on the current controls first,
    // and no scan starts when it fails.
    if (FScanJob.Running()) return;
    FromForm();
    const bool valid = FEditor->ValidateAndBuild();
    edtFileType->setText(Q(FEditor->F.TypeText));
    if (!valid) return;
    // The folders are scanned on the job's thread; the dialog takes no input until it has ended.
    pnlLoading->setVisible(true);
    setEnabled(false);
    struct TScan {
        std::vector<TSelectRow> Rows;
        std::string Count;
        bool Ok = false;
    };
    // Shared so that both the job and the end handler hold the results, whichever of them finishes
    // with it last.
    auto scan = std::make_shared<TScan>();
    FScanJob.Name = "task file scan";
    // The dialog is enabled again whether the scan succeeded or not; the file list opens only when
    // ScanSelection returned true, and only an accepted list changes the editor's selection.
    FScanJob.OnEnd = [this, scan](const TJobEnd&) {
        setEnabled(true);
        pnlLoading->setVisible(false);
        if (!scan->Ok) return;
        std::vector<int64_t> unchecked;
        if (RunFileList && RunFileList(scan->Rows, scan->Count, unchecked)) FEditor->ApplySelection(unchecked);
    };
    // The worker is given the editor rather than the dialog; done refuses to close while the job
    // runs, so the dialog, and the editor it owns, outlive the scan.
    TTaskEditor* editor = FEditor.get();
    FScanJob.Start([editor, scan](TJobControl&) {
        scan->Ok = editor->ScanSelection(scan->Rows, scan->Count);
        return TJobEnd{};
    });
}

void TTaskAddFrm::done(int result) {
    // Closing, by accept, reject or the close button, is refused while a scan runs, because the
    // job still uses FEditor.
    if (FScanJob.Running()) return;
    QDialog::done(result);
}

bool RunTaskEditor(QWidget* parent, const TWindowServices& services, TBatchTransport& task, bool isNewTask) {
    // The editor takes its settings from the client configuration and talks to the batch server
    // through a robot remote built from the stored server parameters.
    TTaskEditorEnv env = TaskEditorEnvFromSettings(ClientConfig());
    env.IsNewTask = isNewTask;
    env.MakeRemote = [] { return std::make_shared<TRobotBatchRemote>(BatchServerParamsFromSettings()); };
    TTaskAddFrm dlg(env, services, parent);
    dlg.SetTaskInfo(task);
    dlg.exec();
    // task is overwritten only when the editor completed and the new task got an id; on cancel or
    // failure the caller's task is left unchanged and false is returned.
    if (!dlg.FIsCompleted() || dlg.FNewTaskInfo().Id == -1) return false;
    task = dlg.FNewTaskInfo();
    return true;
}

}  // namespace zt
