#include "files/ui/file_mag_page.h"

#include "common/clientconfig.h"
#include "files/ui/file_mag_frm.h"

namespace zt {

std::function<QWidget*(QWidget* parent, const TWindowServices& services)> FileManagerPageMaker() {
    return [](QWidget* parent, const TWindowServices& services) -> QWidget* {
        return new TFileMagFrm(services, ClientConfig().SysLanguage(), parent);
    };
}

}  // namespace zt
