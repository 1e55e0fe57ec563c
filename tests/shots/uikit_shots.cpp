// The toolkit's own pieces: the drawn title bar over a plain panel.
#include <QLabel>
#include <QVBoxLayout>

#include "shots.h"
#include "uikit/ui/title_bar.h"
#include "uikit/ui/uikit.h"

// A frameless top-level window whose only chrome is the drawn bar with minimize, maximize and
// close buttons. main shows, grabs, closes and deletes the returned widget.
ZT_SHOT("uikit_title_bar", [](zt::shots::TShotContext& c) -> QWidget* {
    auto* w = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
    zt::uikit::ApplyLanguageFont(w, c.Lang);
    const bool cn = c.Lang == zt::HSL_CN;
    auto* bar = new zt::uikit::TTitleBar(
        cn ? "提示" : "Hint",
        zt::uikit::TTitleBar::Minimize | zt::uikit::TTitleBar::Maximize | zt::uikit::TTitleBar::Close, w);
    auto* lay = new QVBoxLayout(w);
    // Zero margins let the drawn bar reach the window's edges, as a real title bar would.
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(bar);
    lay->addWidget(new QLabel(cn ? "    欢迎：Demo User" : "    Welcome:Demo User", w));
    lay->addStretch(1);
    w->resize(360, 120);
    zt::uikit::NameControls(w);
    return w;
});
