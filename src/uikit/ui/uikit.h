// The window toolkit every window of the client uses: the language font, accessible names, our own
// icons, and the drawn title bar (title_bar.h).
#pragma once

#include <QAbstractItemView>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QToolBar>
#include <QWidget>

#include <string>

#include "common/language.h"
#include "platform/interfaces.h"

// What the windows note for people and tests ("zt.ui"; info is off unless QT_LOGGING_RULES turns it on).
Q_DECLARE_LOGGING_CATEGORY(lcZtUi)

namespace zt::uikit {

// "宋体" 9 pt for Chinese and "Tahoma" 9 pt for English when the font is installed; otherwise the
// desktop's default family at 9 pt (so CJK text falls back to an installed CJK font, never boxes).
QFont LanguageFont(THS_Language lang);
void ApplyLanguageFont(QWidget* w, THS_Language lang);

// Gives every control under root (root included) that has no accessible name one equal to its
// caption, or, without one, its hint (tool tip or placeholder). Call after the texts are set and
// again after they change; names set explicitly are kept.
void NameControls(QWidget* root);

// The control under root whose accessible name is name (the first in creation order), or null.
QWidget* FindByName(QWidget* root, const QString& name);
template <class W>
W* FindByName(QWidget* root, const QString& name) {
    return qobject_cast<W*>(FindByName(root, name));
}

// The controls under root that a user can act on or read (buttons, edits, boxes, lists, trees, tables,
// labels with text) and that have no accessible name, as "Class objectName" lines. Window tests
// expect it empty.
QStringList UnnamedControls(QWidget* root);

// Moves the keyboard focus from `from` to the next (forward) or previous control of its window that
// takes focus by Tab, as Tab and Shift+Tab do. False when there is none.
bool MoveFocus(QWidget* from, bool forward);

// Tab and Shift+Tab leave the view instead of walking its cells, and so do Ctrl+Tab and
// Ctrl+Shift+Tab (the keys that leave a control which keeps Tab for itself).
void TabLeaves(QAbstractItemView* view);

// The client's one icon set. name is one of our icons (":/zt/icons/NAME.svg", listed in docs/look.md);
// the desktop theme's icon of the same meaning comes first where the theme has one
// (QIcon::fromTheme), ours is the fallback. Our one-colour icons are drawn in the palette's text colour
// (the highlighted text colour on a selected row, the disabled one when disabled), so they read on light
// and dark palettes alike. A null icon for an unknown name.
QIcon Icon(const QString& name);
// Only our own icon, never the theme's; a one-colour icon drawn in colour when it is valid (a drawn
// title bar's buttons in the bar's text colour).
QIcon OwnIcon(const QString& name, const QColor& colour = QColor());
// The theme name Icon looks up for one of ours (empty when there is none).
QString ThemeIconName(const QString& name);

// The client's one tool-bar style: the desktop's tool buttons, each with its icon and its text beside
// it, icons of the style's small-icon size, a bar that stays in place.
void StyleToolBar(QToolBar* bar);

// Installs the client's look on the application: the style's standard icons (message boxes, dialog
// buttons) come from the icon set above. Call once after the QApplication exists.
void InstallLook();

// Asks picker for a folder, starting from the edit's text; a chosen folder goes into the edit (ending in
// '/' when withSlash is set), and the edit's window comes back to the front. True when one was chosen;
// chosen receives it. A null picker chooses nothing.
bool PickFolderInto(FolderPicker* picker, const std::string& caption, QLineEdit* edit, bool withSlash = false,
                    std::string* chosen = nullptr);

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

}  // namespace zt::uikit
