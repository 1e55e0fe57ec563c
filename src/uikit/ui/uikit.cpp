#include "uikit/ui/uikit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

static void InitZtIcons() { Q_INIT_RESOURCE(uikit); }

Q_LOGGING_CATEGORY(lcZtUi, "zt.ui", QtWarningMsg)

namespace zt::uikit {

QFont LanguageFont(THS_Language lang) {
    const QString family = lang == HSL_CN ? QStringLiteral("宋体") : QStringLiteral("Tahoma");
    QFont f;
    if (QFontDatabase::families().contains(family, Qt::CaseInsensitive)) f.setFamily(family);
    f.setPointSize(9);
    return f;
}

void ApplyLanguageFont(QWidget* w, THS_Language lang) {
    if (w) w->setFont(LanguageFont(lang));
}

static QString CaptionOf(QWidget* w) {
    QString t;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) t = b->text();
    else if (auto* l = qobject_cast<QLabel*>(w)) t = l->text();
    else if (auto* g = qobject_cast<QGroupBox*>(w)) t = g->title();
    else if (auto* e = qobject_cast<QLineEdit*>(w)) t = e->placeholderText();
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) t = p->placeholderText();
    else if (auto* x = qobject_cast<QTextEdit*>(w)) t = x->placeholderText();
    else if (w->isWindow()) t = w->windowTitle();
    t.remove(QLatin1Char('&'));
    if (t.trimmed().isEmpty()) t = w->toolTip();
    return t.trimmed();
}

void NameControls(QWidget* root) {
    if (!root) return;
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        QString name = CaptionOf(w);
        // A caption that came from a previous call is refreshed; one set on purpose is kept.
        bool ours = w->property("zt_autoname").toBool();
        if (!name.isEmpty() && (w->accessibleName().isEmpty() || ours)) {
            w->setAccessibleName(name);
            w->setProperty("zt_autoname", true);
        }
    }
}

QWidget* FindByName(QWidget* root, const QString& name) {
    if (!root) return nullptr;
    if (root->accessibleName() == name) return root;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->accessibleName() == name) return w;
    }
    return nullptr;
}

QStringList UnnamedControls(QWidget* root) {
    QStringList r;
    if (!root) return r;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const bool acts = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                          qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w) ||
                          qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
                          qobject_cast<QTextEdit*>(w) || qobject_cast<QAbstractSlider*>(w);
        const auto* label = qobject_cast<QLabel*>(w);
        const bool reads = label && !label->text().isEmpty();
        // Parts of a composite control (a combo box's line edit, a view's scroll bars) belong to it.
        if (w->parentWidget() &&
            (qobject_cast<QComboBox*>(w->parentWidget()) || qobject_cast<QAbstractSpinBox*>(w->parentWidget())))
            continue;
        if (qobject_cast<QAbstractSlider*>(w) && w->parentWidget() &&
            qobject_cast<QAbstractScrollArea*>(w->parentWidget()->parentWidget()))
            continue;
        if ((acts || reads) && w->accessibleName().trimmed().isEmpty())
            r << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
    }
    return r;
}

bool MoveFocus(QWidget* from, bool forward) {
    if (!from) return false;
    QWidget* w = from;
    for (;;) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from) return false;
        const bool takes = (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() && w->isVisible() &&
                           w->isEnabled() && w->window() == from->window() && !from->isAncestorOf(w);
        if (takes) break;
    }
    w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

namespace {
// Ctrl+Tab and Ctrl+Shift+Tab on the watched control move the focus on, as Tab would elsewhere.
class TCtrlTabLeaves : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        const bool tab = k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab;
        if (!tab || !(k->modifiers() & Qt::ControlModifier)) return false;
        if (e->type() == QEvent::ShortcutOverride) {
            e->accept();  // ours, not a shortcut's
            return true;
        }
        const bool back = k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
        MoveFocus(qobject_cast<QWidget*>(watched), !back);
        return true;
    }
};
}  // namespace

void TabLeaves(QAbstractItemView* view) {
    if (!view) return;
    view->setTabKeyNavigation(false);
    view->installEventFilter(new TCtrlTabLeaves(view));
}

QIcon Icon(const QString& name) {
    static const bool once = (InitZtIcons(), true);
    (void)once;
    const QString path = QStringLiteral(":/zt/icons/") + name + QStringLiteral(".svg");
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

bool PickFolderInto(FolderPicker* picker, const std::string& caption, QLineEdit* edit, bool withSlash,
                    std::string* chosen) {
    std::string folder;
    const bool ok = picker && picker->PickFolder(caption, S(edit->text()), folder);
    if (ok) {
        if (withSlash && !folder.empty() && folder.back() != '/') folder += '/';
        edit->setText(Q(folder));
        if (chosen) *chosen = folder;
    }
    if (QWidget* w = edit->window()) {
        w->raise();
        w->activateWindow();
    }
    return ok;
}

}  // namespace zt::uikit
