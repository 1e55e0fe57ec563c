// The clipping check of the screenshot tool: finds labels, buttons, column headers, tabs, group-box
// titles and number boxes whose text does not fit their own width (or, for labels, height), measured
// with the widget's font metrics inside the style's contents rectangle. Data cells are not looked at:
// they may be shortened with "…". A header section scrolled out of sight is judged by its own width
// only, so a view narrower than its columns is no fault.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

namespace zt::shots {

struct TClipped {
    QString Path;   // "Window/object": the window's and the widget's object names (or class and caption)
    QString Class;  // the widget's class
    QString Text;   // the text that does not fit
    int Need = 0;   // pixels the text needs
    int Have = 0;   // pixels the widget gives it
    bool Vertical = false;
    QString Line() const;
};

// Every clipped text of the visible widgets under root (root included).
std::vector<TClipped> FindClipped(QWidget* root);

// The visible buttons of tool bars that show a text without an icon ("Window/object" paths): every
// tool-bar button carries an icon of the set.
QStringList FindTextOnlyToolButtons(QWidget* root);

// The visible tool-bar buttons that show a picture only and lack a tool tip or a name a screen reader
// can speak (no accessible name and no text): a picture alone tells neither.
QStringList FindUnnamedPictureButtons(QWidget* root);

// One allow-list entry per line: "SCENE PATH  # reason", both wildcard patterns ('*' and '?');
// empty lines and lines starting with '#' are skipped. An entry without a reason is refused.
struct TClipAllow {
    QString Scene;
    QString Path;
    QString Reason;
};
// The entries of text; malformed lines go to errors.
std::vector<TClipAllow> ParseClipAllowList(const QString& text, QStringList* errors);
bool ClipAllowed(const std::vector<TClipAllow>& allow, const QString& scene, const QString& path);

}  // namespace zt::shots
