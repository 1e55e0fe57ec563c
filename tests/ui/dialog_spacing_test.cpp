// The dialogs keep the desktop style's spacing in both languages: no two controls side by side in a row
// touch ("Confirm│Cancel", "Get to:/tmp"), and the captions of a button row keep room to the button
// edges.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch/ui/task_add_frm.h"
#include "common/clientconfig.h"
#include "files/ui/file_dialogs.h"
#include "files/ui/file_transfer_frms.h"
#include "latest/ui/get_new_ver_frm.h"
#include "mail/ui/smtp_test_frm.h"
#include "mainwin_support.h"
#include "scripted_services.h"
#include "signin/ui/login_frm.h"
#include "signin/ui/server_host_frm.h"
#include "signin/ui/server_trust_frm.h"
#include "temp_env.h"
#include "uikit/ui/dialog_layout.h"
#include "uikit/ui/title_bar.h"
#include "vc/ui/batch_download_frm.h"
#include "vc/ui/hint_frm_xe.h"
#include "vc/ui/version_control_frm.h"

namespace zt {
namespace {

// Builds the name a crowding report uses for a control. A button or label gives its text, and any
// other control gives its accessible name. A control with neither falls back to its Qt class name,
// so an unnamed line edit still appears in the report as "QLineEdit".
QString Describe(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return w->accessibleName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->accessibleName();
}

// What is crowded in window: pairs of visible controls side by side in one row that touch or overlap
// ("A | B"), and buttons of a button row narrower than their caption needs ("cramped: A").
QStringList Crowded(QWidget* window) {
    // Only buttons, line edits, combo boxes and labels with text take part. Empty labels and plain
    // container widgets have no visible content that could touch a neighbour.
    QList<QWidget*> items;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // isVisibleTo(window) judges visibility up to the window only. A control hidden by any
        // ancestor below the window is skipped even before the window itself is shown.
        if (!w->isVisibleTo(window)) continue;
        // An editable combo's line edit and its popup parts lie inside the combo's own rectangle,
        // so they would always count as overlapping it.
        if (qobject_cast<QComboBox*>(w->parentWidget())) continue;  // a combo box's own parts
        bool inTitle = false;  // the drawn title bar sets its buttons edge to edge by design
        // Walks every ancestor up to the window, but not the window itself. A title bar at any
        // depth above the control excludes it.
        for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
            inTitle = inTitle || qobject_cast<uikit::TTitleBar*>(p);
        if (inTitle) continue;
        auto* label = qobject_cast<QLabel*>(w);
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
            (label && !label->text().isEmpty()))
            items << w;
    }
    QStringList r;
    // Maps each control's top-left corner into window coordinates, so controls under different
    // parents are compared in one frame.
    auto rect = [window](QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
    // j starts at i + 1, so each unordered pair is checked once. Ten controls give 45 checks, and
    // a touching pair is reported once, in findChildren order.
    for (int i = 0; i < items.size(); ++i) {
        for (int j = i + 1; j < items.size(); ++j) {
            const QRect a = rect(items[i]), b = rect(items[j]);
            // QRect::bottom() is top + height - 1, so rows at y 0..19 and y 20..39 do not share a
            // row. Only controls whose vertical spans overlap are compared.
            if (a.top() > b.bottom() || b.top() > a.bottom()) continue;  // not in one row
            // QRect::right() is left + width - 1, so gap counts the free pixels between the two
            // controls. A at x 0 with width 80 has right 79, so B at x 80 gives gap 0 and B at x
            // 82 gives gap 2. Overlapping controls give a negative gap.
            const int gap = a.left() <= b.left() ? b.left() - a.right() - 1 : a.left() - b.right() - 1;
            // A gap of 0 or 1 pixel, or any overlap, counts as touching.
            if (gap < 2) r << Describe(items[i]) + " | " + Describe(items[j]);
        }
        // Only push buttons whose direct parent is a QDialogButtonBox are measured against
        // uikit::ButtonMinimumWidth. The report names them by caption.
        if (auto* b = qobject_cast<QPushButton*>(items[i]))
            if (qobject_cast<QDialogButtonBox*>(b->parentWidget()) && b->width() < uikit::ButtonMinimumWidth(b))
                r << "cramped: " + b->text();
    }
    return r;
}

// Each test gets the application through test::MainWinApp, a temporary home, and a client
// configuration recreated both before and after it. svc supplies the services bundle that most of
// the dialogs take.
class DialogSpacing : public ::testing::Test {
protected:
    void SetUp() override {
        test::MainWinApp();
        RecreateClientConfig();
    }
    void TearDown() override { RecreateClientConfig(); }
    test::TempHome home;
    test::ScriptedServices svc;
};

TEST_F(DialogSpacing, RowsAndButtonRowsKeepTheirRoomInBothLanguages) {
    using Make = std::function<QWidget*(THS_Language)>;
    // The check-out, batch download and latest versions factories dereference monitor. It is set
    // at the top of each language pass, so those factories can only run inside that loop.
    THintFrmXe* monitor = nullptr;
    const std::vector<std::pair<const char*, Make>> dialogs = {
        {"check-out", [&](THS_Language l) { return new TVersionControlFrm(l, svc.Bundle(), monitor->Reporter()); }},
        {"check-out folder", [&](THS_Language l) { return new TSetCheckOutPathFrm(l, svc.Bundle()); }},
        {"working root", [&](THS_Language l) { return new TWorkPathFrm(l, svc.Bundle()); }},
        {"batch download", [&](THS_Language l) { return new TBatchDownloadFrm(l, svc.Bundle(), *monitor); }},
        {"latest versions", [&](THS_Language l) { return new TGetNewVerFrm(l, svc.Bundle(), *monitor); }},
        {"replace question",
         [&](THS_Language l) {
             // The file name is set before the dialog is shown, so the laid-out row already holds
             // the full path when it is measured.
             auto* d = new TGetNewVerHintFrm(l);
             d->SetFileName("/home/demo/Documents/ZT/work/Engineering/Standards/report.docx");
             return d;
         }},
        {"activity monitor", [&](THS_Language l) { return new THintFrmXe(l); }},
        {"server address", [&](THS_Language l) { return new TSetServerHostFrm(nullptr, svc.Bundle(), l); }},
        {"server trust",
         [&](THS_Language l) {
             // A fixed question gives the trust dialog its host, port and texts without any server
             // being contacted.
             TServerTrustQuestion q{"127.0.0.1", 443, "sha256//AAAA", "self-signed"};
             return new TServerTrustFrm(nullptr, q, l);
         }},
        {"sign-in", [&](THS_Language l) { return new TLoginFrm(nullptr, svc.Bundle(), l, home.home() + "/"); }},
        {"folder name", [&](THS_Language l) { return new TSetFoldrNameFrm(svc, l); }},
        {"summary", [&](THS_Language l) { return new TFrmSummary(l); }},
        {"server folder", [&](THS_Language l) { return new TSelectFolderFrm(svc, l); }},
        {"owner", [&](THS_Language l) { return new TSelectOwnerFrm(svc, l); }},
        {"file list", [&](THS_Language l) { return new TSelectFileView(l); }},
        {"upload", [&](THS_Language l) { return new TFileUploadFrm(svc.Bundle(), l); }},
        {"download", [&](THS_Language l) { return new TFileDownloadFrm(svc.Bundle(), l); }},
        {"delete", [&](THS_Language l) { return new TFileDelFrm(l); }},
        {"mail test", [&](THS_Language l) { return new TSmtpTestFrm(l, svc.Bundle()); }},
        {"file types", [&](THS_Language l) { return new TSetFileTypeFrm(l); }},
    };
    // Captions differ in length between the languages, so the whole list is laid out and checked
    // once per language.
    for (THS_Language lang : {HSL_CN, HSL_ENG}) {
        // Each language gets its own monitor. It outlives every dialog of that pass, because each
        // dialog's unique_ptr ends within the inner loop.
        auto owner = std::make_unique<THintFrmXe>(lang);
        monitor = owner.get();
        for (const auto& [name, make] : dialogs) {
            // Tags any failure below with the dialog's name and language.
            SCOPED_TRACE(std::string(name) + (lang == HSL_CN ? " (cn)" : " (en)"));
            // The factory returns a raw pointer that is owned here. Each dialog is destroyed
            // before the next one is made.
            std::unique_ptr<QWidget> w(make(lang));
            w->show();
            // Pending events run after show(), so the layout has placed the controls before their
            // geometry is read.
            QCoreApplication::processEvents();
            // gtest evaluates the streamed message only on failure, so Crowded runs a second time
            // only to print the offending pairs.
            EXPECT_TRUE(Crowded(w.get()).isEmpty()) << Crowded(w.get()).join("; ").toStdString();
        }
    }
}

}  // namespace
}  // namespace zt
