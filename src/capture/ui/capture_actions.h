// The web commands that capture: scan or photograph pages and upload them, and upload the files
// copied in the file manager. Each window is created on first use and kept.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/interfaces.h"

namespace zt {

void OpenCaptureWindow(QWidget* owner, TWindowServices services, int32_t ownerId, int32_t folderId, int32_t arcId);
// Uploads files (the clipboard's, as the user agreed to them); the clipboard is emptied.
void UploadClipboardFilesWindow(QWidget* owner, TWindowServices services, int32_t ownerId, int32_t folderId,
                                const std::vector<std::string>& files);
// Another user or server signed in: both windows go (their uploads stop), since their folder and
// pages were the earlier user's; the next command makes them anew.
void CloseCaptureWindows();

}  // namespace zt
