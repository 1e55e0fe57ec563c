/*
 * Finds widgets whose text needs more room than Qt gives it, finds toolbar buttons without a
 * picture or without a spoken name, and reads an allow list that excuses known cases. FindClipped
 * walks the root and all its descendants and hands each visible widget to a checker chosen by its
 * type. Each checker works out, with the widget's font and style, the width or height its text
 * needs and the room it has. TSink keeps only the cases where the need is larger. Each result
 * carries a path made of the window, the nearest named ancestor and the widget; TClipped::Line
 * prints it, and ClipAllowed matches it against the allow list.
 */
#include "clip_check.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>

namespace zt::shots {

namespace {

// The text as drawn: "&&" is one '&', a single '&' marks the mnemonic and takes no room.
QString Shown(QString t) {
    // "&&" is first swapped for \x01 so that removing the single '&' leaves it alone, then
    // restored as one '&'. For example, "Save && &Quit" becomes "Save & Quit".
    t.replace(QStringLiteral("&&"), QString(QChar(0x1)));
    t.remove(QLatin1Char('&'));
    t.replace(QChar(0x1), QLatin1Char('&'));
    return t;
}

// Object names starting "qt_" count as internal and are never used in paths.
bool Internal(const QString& name) { return name.startsWith(QLatin1String("qt_")); }

// Takes the accessible name first; otherwise the button text as drawn, the label text, or the
// window title. Whitespace is collapsed and the caption cut to 40 characters, so paths stay short.
QString CaptionFor(QWidget* w) {
    QString c = w->accessibleName();
    if (c.isEmpty()) {
        if (auto* b = qobject_cast<QAbstractButton*>(w)) c = Shown(b->text());
        else if (auto* l = qobject_cast<QLabel*>(w)) c = l->text();
        else if (w->isWindow()) c = w->windowTitle();
    }
    return c.simplified().left(40);
}

// Uses the widget's own object name when it has one that is not internal; otherwise the class name
// with the caption in brackets, such as "QPushButton[OK]", or the bare class name.
QString NameOf(QWidget* w) {
    if (!w->objectName().isEmpty() && !Internal(w->objectName())) return w->objectName();
    const QString cls = QString::fromLatin1(w->metaObject()->className());
    const QString cap = CaptionFor(w);
    return cap.isEmpty() ? cls : cls + QLatin1Char('[') + cap + QLatin1Char(']');
}

// "Window/NamedAncestor/Widget": the window, the closest ancestor below it that has an object name
// of its own, and the widget.
QString PathOf(QWidget* w) {
    QWidget* top = w->window();
    QString path = NameOf(top);
    if (w == top) return path;
    // Stops at the first named ancestor below the window, so a path has at most three parts;
    // unnamed ancestors and those above the named one are left out.
    for (QWidget* a = w->parentWidget(); a && a != top; a = a->parentWidget()) {
        if (!a->objectName().isEmpty() && !Internal(a->objectName())) {
            path += QLatin1Char('/') + a->objectName();
            break;
        }
    }
    return path + QLatin1Char('/') + NameOf(w);
}

// Each line of a multi-line text is drawn on its own, so the need is the widest line, not the
// whole string.
int Advance(const QFont& f, const QString& text) {
    const QFontMetrics fm(f);
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

// Out refers to the caller's vector, and results are appended to it.
struct TSink {
    std::vector<TClipped>& Out;
    void Add(QWidget* w, const QString& path, const QString& text, int need, int have, bool vertical = false) {
        // A need equal to the room counts as fitting and records nothing.
        if (need <= have) return;
        TClipped c;
        c.Path = path;
        c.Class = QString::fromLatin1(w->metaObject()->className());
        c.Text = text;
        c.Need = need;
        c.Have = have;
        c.Vertical = vertical;
        Out.push_back(c);
    }
};

void CheckLabel(QLabel* l, TSink& sink) {
    // Empty labels and labels that scale their contents have no text to cut.
    if (l->text().trimmed().isEmpty() || l->hasScaledContents()) return;
    // QLabel measures its own text with its font, margins, indent and frame; that is what it needs.
    if (l->wordWrap()) {
        // A wrapped label is judged by the height it needs at its current width and recorded as
        // vertical.
        sink.Add(l, PathOf(l), l->text(), l->heightForWidth(l->width()), l->height(), true);
        return;
    }
    // The width is checked first, and the height only when the width fits, so a label yields at
    // most one record.
    const QSize need = l->minimumSizeHint();
    if (need.width() > l->width()) sink.Add(l, PathOf(l), l->text(), need.width(), l->width());
    else sink.Add(l, PathOf(l), l->text(), need.height(), l->height(), true);
}

// An icon takes its width plus a 4 px gap; a null icon takes nothing.
int IconRoom(const QIcon& icon, const QSize& size) { return icon.isNull() ? 0 : size.width() + 4; }

QStyleOptionButton ButtonOption(const QAbstractButton* b) {
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    return opt;
}

void CheckPushButton(QPushButton* b, TSink& sink) {
    const QString text = Shown(b->text());
    if (text.isEmpty()) return;
    QStyleOptionButton opt = ButtonOption(b);
    // The feature flags are set as the button would be painted, so the style computes the same
    // contents rect.
    if (b->isDefault() || b->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (b->menu()) opt.features |= QStyleOptionButton::HasMenu;
    if (b->isFlat()) opt.features |= QStyleOptionButton::Flat;
    int have = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width();
    // The menu indicator's width comes out of the room for text.
    if (b->menu()) have -= b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, b);
    sink.Add(b, PathOf(b), text, Advance(b->font(), text) + IconRoom(opt.icon, opt.iconSize), have);
}

void CheckCheckable(QAbstractButton* b, QStyle::SubElement contents, TSink& sink) {
    const QString text = Shown(b->text());
    if (text.isEmpty()) return;
    const QStyleOptionButton opt = ButtonOption(b);
    // The caller passes the checkbox or radio contents element, whose rect is the label area
    // beside the indicator.
    const int have = b->style()->subElementRect(contents, &opt, b).width();
    sink.Add(b, PathOf(b), text, Advance(b->font(), text) + IconRoom(opt.icon, opt.iconSize), have);
}

void CheckToolButton(QToolButton* b, TSink& sink) {
    const QString text = Shown(b->text());
    if (text.isEmpty()) return;
    QStyleOptionToolButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    opt.subControls = QStyle::SC_ToolButton;
    Qt::ToolButtonStyle style = b->toolButtonStyle();
    // FollowStyle is resolved to the style's actual choice before it is used below.
    if (style == Qt::ToolButtonFollowStyle)
        style = static_cast<Qt::ToolButtonStyle>(b->style()->styleHint(QStyle::SH_ToolButtonStyle, &opt, b));
    // An icon-only button with an icon shows no text; one without an icon is still checked.
    if (style == Qt::ToolButtonIconOnly && !opt.icon.isNull()) return;
    opt.toolButtonStyle = style;
    // The arrow is counted when the button has a menu or actions and its popup mode is neither
    // MenuButtonPopup nor DelayedPopup.
    const bool menuArrow = (b->menu() || !b->actions().isEmpty()) && b->popupMode() != QToolButton::MenuButtonPopup &&
                           b->popupMode() != QToolButton::DelayedPopup;
    if (menuArrow) opt.features |= QStyleOptionToolButton::HasMenu;
    const int fw = b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, b);
    // The room is the button rect less the frame width on each side.
    int have = b->style()->subControlRect(QStyle::CC_ToolButton, &opt, QStyle::SC_ToolButton, b).width() - 2 * fw;
    if (menuArrow) have -= b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, b);
    const int textW = Advance(b->font(), text);
    int need = textW;
    // Beside the icon, text and icon share the width; under it, the wider of the two is what is
    // needed.
    if (!opt.icon.isNull() && style == Qt::ToolButtonTextBesideIcon) need += IconRoom(opt.icon, opt.iconSize);
    if (!opt.icon.isNull() && style == Qt::ToolButtonTextUnderIcon) need = std::max(textW, opt.iconSize.width());
    sink.Add(b, PathOf(b), text, need, have);
}

void CheckHeader(QHeaderView* h, TSink& sink) {
    // Only horizontal headers with a model are checked.
    if (h->orientation() != Qt::Horizontal || !h->model()) return;
    // The path is built from the view that owns the header, when there is one.
    QWidget* view = h->parentWidget() ? h->parentWidget() : h;
    // Sections are walked in visual order, but their data and sizes are read by logical index.
    for (int visual = 0; visual < h->count(); ++visual) {
        const int logical = h->logicalIndex(visual);
        if (h->isSectionHidden(logical) || h->sectionSize(logical) == 0) continue;  // width 0: not shown
        const QString text = h->model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
        if (text.trimmed().isEmpty()) continue;
        QStyleOptionHeader opt;
        opt.initFrom(h);
        opt.section = logical;
        opt.text = text;
        opt.orientation = Qt::Horizontal;
        opt.icon = h->model()->headerData(logical, Qt::Horizontal, Qt::DecorationRole).value<QIcon>();
        QFont font = h->font();
        const QVariant f = h->model()->headerData(logical, Qt::Horizontal, Qt::FontRole);
        // A font from FontRole is resolved against the header's font, so attributes it leaves
        // unset come from the header.
        if (f.isValid() && f.canConvert<QFont>()) font = f.value<QFont>().resolve(font);
        opt.fontMetrics = QFontMetrics(font);
        // A sort arrow in this section is part of the size the style reports.
        if (h->isSortIndicatorShown() && h->sortIndicatorSection() == logical)
            opt.sortIndicator = h->sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                                              : QStyleOptionHeader::SortUp;
        // The width of the section, not of what the viewport shows of it: a section scrolled out of
        // sight is no fault.
        const int need = h->style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), h).width();
        // The suffix ".header@" plus the logical index tells apart the sections of one view.
        sink.Add(h, PathOf(view) + QStringLiteral(".header@") + QString::number(logical), text, need,
                 h->sectionSize(logical));
    }
}

// QTabBar::tabSizeHint is protected; a member pointer through a derived class reaches it.
struct TTabBarHint : QTabBar {
    // tabSizeHint is protected; naming it through this subclass yields a QTabBar member pointer,
    // which may then be applied to any QTabBar.
    static QSize Hint(const QTabBar* bar, int i) { return (bar->*(&TTabBarHint::tabSizeHint))(i); }
};

void CheckTabs(QTabBar* bar, TSink& sink) {
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i) || bar->tabText(i).isEmpty()) continue;
        const QSize need = TTabBarHint::Hint(bar, i);
        const QRect have = bar->tabRect(i);
        // Only horizontal tab shapes are compared, and only by width; vertical tab bars record
        // nothing.
        if (bar->shape() == QTabBar::RoundedNorth || bar->shape() == QTabBar::RoundedSouth ||
            bar->shape() == QTabBar::TriangularNorth || bar->shape() == QTabBar::TriangularSouth)
            sink.Add(bar, PathOf(bar) + QStringLiteral(".tab@") + QString::number(i), Shown(bar->tabText(i)),
                     need.width(), have.width());
    }
}

void CheckGroupBox(QGroupBox* g, TSink& sink) {
    const QString title = Shown(g->title());
    if (title.isEmpty()) return;
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.text = g->title();
    opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    // The base is the title plus one space. A checkable box adds the indicator and its spacing,
    // and sizeFromContents then adds the style's frame and margins.
    int base = QFontMetrics(g->font()).horizontalAdvance(title + QLatin1Char(' '));
    if (g->isCheckable()) {
        opt.subControls |= QStyle::SC_GroupBoxCheckBox;
        base += g->style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, g) +
                g->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, g);
    }
    const int need = g->style()
                         ->sizeFromContents(QStyle::CT_GroupBox, &opt, QSize(base, QFontMetrics(g->font()).height()), g)
                         .width();
    // The title is measured against the full width of the box.
    sink.Add(g, PathOf(g), title, need, g->width());
}

bool IsNumber(const QString& text) {
    bool ok = false;
    // Surrounding spaces are ignored, so " 12.5 " counts as a number and "" does not.
    text.trimmed().toDouble(&ok);
    return ok;
}

// The room an edit gives its text: its contents less its text margins and its own 2 px each side.
int EditRoom(const QLineEdit* edit) {
    const QMargins m = edit->textMargins();
    return edit->contentsRect().width() - m.left() - m.right() - 4;
}

// Numbers are never cut: a number box's text, and a number in an edit or an editable combo box, must
// fit the edit field.
void CheckEditNumber(QWidget* box, const QLineEdit* edit, bool anyText, TSink& sink) {
    // anyText is true only for spin boxes, where all text is checked; in other edits only numeric
    // text is.
    if (!edit || edit->text().isEmpty() || (!anyText && !IsNumber(edit->text()))) return;
    sink.Add(box, PathOf(box), edit->text(), Advance(edit->font(), edit->text()), EditRoom(edit));
}

void CheckComboBox(QComboBox* c, TSink& sink) {
    if (c->isEditable()) {
        // An editable combo box is judged by its line edit, and only for numbers.
        CheckEditNumber(c, c->lineEdit(), false, sink);
        return;
    }
    if (c->currentText().isEmpty()) return;
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = false;
    opt.frame = c->hasFrame();
    opt.currentText = c->currentText();
    opt.currentIcon = c->itemIcon(c->currentIndex());
    opt.iconSize = c->iconSize();
    opt.subControls = QStyle::SC_All;
    // The room is the edit-field rect less 2 px.
    const int have = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c).width() - 2;
    sink.Add(c, PathOf(c), c->currentText(),
             Advance(c->font(), c->currentText()) + IconRoom(opt.currentIcon, opt.iconSize), have);
}

}  // namespace

// Prints one record per line, such as `Win/Panel/QLabel[Name] QLabel "Name" needs 120 px, has 100
// px`. Newlines in the text are written as \n, and " (height)" marks a vertical record.
QString TClipped::Line() const {
    return QStringLiteral("%1 %2 \"%3\" needs %4 px, has %5 px%6")
        .arg(Path, Class, QString(Text).replace(QLatin1Char('\n'), QLatin1String("\\n")))
        .arg(Need)
        .arg(Have)
        .arg(Vertical ? QStringLiteral(" (height)") : QString());
}

std::vector<TClipped> FindClipped(QWidget* root) {
    std::vector<TClipped> out;
    if (!root) return out;
    TSink sink{out};
    QList<QWidget*> all = root->findChildren<QWidget*>();
    // findChildren leaves out the root itself, so it is added at the front.
    all.prepend(root);
    for (QWidget* w : all) {
        // Hidden widgets and widgets with no area are skipped.
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0) continue;
        // A spin box's or combo box's own edit is judged with its box.
        if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget())) continue;
        // The first matching type wins: the button classes are tried one by one, and a spin box is
        // taken before the QLineEdit test.
        if (auto* l = qobject_cast<QLabel*>(w)) CheckLabel(l, sink);
        else if (auto* pb = qobject_cast<QPushButton*>(w)) CheckPushButton(pb, sink);
        else if (auto* cb = qobject_cast<QCheckBox*>(w)) CheckCheckable(cb, QStyle::SE_CheckBoxContents, sink);
        else if (auto* rb = qobject_cast<QRadioButton*>(w)) CheckCheckable(rb, QStyle::SE_RadioButtonContents, sink);
        else if (auto* tb = qobject_cast<QToolButton*>(w)) CheckToolButton(tb, sink);
        else if (auto* h = qobject_cast<QHeaderView*>(w)) CheckHeader(h, sink);
        else if (auto* bar = qobject_cast<QTabBar*>(w)) CheckTabs(bar, sink);
        else if (auto* g = qobject_cast<QGroupBox*>(w)) CheckGroupBox(g, sink);
        else if (auto* s = qobject_cast<QAbstractSpinBox*>(w))
            CheckEditNumber(s, s->findChild<QLineEdit*>(), true, sink);
        else if (auto* e = qobject_cast<QLineEdit*>(w)) CheckEditNumber(e, e, false, sink);
        else if (auto* c = qobject_cast<QComboBox*>(w)) CheckComboBox(c, sink);
    }
    return out;
}

// Lists visible, non-internal buttons that sit directly in a QToolBar and show text but have no
// icon.
QStringList FindTextOnlyToolButtons(QWidget* root) {
    QStringList out;
    if (!root) return out;
    for (QToolButton* b : root->findChildren<QToolButton*>()) {
        if (!b->isVisible() || Internal(b->objectName()) || !qobject_cast<QToolBar*>(b->parentWidget())) continue;
        if (!Shown(b->text()).trimmed().isEmpty() && b->icon().isNull()) out << PathOf(b);
    }
    return out;
}

QStringList FindUnnamedPictureButtons(QWidget* root) {
    QStringList out;
    if (!root) return out;
    for (QToolButton* b : root->findChildren<QToolButton*>()) {
        if (!b->isVisible() || Internal(b->objectName()) || !qobject_cast<QToolBar*>(b->parentWidget())) continue;
        // A button counts as picture-only when its style is icon-only or it shows no text.
        const bool pictureOnly = b->toolButtonStyle() == Qt::ToolButtonIconOnly || Shown(b->text()).trimmed().isEmpty();
        if (!pictureOnly) continue;
        const bool spoken = !b->accessibleName().trimmed().isEmpty() || !Shown(b->text()).trimmed().isEmpty();
        // Reported when the tooltip is empty, or when there is neither an accessible name nor
        // text.
        if (b->toolTip().trimmed().isEmpty() || !spoken) out << PathOf(b);
    }
    return out;
}

// Each line has the form "SCENE PATH # reason". Blank lines and lines starting with '#' are
// skipped. The path is everything after the first space, so it may hold spaces. "login_*
// Win/QLabel[A b] # long" gives scene "login_*", path "Win/QLabel[A b]" and reason "long".
std::vector<TClipAllow> ParseClipAllowList(const QString& text, QStringList* errors) {
    std::vector<TClipAllow> out;
    int n = 0;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        // Every raw line is counted, blank ones included, so error numbers match the lines of the
        // text.
        ++n;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const int hash = line.indexOf(QLatin1String(" #"));
        const QString reason = hash < 0 ? QString() : line.mid(hash + 2).trimmed();
        const QString head = (hash < 0 ? line : line.left(hash)).trimmed();
        const int space = head.indexOf(QLatin1Char(' '));
        if (space < 0 || reason.isEmpty()) {
            // A line without a space or without a reason is dropped and, when errors is given,
            // reported there.
            if (errors) *errors << QStringLiteral("line %1: want \"SCENE PATH  # reason\": %2").arg(n).arg(line);
            continue;
        }
        out.push_back({head.left(space), head.mid(space + 1).trimmed(), reason});
    }
    return out;
}

bool ClipAllowed(const std::vector<TClipAllow>& allow, const QString& scene, const QString& path) {
    // '*' is any run of characters and '?' any one; everything else, brackets included, is itself.
    auto match = [](const QString& pattern, const QString& s) {
        // The whole pattern is escaped first, then only the escaped '*' and '?' are turned back
        // into wildcards.
        QString re = QRegularExpression::escape(pattern);
        re.replace(QLatin1String("\\*"), QLatin1String(".*")).replace(QLatin1String("\\?"), QLatin1String("."));
        // The pattern is anchored, so it must match the whole string, not part of it.
        return QRegularExpression(QRegularExpression::anchoredPattern(re)).match(s).hasMatch();
    };
    for (const TClipAllow& a : allow)
        if (match(a.Scene, scene) && match(a.Path, path)) return true;
    return false;
}

}  // namespace zt::shots
