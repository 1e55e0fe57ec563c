// Web command 15's edit windows: the Office editor and the text editor, shown, placed and editing.
#pragma once

#include <QRect>

#include <memory>
#include <string>

#include "platform/interfaces.h"
#include "preview/office_bridge.h"
#include "preview/preview_session.h"
#include "preview/ui/file_edit_base_frm.h"

namespace zt {

struct TEditContext {
    TPreviewServer Server;
    Prompter* Prompt = nullptr;   // null: message boxes on Qt
    QRect Bounds;                 // where the window goes (empty: its own size)
    std::string Caption;          // the file name
    TOfficeBridgeOptions Bridge;  // how LibreOffice runs (the desktop's by default)

    static TEditContext FromConfig();
};

// Whether the Office editor takes this extension here: never wps, et and dps (LibreOffice opens them
// but cannot save them back), and the others only when LibreOffice can be driven on this desktop.
// Otherwise the edit monitor opens the file in the desktop's program.
bool OfficeEditorTakes(const std::string& ext, bool headless = false);

// The windows, owned by the caller (the executor keeps them until the program ends).
std::unique_ptr<TFileEditBaseFrm> OpenOfficeEditWindow(const TEditContext& ctx, int64_t fileKey,
                                                       const std::string& fileName, const std::string& ext);
std::unique_ptr<TFileEditBaseFrm> OpenTextEditWindow(const TEditContext& ctx, int64_t fileKey,
                                                     const std::string& fileName, const std::string& ext);

}  // namespace zt
