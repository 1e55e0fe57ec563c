// What the web commands of version control open: the working-folder dialog (16), the check-out
// dialog (18), cancel check-out (19) and check-in (20), all reporting into the executor's activity
// monitor.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "platform/interfaces.h"

namespace zt {

class THintFrmXe;

namespace vcui {

// The executor's activity monitor, created on first use (no owner) and kept for the program's life.
THintFrmXe& WebMonitor();

// Code 16: modal.
void SetCheckOutFolder(QWidget* owner, const TWindowServices& services, const std::string& workRoot,
                       const std::string& clientPath, int32_t folderId);
// Code 18: the dialog, modal, returning at once; after the check-out (a job) the monitor comes
// to the front, scrolled to its end.
// ended (may be empty) runs on the owner's thread when a check-out, cancel or check-in job has
// ended (a list showing the locks reloads then). Returns the dialog (it frees itself when closed).
QWidget* CheckOut(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor,
                  const std::vector<std::string>& keys, const std::vector<std::string>& names,
                  const std::string& clientPath, std::function<void()> ended = {});
// Codes 19 and 20: the monitor is shown, then the operation runs as a job without the dialog;
// both return at once.
void CancelCheckOut(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor,
                    const std::vector<std::string>& keys, const std::vector<std::string>& names,
                    const std::string& clientPath, std::function<void()> ended = {});
void CheckIn(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor, const std::vector<std::string>& keys,
             const std::vector<std::string>& names, const std::string& clientPath, std::function<void()> ended = {});

}  // namespace vcui
}  // namespace zt
