/*
 * Builds a frameless top-level window that lists one row per reported file, with its hint and
 * time, and keeps it in step with the THintLogModel it owns. Reports enter through AddLog or
 * through the model's reporter side. The model's OnRowAdded callback appends the row and scrolls
 * to it, and its OnShow callback brings the window forward. The title bar's close and the Close
 * button only hide the window, so the model and its rows stay. The first showing centres the
 * window on its parent's frame or, with no parent, on the screen's available area.
 */
#include "vc/ui/hint_frm_xe.h"

#include <QHeaderView>
#include <QScreen>
#include <QVBoxLayout>

#include "uikit/ui/dialog_layout.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

THintFrmXe::THintFrmXe(THS_Language lang, Clock* clock, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), FModel(clock) {
    const THintTexts t = THintTexts::For(lang);
    uikit::ApplyLanguageFont(this, lang);
    setWindowTitle(Q(t.Caption));
    resize(651, 505);
    FTitle = new uikit::TTitleBar(Q(t.Title), uikit::TTitleBar::Minimize | uikit::TTitleBar::Close, this);
    FListLabel = new QLabel(Q(t.ListLabel), this);
    FList = new QTreeWidget(this);
    FList->setRootIsDecorated(false);
    FList->setHeaderLabels({Q(t.ColFile), Q(t.ColHint), Q(t.ColTime)});
    FList->setColumnWidth(0, 254);
    FList->setColumnWidth(1, 210);
    FList->setColumnWidth(2, 150);
    FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FList->setTextElideMode(Qt::ElideMiddle);  // paths keep their start and their file name
    FList->setUniformRowHeights(true);
    FList->setStyleSheet(QStringLiteral(
        "QTreeWidget::item { border-right: 1px solid palette(mid); border-bottom: 1px solid palette(mid); }"));
    FList->setAccessibleName(Q(t.ListLabel));
    FList->header()->setAccessibleName(Q(t.ListLabel));
    FClose = new QPushButton(uikit::Icon(QStringLiteral("close")), Q(t.Close), this);
    QVBoxLayout* body = uikit::FramedBody(this, FTitle);
    uikit::UseStyleSpacing(body);
    body->addWidget(FListLabel);
    body->addWidget(FList, 1);
    body->addWidget(uikit::DialogButtons(this, {{FClose, QDialogButtonBox::RejectRole}}));
    connect(FTitle, &uikit::TTitleBar::CloseClicked, this, &QWidget::hide);
    connect(FTitle, &uikit::TTitleBar::MinimizeClicked, this, &QWidget::showMinimized);
    connect(FClose, &QPushButton::clicked, this, &QWidget::hide);
    FModel.OnRowAdded = [this](const THintRow& row) { AppendRow(row); };
    FModel.OnShow = [this] { BringForward(); };
    uikit::NameControls(this);
}

void THintFrmXe::AddLog(const std::string& fileName, const std::string& hintInfo) { FModel.AddLog(fileName, hintInfo); }

void THintFrmXe::AppendRow(const THintRow& row) {
    // Passing FList as the parent appends the item as the new last top-level row. The tooltips
    // carry the full text, because the list elides long cells in the middle.
    auto* item = new QTreeWidgetItem(FList, {Q(row.FileName), Q(row.HintInfo), Q(row.Time)});
    item->setToolTip(0, Q(row.FileName));
    item->setToolTip(1, Q(row.HintInfo));
    FList->scrollToItem(item);
}

void THintFrmXe::ScrollToEnd() { FList->scrollToBottom(); }

void THintFrmXe::BringForward(bool stayOnTop) {
    // The flag is changed only when it differs, because setWindowFlag on a shown window hides it;
    // the show() below makes it visible again.
    if (stayOnTop != bool(windowFlags() & Qt::WindowStaysOnTopHint)) {
        setWindowFlag(Qt::WindowStaysOnTopHint, stayOnTop);
    }
    // A minimized window has to be restored first, because show() alone leaves it minimized.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    ScrollToEnd();
}

void THintFrmXe::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The dynamic property "placed" records that centring was done, so later showings after a hide
    // keep wherever the window was left.
    if (!property("placed").toBool()) {
        setProperty("placed", true);
        const QWidget* anchor = parentWidget();
        // Example: a parent frame at (100,100), 800x600, has its centre at (499,399), and a
        // 651x505 rect() has its centre at (325,252), so the window moves to (174,147). With
        // neither a parent nor a screen, the rect is invalid and no move happens.
        const QRect area = anchor ? anchor->frameGeometry() : (screen() ? screen()->availableGeometry() : QRect());
        if (area.isValid()) move(area.center() - rect().center());
    }
    raise();
    activateWindow();
}

}  // namespace zt
