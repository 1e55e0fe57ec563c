// Which view shows each file type on this desktop. One table: the preview command, the file
// manager's list of types it previews itself and the benchmark all read it, so no type reaches the
// preview without a view or a notice.
#pragma once

#include <string>
#include <vector>

#include "preview/preview_texts.h"

namespace zt {

enum class TViewFamily {
    Pdf,          // the page view
    Office,       // LibreOffice to PDF, in the Office window (Office, WPS, Visio and RTF types)
    LibreOffice,  // LibreOffice to PDF, in the conversion window (types LibreOffice imports)
    PostScript,   // Ghostscript to PDF (PostScript, EPS and PostScript print files)
    Chm,          // compiled help read with libchm into the text browser
    Caj,          // a caj2pdf program on the PATH, else the notice
    Image,        // pictures in the page view
    Text,         // plain text and source code, read only
    Mail,         // mail messages
    SavedPage,    // saved web pages
    Notice,       // no open library renders it: the notice and the way out
};

struct TViewerEntry {
    std::string Ext;
    TViewFamily Family = TViewFamily::Notice;
};

// Every extension with a view of its own, in the order of the table.
const std::vector<TViewerEntry>& ViewerTable();
// The view of a lower-case extension; types outside the table get the notice.
TViewFamily ViewerFamilyFor(const std::string& ext);
// Whether the table names this extension.
bool ViewerTableHas(const std::string& ext);
// The family's name as the report and the benchmark print it ("LibreOffice", "Ghostscript", ...).
const char* ViewerFamilyName(TViewFamily family);

// The notice of a type no view of this desktop shows: the missing program the type needs, else the
// engineering-viewer notice. pclPrint: a print file that is not PostScript.
std::string NoViewerNotice(const std::string& ext, const TPreviewTexts& texts, bool pclPrint = false);

}  // namespace zt
