// The file manager as a page of the main window's work area.
#pragma once

#include "app/ui/work_pages.h"

namespace zt {

// Builds the file manager (TFileMagFrm) as the work area's TWorkPage::FileManager page, in the
// language of the settings.
TWorkPageMaker FileManagerPageMaker();

}  // namespace zt
