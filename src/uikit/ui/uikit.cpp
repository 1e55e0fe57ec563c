/*
 * Shared widget helpers: interface-language fonts, accessible names taken from captions and a
 * check for controls without one, focus moves along the Tab chain, tinted SVG icons from the
 * embedded resource with desktop-theme fallbacks, tool bars that change their button layout with
 * their width, colour contrast, and a folder-picker hand-off. Icons pass from OwnSvg to OwnIcon to
 * Icon, and once InstallLook has wrapped the application style, TLookStyle routes the style's
 * standard icons through Icon. Each helper that watches a widget installs a filter object parented
 * to that widget, so the filter lives and dies with it.
 */
#include "uikit/ui/uikit.h"

#include "uikit/ui/colours.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QIconEngine>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionToolButton>
#include <QSvgRenderer>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <utility>

// Q_INIT_RESOURCE must be used outside any namespace, so it is wrapped here at file scope and
// reached from OwnSvg.
static void InitZtIcons() { Q_INIT_RESOURCE(uikit); }

// Category zt.ui, with warnings and more severe messages enabled by default.
Q_LOGGING_CATEGORY(lcZtUi, "zt.ui", QtWarningMsg)

namespace zt::uikit {

QFont LanguageFont(THS_Language lang) {
    // One family for HSL_CN, Tahoma for every other language.
    const QString family = lang == HSL_CN ? QStringLiteral("宋体") : QStringLiteral("Tahoma");
    QFont f;
    // A family that is not installed leaves the default QFont family, but the 9 pt size still
    // applies.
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
    // Mnemonic markers are dropped from the name: "&Save" becomes "Save".
    t.remove(QLatin1Char('&'));
    // Falls back to the tooltip when the caption is blank, as for an icon-only tool button.
    if (t.trimmed().isEmpty()) t = w->toolTip();
    return t.trimmed();
}

void NameControls(QWidget* root) {
    if (!root) return;
    // findChildren searches recursively; root is put first so it is named as well.
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        QString name = CaptionOf(w);
        // A caption that came from a previous call is refreshed; one set on purpose is kept.
        bool ours = w->property("zt_autoname").toBool();
        // An empty caption never overwrites a name.
        if (!name.isEmpty() && (w->accessibleName().isEmpty() || ours)) {
            w->setAccessibleName(name);
            w->setProperty("zt_autoname", true);
        }
    }
}

QWidget* FindByName(QWidget* root, const QString& name) {
    if (!root) return nullptr;
    // Root first, then descendants in findChildren order; the first match wins, so later widgets
    // with the same name are never returned.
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
        // Each entry is the class name, a space and the object name, such as "QPushButton
        // okButton".
        if ((acts || reads) && w->accessibleName().trimmed().isEmpty())
            r << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
    }
    return r;
}

bool MoveFocus(QWidget* from, bool forward) {
    if (!from) return false;
    QWidget* w = from;
    for (;;) {
        // Walks the focus chain, which wraps around; reaching from again or a null link means no
        // widget takes the focus and false is returned.
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from) return false;
        // Widgets inside from are skipped, so leaving a composite control never lands on its own
        // parts.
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
            // Accepting the override makes Qt deliver the key to the control as a KeyPress instead
            // of firing a shortcut.
            e->accept();  // ours, not a shortcut's
            return true;
        }
        // Shift+Tab may arrive as Key_Backtab, so either form means backwards.
        const bool back = k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
        // Consumed even when MoveFocus finds no target, so the view never acts on Ctrl+Tab itself.
        MoveFocus(qobject_cast<QWidget*>(watched), !back);
        return true;
    }
};
}  // namespace

void TabLeaves(QAbstractItemView* view) {
    if (!view) return;
    // Plain Tab now leaves the view instead of moving between its cells.
    view->setTabKeyNavigation(false);
    view->installEventFilter(new TCtrlTabLeaves(view));
}

namespace {

// Our icon names and the desktop theme's names of the same meaning.
struct TThemeName {
    const char* Ours;
    const char* Theme;
};
// Searched linearly by ThemeIconName; the first entry whose first name matches supplies the theme
// name.
constexpr TThemeName kThemeNames[] = {
    {"actual_size", "zoom-original"},
    {"arrow", "go-next"},
    {"close", "window-close"},
    {"copy", "edit-copy"},
    {"cut", "edit-cut"},
    {"delete", "edit-delete"},
    {"download", "go-down"},
    {"error", "dialog-error"},
    {"file", "text-x-generic"},
    {"first_page", "go-top"},
    {"fit_height", "zoom-fit-best"},
    {"fit_width", "zoom-fit-width"},
    {"folder", "folder"},
    {"folder_open", "folder-open"},
    {"info", "dialog-information"},
    {"page_down", "go-down"},
    {"page_up", "go-up"},
    {"paste", "edit-paste"},
    {"pause", "media-playback-pause"},
    {"play", "media-playback-start"},
    {"print", "document-print"},
    {"question", "dialog-question"},
    {"refresh", "view-refresh"},
    {"save", "document-save"},
    {"search", "edit-find"},
    {"stop", "media-playback-stop"},
    {"turn_left", "object-rotate-left"},
    {"turn_right", "object-rotate-right"},
    {"undo", "edit-undo"},
    {"upload", "go-up"},
    {"warning", "dialog-warning"},
    {"zoom_in", "zoom-in"},
    {"zoom_out", "zoom-out"},
};

// A one-colour SVG ("currentColor") drawn in a fixed colour, or in the palette's colour for the mode.
class TTintedIconEngine : public QIconEngine {
public:
    TTintedIconEngine(QByteArray svg, QColor fixed) : FSvg(std::move(svg)), FFixed(std::move(fixed)) {}
    void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor c = FFixed;
        // An invalid fixed colour means the icon follows the application palette for the mode.
        if (!c.isValid()) {
            const QPalette pal = QApplication::palette();
            c = mode == QIcon::Selected   ? pal.color(QPalette::HighlightedText)
                : mode == QIcon::Disabled ? pal.color(QPalette::Disabled, QPalette::WindowText)
                                          : pal.color(QPalette::WindowText);
        } else if (mode == QIcon::Disabled) {
            // A fixed colour is drawn at 45% opacity when disabled.
            c.setAlphaF(0.45f);
        }
        QByteArray svg = FSvg;
        // HexRgb drops the alpha, so the alpha is applied through the painter's opacity instead.
        svg.replace("currentColor", c.name(QColor::HexRgb).toLatin1());
        p->save();
        p->setOpacity(p->opacity() * c.alphaF());
        // The SVG is parsed again on every paint.
        QSvgRenderer(svg).render(p, rect);
        p->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // Premultiplied ARGB cleared to transparent, so areas the SVG leaves empty stay
        // see-through.
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        p.end();
        return QPixmap::fromImage(img);
    }
    // A vector icon, so every requested size is served as is.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new TTintedIconEngine(FSvg, FFixed); }
    QString key() const override { return QStringLiteral("zt-tinted"); }

private:
    QByteArray FSvg;
    QColor FFixed;
};

// The style's standard icons from our set.
class TLookStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // Mapped icons come from our set; unmapped ones, or mapped ones with no icon of their own,
    // come from the wrapped style.
    QIcon standardIcon(StandardPixmap sp, const QStyleOption* opt, const QWidget* w) const override {
        const char* name = nullptr;
        switch (sp) {
            case SP_MessageBoxInformation: name = "info"; break;
            case SP_MessageBoxWarning: name = "warning"; break;
            case SP_MessageBoxCritical: name = "error"; break;
            case SP_MessageBoxQuestion: name = "question"; break;
            case SP_DialogOkButton:
            case SP_DialogYesButton:
            case SP_DialogApplyButton: name = "ok"; break;
            case SP_DialogCancelButton:
            case SP_DialogNoButton:
            case SP_DialogCloseButton:
            case SP_DialogDiscardButton:
            case SP_TitleBarCloseButton: name = "close"; break;
            case SP_DialogSaveButton: name = "save"; break;
            case SP_BrowserReload: name = "refresh"; break;
            case SP_ArrowForward:
            case SP_ArrowRight: name = "arrow"; break;
            case SP_TrashIcon: name = "delete"; break;
            case SP_DirIcon:
            case SP_DirClosedIcon: name = "folder"; break;
            case SP_DirOpenIcon: name = "folder_open"; break;
            case SP_FileIcon: name = "file"; break;
            case SP_MediaPlay: name = "play"; break;
            case SP_MediaPause: name = "pause"; break;
            case SP_MediaStop: name = "stop"; break;
            default: break;
        }
        if (name) {
            QIcon i = Icon(QString::fromLatin1(name));
            if (!i.isNull()) return i;
        }
        return QProxyStyle::standardIcon(sp, opt, w);
    }
};

QByteArray OwnSvg(const QString& name) {
    // The static's initialiser registers the resource once, on the first call.
    static const bool once = (InitZtIcons(), true);
    (void)once;
    QFile f(QStringLiteral(":/zt/icons/") + name + QStringLiteral(".svg"));
    // A missing file gives an empty array, which OwnIcon reads as no icon.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

QString ThemeIconName(const QString& name) {
    for (const TThemeName& t : kThemeNames)
        if (name == QLatin1String(t.Ours)) return QString::fromLatin1(t.Theme);
    return QString();
}

QIcon OwnIcon(const QString& name, const QColor& colour) {
    const QByteArray svg = OwnSvg(name);
    if (svg.isEmpty()) return QIcon();
    // Only SVGs that use currentColor are tinted; any other SVG is loaded as a file and keeps its
    // own colours.
    if (svg.contains("currentColor")) return QIcon(new TTintedIconEngine(svg, colour));
    return QIcon(QStringLiteral(":/zt/icons/") + name + QStringLiteral(".svg"));
}

QIcon Icon(const QString& name) {
    const QIcon own = OwnIcon(name);
    // A name with no SVG of its own returns a null icon without consulting the theme.
    if (own.isNull()) return own;
    const QString theme = ThemeIconName(name);
    // The desktop theme's icon wins when the theme has one; ours is the fallback.
    return theme.isEmpty() ? own : QIcon::fromTheme(theme, own);
}

namespace {
// The width a bar's buttons take with their texts beside their icons.
int WidthBeside(QToolBar* bar) {
    QStyle* st = bar->style();
    // Margin and frame are counted on both ends of the bar.
    int w = 2 * (st->pixelMetric(QStyle::PM_ToolBarItemMargin, nullptr, bar) +
                 st->pixelMetric(QStyle::PM_ToolBarFrameWidth, nullptr, bar));
    const int spacing = st->pixelMetric(QStyle::PM_ToolBarItemSpacing, nullptr, bar);
    for (QAction* a : bar->actions()) {
        if (!a->isVisible()) continue;
        if (a->isSeparator()) {
            w += st->pixelMetric(QStyle::PM_ToolBarSeparatorExtent, nullptr, bar) + spacing;
            continue;
        }
        QWidget* item = bar->widgetForAction(a);
        auto* b = qobject_cast<QToolButton*>(item);
        // Other widgets and icon-only buttons count at their size hint.
        if (!b || b->toolButtonStyle() == Qt::ToolButtonIconOnly) {
            w += (item ? item->sizeHint().width() : 0) + spacing;
            continue;
        }
        const QFontMetrics fm = b->fontMetrics();
        const QString text = b->text().remove(QLatin1Char('&'));
        QStyleOptionToolButton opt;
        opt.initFrom(b);
        opt.toolButtonStyle = Qt::ToolButtonTextBesideIcon;
        opt.text = b->text();
        opt.icon = b->icon();
        opt.iconSize = bar->iconSize();
        // Content is icon width, a 4 px gap and the text's advance, with the taller of icon and
        // text; the style then adds the button's own padding.
        const QSize content(bar->iconSize().width() + 4 + fm.horizontalAdvance(text),
                            std::max(bar->iconSize().height(), fm.height()));
        w += st->sizeFromContents(QStyle::CT_ToolButton, &opt, content, b).width() + spacing;
    }
    return w;
}

// Keeps the texts beside the icons while the bar is wide enough for all its buttons that way; a
// narrower bar puts them under the icons, so that every button stays in sight.
class TToolBarFit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Resize || e->type() == QEvent::Show) {
            auto* bar = static_cast<QToolBar*>(o);
            const Qt::ToolButtonStyle want =
                WidthBeside(bar) <= bar->width() ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextUnderIcon;
            // Set only on a change, so a resize does not apply the same style again.
            if (bar->toolButtonStyle() != want) bar->setToolButtonStyle(want);
        }
        return false;
    }
};
}  // namespace

void StyleToolBar(QToolBar* bar) {
    if (!bar) return;
    // Starts with texts beside the icons; the filter settles the layout on the first Show or
    // Resize.
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const int icon = bar->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, bar);
    bar->setIconSize(QSize(icon, icon));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->installEventFilter(new TToolBarFit(bar));
}

namespace {
double Luminance(const QColor& c) {
    // Converts an sRGB channel in 0–1 to its linear value.
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    // A ratio from 1 for equal luminance up to 21 for black against white.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
}  // namespace

QColor Readable(const QColor& ink, const QColor& background) {
    // Invalid colours and light backgrounds (lightness 128 or more) return ink unchanged.
    if (!ink.isValid() || !background.isValid() || background.lightness() >= 128) return ink;
    QColor c = ink;
    // Mixes in white in tenths until the contrast reaches 4.5: black ink on a black background is
    // 1.2 at 0.1, 3.66 at 0.4, and 5.28 at 0.5, so it ends as mid grey.
    for (int step = 1; step <= 10 && Contrast(c, background) < 4.5; ++step) {
        const double t = step / 10.0;  // share of white
        c = QColor::fromRgbF(static_cast<float>(ink.redF() + (1 - ink.redF()) * t),
                             static_cast<float>(ink.greenF() + (1 - ink.greenF()) * t),
                             static_cast<float>(ink.blueF() + (1 - ink.blueF()) * t));
    }
    // If ten steps are not enough, the result is pure white.
    return c;
}

void UseWhiteBackground(QWidget* w) {
    if (!w) return;
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::Window, p.color(g, QPalette::Base));
    w->setPalette(p);
}

void StyleLinkButton(QToolButton* button, const QColor& colour, int pixelSize, const QString& family) {
    if (!button) return;
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont f = button->font();
    // The family is applied only when it is installed.
    if (!family.isEmpty() && QFontDatabase::families().contains(family, Qt::CaseInsensitive)) f.setFamily(family);
    f.setPixelSize(pixelSize);
    f.setBold(true);
    f.setUnderline(true);
    button->setFont(f);
    // The colour is lightened only when the button's Window colour is dark.
    const QColor ink = Readable(colour, button->palette().color(QPalette::Window));
    QPalette p = button->palette();
    // The Disabled group is left as it was, so a disabled link still looks disabled.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) p.setColor(g, QPalette::ButtonText, ink);
    button->setPalette(p);
}

void InstallLook() {
    // Nothing happens without an application or when the style is already wrapped, so repeated
    // calls do not stack proxies.
    if (!qApp || dynamic_cast<TLookStyle*>(QApplication::style())) return;
    // A fresh base style of the current style's name is made, and the proxy takes ownership of it.
    QApplication::setStyle(new TLookStyle(QStyleFactory::create(QApplication::style()->name())));
}

bool PickFolderInto(FolderPicker* picker, const std::string& caption, QLineEdit* edit, bool withSlash,
                    std::string* chosen) {
    std::string folder;
    // A null picker returns false and leaves the edit as it was; edit is used on every path and
    // must not be null.
    const bool ok = picker && picker->PickFolder(caption, S(edit->text()), folder);
    if (ok) {
        // "/home/u" becomes "/home/u/" when withSlash is set; an empty result gets no slash.
        if (withSlash && !folder.empty() && folder.back() != '/') folder += '/';
        edit->setText(Q(folder));
        if (chosen) *chosen = folder;
    }
    // Raised and activated on both outcomes, so the window comes back in front after the picker
    // closes.
    if (QWidget* w = edit->window()) {
        w->raise();
        w->activateWindow();
    }
    return ok;
}

}  // namespace zt::uikit
