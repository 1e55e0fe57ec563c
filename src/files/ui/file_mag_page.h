// The file manager as a page of the main window's work area.
#pragma once

#include <QWidget>

#include <functional>

#include "platform/interfaces.h"

namespace zt {

// Builds the file manager (TFileMagFrm) as the work area's file-manager page (a TWorkPageMaker for
// TWorkPage::FileManager), in the language of the settings.
std::function<QWidget*(QWidget* parent, const TWindowServices& services)> FileManagerPageMaker();

}  // namespace zt
