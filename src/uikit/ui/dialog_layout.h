// Dialog layout shared by the client's dialogs: the desktop style's spacing between controls, and one
// button row in the desktop's order.
#pragma once

#include <QDialogButtonBox>
#include <QLayout>
#include <QPushButton>
#include <QWidget>

#include <initializer_list>

namespace zt::uikit {

// The style's spacing between neighbouring controls (its layout metrics; its spacing between two
// plain controls where it gives none).
int StyleSpacing(const QWidget* w);

// Gives layout (and the layouts inside it that set none of their own) the style's spacing. A layout
// placed in a frame whose own layout has no spacing (FramedBody) would otherwise inherit that 0 and
// set its controls edge to edge.
void UseStyleSpacing(QLayout* layout);

// A button and the part it plays in its dialog.
struct TRoleButton {
    QPushButton* Button;
    QDialogButtonBox::ButtonRole Role;
};

// The width a push button needs for its caption (and icon) with room on either side, never less than
// the style's own size for it.
int ButtonMinimumWidth(const QPushButton* b);

// A button row holding the given buttons, ordered and spaced as the desktop orders dialog buttons
// (each button keeps its own connections). The buttons keep ButtonMinimumWidth as their captions change.
QDialogButtonBox* DialogButtons(QWidget* parent, std::initializer_list<TRoleButton> buttons);

}  // namespace zt::uikit
