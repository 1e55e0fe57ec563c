// The file manager as a page of the main window's work area.
#pragma once

#include <QWidget>

#include <functional>

#include "platform/interfaces.h"

namespace zt {

// Builds the file manager (TFileMagFrm) as the work area's file-manager page (a TWorkPageMaker for
// TWorkPage::FileManager), in the language of the settings.
std::function<QWidget*(QWidget* parent, const TWindowServices& services)> FileManagerPageMaker();

class TFileMagFrm;
// The file manager of a page (the page itself or a child of it); null when there is none.
TFileMagFrm* FindFileManager(QWidget* page);

}  // namespace zt
