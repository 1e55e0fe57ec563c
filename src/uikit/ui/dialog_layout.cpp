#include "uikit/ui/dialog_layout.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QStyle>

#include <algorithm>

namespace zt::uikit {

int StyleSpacing(const QWidget* w) {
    const QStyle* s = w ? w->style() : QApplication::style();
    int v = s->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, w);
    if (v < 0) v = s->layoutSpacing(QSizePolicy::DefaultType, QSizePolicy::DefaultType, Qt::Horizontal, nullptr, w);
    return v < 0 ? 6 : v;  // a style that leaves spacing to each pair of controls: Qt's usual 6 px
}

void UseStyleSpacing(QLayout* layout) {
    if (!layout) return;
    layout->setSpacing(StyleSpacing(layout->parentWidget()));
}

int ButtonMinimumWidth(const QPushButton* b) {
    const QFontMetrics fm = b->fontMetrics();
    QString text = b->text();
    text.remove(QLatin1Char('&'));
    // A caption keeps two thirds of a line's height clear on either side, as desktop buttons do.
    int w = fm.horizontalAdvance(text) + 2 * (fm.height() * 2 / 3) +
            2 * b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    if (!b->icon().isNull()) w += b->iconSize().width() + fm.horizontalAdvance(QLatin1Char(' '));
    return std::max(w, b->sizeHint().width());
}

namespace {
// Keeps the captions of a button row clear of the button edges as texts, fonts and styles change.
class TCaptionRoom : public QObject {
public:
    using QObject::QObject;
    static void Fit(QDialogButtonBox* box) {
        for (QAbstractButton* a : box->buttons())
            if (auto* b = qobject_cast<QPushButton*>(a)) b->setMinimumWidth(ButtonMinimumWidth(b));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange)
            if (auto* box = qobject_cast<QDialogButtonBox*>(watched)) Fit(box);
        return false;
    }
};
}  // namespace

QDialogButtonBox* DialogButtons(QWidget* parent, std::initializer_list<TRoleButton> buttons) {
    auto* box = new QDialogButtonBox(parent);
    for (const TRoleButton& b : buttons) box->addButton(b.Button, b.Role);
    box->installEventFilter(new TCaptionRoom(box));
    TCaptionRoom::Fit(box);
    return box;
}

}  // namespace zt::uikit
