/*
 * Builds three windows around the edit monitor: a notice that hides itself, the monitor's status
 * window, and a tips dialog. TShowEditInfoFrm owns a TEditMonitor and sends every request to it
 * (hand-off text, the 2 s timer round, a descriptor notification, upload, release) through a queue
 * of ops that StartNext runs one at a time on a job's thread. While an op runs, FActive points at
 * its job. The monitor's host callbacks are then posted to the window's thread, and the opener and
 * the release question run there through job Ask. THintFrm2 hides itself once HideAfter passes
 * with no new text, and TEditorGuideFrm shows itself again every 800 ms until it is closed.
 */
#include "preview/ui/edit_monitor_frm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStyle>
#include <QVBoxLayout>

#include "common/clientconfig.h"
#include "common/folders.h"
#include "common/strutil.h"
#include "preview/desktop_open.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

namespace {
// Turns each "\r\n" into "\n" before converting, so "a\r\nb" becomes "a\nb".
QString Lines(const std::string& text) { return Q(ReplaceText(text, "\r\n", "\n")); }
}  // namespace

// ---- THintFrm2 ----

THintFrm2::THintFrm2(THS_Language lang, QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    uikit::ApplyLanguageFont(this, lang);
    setWindowTitle(QStringLiteral("HintFrm"));
    Image1 = new QLabel(this);
    Image2 = new QLabel(this);
    // Both pictures get the same 40x40 slot; SetText keeps exactly one of them visible.
    for (QLabel* l : {Image1, Image2}) {
        l->setFixedSize(40, 40);
        l->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    }
    Image1->setPixmap(uikit::Icon("warning").pixmap(32, 32));
    Image2->setPixmap(uikit::Icon("info").pixmap(32, 32));
    Image1->setAccessibleName(QStringLiteral("Image1"));
    Image2->setAccessibleName(QStringLiteral("Image2"));
    FMemo = new QPlainTextEdit(this);
    FMemo->setReadOnly(true);
    FMemo->setFrameShape(QFrame::NoFrame);
    FMemo->viewport()->setAutoFillBackground(false);
    FMemo->setAccessibleName(windowTitle());
    auto* row = new QHBoxLayout(this);
    row->addWidget(Image1, 0, Qt::AlignTop);
    row->addWidget(Image2, 0, Qt::AlignTop);
    row->addWidget(FMemo, 1);
    // Starts with only the info picture showing, which matches FError being false.
    Image1->hide();
    resize(420, 90);
    // Polls once a second, so the notice hides between HideAfter and HideAfter plus 1 s after the
    // last text. With 2000 ms, a text set at 0 s hides at the first tick after 2 s. FLast starts
    // at the clock's epoch, so a window shown before any SetText hides at the next tick.
    FTimer = new QTimer(this);
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, [this] {
        if (isVisible() && std::chrono::steady_clock::now() - FLast > HideAfter) hide();
    });
    FTimer->start();
}

// Stamping FLast restarts the hide countdown on every new text, error or not.
void THintFrm2::SetText(const std::string& text, bool error) {
    FError = error;
    FMemo->setPlainText(Q(text));
    Image1->setVisible(error);
    Image2->setVisible(!error);
    FLast = std::chrono::steady_clock::now();
}

void THintFrm2::SetErrorStr(const std::string& text) { SetText(text, true); }
void THintFrm2::SetHintStr(const std::string& text) { SetText(text, false); }
std::string THintFrm2::Text() const { return uikit::S(FMemo->toPlainText()); }

// ---- TShowEditInfoFrm ----

TShowEditInfoFrm::TShowEditInfoFrm(THS_Language lang, Prompter& prompt, THintFrm2* hint, TEditMonitorSetup setup,
                                   QWidget* parent)
    : QWidget(parent, Qt::Window), FPrompt(prompt), FHint(hint), T(TEditMonitorTexts::For(lang)) {
    uikit::ApplyLanguageFont(this, lang);
    setWindowTitle(Q(T.WLS_Monitor));
    // Each empty member of setup gets a default: the configured server, the client work root, the
    // config path and the desktop's default handler. Language is always overwritten with lang.
    if (!setup.Server) setup.Server = [] { return TPreviewServer::FromConfig(); };
    if (!setup.WorkRoot) setup.WorkRoot = [] { return ClientConfig().WorkRoot(); };
    if (setup.IniFolder.empty()) setup.IniFolder = GetConfigPath();
    setup.Language = lang;
    if (!setup.Opener)
        setup.Opener = [](const std::string& path, std::string& reason) {
            return OpenWithDefaultHandler(path, reason);
        };
    // The desktop's handler is started from the window's thread; the monitor waits for it.
    setup.Opener = [this, opener = setup.Opener](const std::string& path, std::string& reason) {
        TJobControl* job = FActive.load();
        if (!job) return opener(path, reason);
        auto r = job->Ask<std::pair<bool, std::string>>(
            [opener, path] {
                std::string why;
                const bool ok = opener(path, why);
                return std::make_pair(ok, why);
            },
            {false, std::string()});
        reason = r.second;
        return r.first;
    };
    // FOwnProbe is declared before FMonitor, so it is destroyed after the monitor that holds its
    // raw pointer.
    if (!setup.Probe) {
        FOwnProbe = std::make_unique<TDesktopInUseProbe>();
        setup.Probe = FOwnProbe.get();
    }
    // Built only after setup is complete; this window is passed as the monitor's host.
    FMonitor = std::make_unique<TEditMonitor>(setup, *this);

    lbFileName = new QLabel(Q(T.WLS_CurrentFile), this);
    QFont bold = lbFileName->font();
    bold.setBold(true);
    lbFileName->setFont(bold);
    auto* tips = new QFrame(this);
    tips->setObjectName(QStringLiteral("tips"));
    tips->setStyleSheet(
        QStringLiteral("#tips { background: #fffbe6; border: 1px solid #f0d98c; } #tips QLabel { color: #000000; }"));
    lbH0 = new QLabel(Q(T.HintTitle), tips);
    lbH1 = new QLabel(Q(T.Hint1), tips);
    lbH2 = new QLabel(Q(T.Hint2), tips);
    lbH0->setFont(bold);
    for (QLabel* l : {lbH1, lbH2}) l->setWordWrap(true);
    auto* tipLay = new QVBoxLayout(tips);
    tipLay->setContentsMargins(8, 6, 8, 6);
    tipLay->setSpacing(2);
    tipLay->addWidget(lbH0);
    tipLay->addWidget(lbH1);
    tipLay->addWidget(lbH2);
    auto* listLabel = new QLabel(Q(T.ListCaption), this);
    FList = new QTreeWidget(this);
    FList->setRootIsDecorated(false);
    // The third column has no header; ShowFiles puts the buttons for undecided files in it.
    FList->setHeaderLabels({Q(T.ColumnFile), Q(T.ColumnState), QString()});
    FList->setColumnWidth(0, 220);
    FList->setColumnWidth(1, 130);
    FList->setSelectionMode(QAbstractItemView::NoSelection);
    FList->setAccessibleName(Q(T.ListCaption));
    FList->header()->setAccessibleName(Q(T.ListCaption));
    FList->setMinimumHeight(90);
    auto* logLabel = new QLabel(Q(T.LogCaption), this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Memo1->setAccessibleName(Q(T.LogCaption));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(10, 10, 10, 10);
    lay->addWidget(lbFileName);
    lay->addWidget(tips);
    lay->addWidget(listLabel);
    lay->addWidget(FList, 1);
    lay->addWidget(logLabel);
    lay->addWidget(Memo1, 1);
    resize(600, 480);

    // Created stopped; the first EditFile starts it.
    Timer1 = new QTimer(this);
    Timer1->setInterval(2000);
    connect(Timer1, &QTimer::timeout, this, &TShowEditInfoFrm::OnTimer);
    // A notifier exists only when the monitor gives a descriptor of 0 or more.
    if (FMonitor->NotifyFd() >= 0) {
        FNotifier = std::make_unique<QSocketNotifier>(FMonitor->NotifyFd(), QSocketNotifier::Read);
        connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] {
            // Read by the job; until then the descriptor would keep signalling.
            FNotifier->setEnabled(false);
            // Every op's OnEnd re-enables the notifier, so the descriptor is watched again once
            // this read has ended.
            RunOp("edit monitor notification", [](TEditMonitor& m, TJobControl&) { m.OnNotify(); });
        });
    }
    uikit::NameControls(this);
}

// The pending ops are dropped first, so the running job's OnEnd finds nothing to start. The job is
// then cancelled and waited for, and the notifier goes before the monitor whose descriptor it
// watches.
TShowEditInfoFrm::~TShowEditInfoFrm() {
    FPending.clear();
    FJob.Cancel();
    FJob.Wait();
    FNotifier.reset();
    FMonitor.reset();
}

// Appends op to the queue; it starts at once only when no job is running.
void TShowEditInfoFrm::RunOp(const std::string& name, TOp op) {
    FPending.emplace_back(name, std::move(op));
    StartNext();
}

// Takes the oldest op and gives its name to the job. OnEnd starts the next op, so the queue drains
// in order, one op at a time.
void TShowEditInfoFrm::StartNext() {
    if (FJob.Running() || FPending.empty()) return;
    auto [name, op] = std::move(FPending.front());
    FPending.pop_front();
    FJob.Name = name;
    FJob.OnEnd = [this](const TJobEnd&) {
        if (FNotifier) FNotifier->setEnabled(true);
        StartNext();
    };
    TEditMonitor* monitor = FMonitor.get();
    // FActive is non-null only while op runs. OnWindowThread and the opener wrapper read it to
    // choose between posting and a direct call.
    FJob.Start([this, monitor, op = std::move(op)](TJobControl& job) {
        FActive = &job;
        op(*monitor, job);
        FActive = nullptr;
        return TJobEnd{};
    });
}

// Called from a running op, show is posted to the window's thread. Called with no op running, it
// runs at once.
void TShowEditInfoFrm::OnWindowThread(std::function<void()> show) {
    if (TJobControl* job = FActive.load()) job->Post(std::move(show));
    else show();
}

// The first request starts the 2 s round timer, and nothing in this window stops it again.
void TShowEditInfoFrm::EditFile(const std::string& command) {
    if (!Timer1->isActive()) Timer1->start();
    RunOp("edit monitor request", [command](TEditMonitor& m, TJobControl&) { m.EditFile(command); });
}

void TShowEditInfoFrm::CheckNow() {
    RunOp("edit monitor round", [](TEditMonitor& m, TJobControl&) { m.Tick(); });
}

void TShowEditInfoFrm::OnTimer() {
    // A round while a request runs or waits would only repeat it; with no file there is nothing to do.
    if (!Busy() && !FFiles.empty()) CheckNow();
}

void TShowEditInfoFrm::AddStatusLine(const std::string& line) {
    OnWindowThread([this, line] { Memo1->appendPlainText(Q(line)); });
}

void TShowEditInfoFrm::ShowCurrentFile(const std::string& label) {
    OnWindowThread([this, label] { lbFileName->setText(Q(label)); });
}

// On success the notice shows the hint, and after SuccessHideMs (2100 ms) the monitor hides. The
// main window is then closed through FCloseMainWindow if it was hidden at the request. On failure
// the monitor comes to the front.
void TShowEditInfoFrm::Notice(bool success, const std::string& text) {
    OnWindowThread([this, success, text] {
        if (FHint) {
            if (success) {
                FHint->SetHintStr(text);
            } else {
                FHint->SetErrorStr(text);
            }
            FHint->show();
            FHint->raise();
            FHint->repaint();
        }
        if (success) {
            QTimer::singleShot(SuccessHideMs, this, [this] {
                hide();
                if (!FMainfrmVisible && FCloseMainWindow) FCloseMainWindow();
            });
        } else {
            show();
            raise();
            activateWindow();
        }
    });
}

void TShowEditInfoFrm::FilesChanged() {
    // The monitor's list belongs to the job: the window gets a copy.
    OnWindowThread([this, files = FMonitor->FileList()] {
        FFiles = files;
        ShowFiles();
    });
}

// Rebuilds every row from FFiles. Only undecided files get the "Upload now" and "Release" buttons,
// and those buttons capture the file's key.
void TShowEditInfoFrm::ShowFiles() {
    FList->clear();
    for (const TEditedFileInfo& f : FFiles) {
        auto* item = new QTreeWidgetItem(FList, {Q(f.FileName), Q(f.Undecided ? T.StateUndecided : T.StateEditing)});
        item->setToolTip(0, Q(f.PathAndFile));
        if (!f.Undecided) continue;
        auto* box = new QWidget(FList);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(2, 0, 2, 0);
        auto* upload = new QPushButton(Q(T.UploadNow), box);
        auto* release = new QPushButton(Q(T.Release), box);
        for (QPushButton* b : {upload, release}) {
            b->setStyleSheet(QStringLiteral("QPushButton { padding: 1px 10px; }"));
            row->addWidget(b);
        }
        row->addStretch(1);
        item->setSizeHint(2, box->sizeHint());
        const int64_t key = f.FileKey;
        connect(upload, &QPushButton::clicked, this, [this, key] { UploadNow(key); });
        connect(release, &QPushButton::clicked, this, [this, key] { AskRelease(key); });
        FList->setItemWidget(item, 2, box);
    }
    // Names the buttons just created.
    uikit::NameControls(this);
}

void TShowEditInfoFrm::UploadNow(int64_t key) {
    RunOp("edit monitor upload", [key](TEditMonitor& m, TJobControl&) { m.UploadNow(key); });
}

void TShowEditInfoFrm::AskRelease(int64_t key) {
    RunOp("edit monitor release", [this, key](TEditMonitor& m, TJobControl& job) {
        // Releasing a changed file drops the changes: only when the user says so.
        Prompter* prompt = &FPrompt;
        // Copies of the texts are taken so the Ask lambda does not read this window's members.
        // Ask's fallback, false, leaves a changed file unreleased.
        const std::string caption = T.WLS_Hint, question = T.ConfirmRelease;
        if (m.Changed(key) &&
            !job.Ask<bool>([prompt, caption, question] { return prompt->YesNo(caption, question); }, false))
            return;
        m.Release(key);
    });
}

void TShowEditInfoFrm::closeEvent(QCloseEvent* e) {
    e->ignore();
    hide();  // the monitor lives as long as the program; the list outlives its visibility
}

// ---- TEditorGuideFrm ----

TEditorGuideFrm::TEditorGuideFrm(THS_Language lang, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint) {
    const TEditMonitorTexts t = TEditMonitorTexts::For(lang);
    // The dialog deletes itself when it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    uikit::ApplyLanguageFont(this, lang);
    // The window's caption is its heading without the colon ("Tips", "编辑提示").
    QString caption = Q(t.GuideTitle).trimmed();
    while (caption.endsWith(':') || caption.endsWith(QChar(0xFF1A))) caption.chop(1);
    setWindowTitle(caption);
    auto* title = new QLabel(Q(t.GuideTitle), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* tips = new QLabel(Lines(t.GuideTips), this);
    tips->setWordWrap(true);
    tips->setMinimumWidth(360);
    cbNoMore = new QCheckBox(Q(t.GuideNoMore), this);
    btnClose = new QPushButton(Q(t.GuideClose), this);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(16, 14, 16, 12);
    lay->addWidget(title);
    lay->addWidget(tips);
    lay->addSpacing(8);
    auto* row = new QHBoxLayout;
    row->addWidget(cbNoMore);
    row->addStretch(1);
    row->addWidget(btnClose);
    lay->addLayout(row);
    // Keeps the layout's height and a width of at least 420.
    setFixedSize(sizeHint().expandedTo(QSize(420, 0)));
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    // Every 800 ms the dialog is shown and raised again, even if hidden or covered, until
    // closeEvent stops the timer.
    FTimer = new QTimer(this);
    FTimer->setInterval(800);
    connect(FTimer, &QTimer::timeout, this, [this] {
        show();
        raise();
    });
    FTimer->start();
    uikit::NameControls(this);
}

void TEditorGuideFrm::closeEvent(QCloseEvent* e) {
    FTimer->stop();
    // A checked box turns the guide off in the client config and saves it; closing without the
    // check changes nothing.
    if (cbNoMore->isChecked()) {
        ClientConfig().SetDisplayEditGuide(false);
        ClientConfig().Save();
    }
    e->accept();
}

}  // namespace zt
