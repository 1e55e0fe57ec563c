/*
 * Supplies the work area's maker of the file-manager page and finds the file manager in a page,
 * checking the page itself before searching its descendants.
 */
#include "files/ui/file_mag_page.h"

#include "common/clientconfig.h"
#include "files/ui/file_mag_frm.h"

namespace zt {

std::function<QWidget*(QWidget* parent, const TWindowServices& services)> FileManagerPageMaker() {
    return [](QWidget* parent, const TWindowServices& services) -> QWidget* {
        return new TFileMagFrm(services, ClientConfig().SysLanguage(), parent);
    };
}

TFileMagFrm* FindFileManager(QWidget* page) {
    if (!page) return nullptr;
    if (auto* self = qobject_cast<TFileMagFrm*>(page)) return self;
    return page->findChild<TFileMagFrm*>();
}

}  // namespace zt
