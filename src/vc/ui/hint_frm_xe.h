// The version-control activity monitor: one row per file with the outcome of check-out, check-in,
// cancel, latest versions and batch download. Hiding keeps the rows.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "common/language.h"
#include "uikit/ui/title_bar.h"
#include "vc/hint_log.h"

namespace zt {

class THintFrmXe : public QWidget {
    Q_OBJECT
public:
    explicit THintFrmXe(THS_Language lang, Clock* clock = nullptr, QWidget* parent = nullptr);

    // Appends a row (file name, message, current time) and scrolls to it.
    void AddLog(const std::string& fileName, const std::string& hintInfo);
    // Shows the window, brings it to the foreground and scrolls to its end; stayOnTop keeps it
    // above the other windows.
    void BringForward(bool stayOnTop = false);
    void ScrollToEnd();

    // What operations report into.
    THintLogModel& Model() { return FModel; }
    TVcReporter& Reporter() { return FModel; }
    QTreeWidget* List() const { return FList; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void AppendRow(const THintRow& row);
    THintLogModel FModel;
    uikit::TTitleBar* FTitle = nullptr;
    QLabel* FListLabel = nullptr;
    QTreeWidget* FList = nullptr;
    QPushButton* FClose = nullptr;
};

}  // namespace zt
