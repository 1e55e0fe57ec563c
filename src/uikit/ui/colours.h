// Colours and the few fixed looks that a window's description gives, kept readable on light and dark
// desktop palettes (docs/look.md, Colours).
#pragma once

#include <QColor>
#include <QString>
#include <QToolButton>
#include <QWidget>

namespace zt::uikit {

// A colour the window's description gives for text (a state colour, a link colour), made to read on
// background: unchanged on a light background; on a dark one (a dark desktop palette) mixed toward
// white until it stands out from the background by a contrast ratio of 4.5.
QColor Readable(const QColor& ink, const QColor& background);

// A window or panel that its description gives as white: the palette's base colour, which is white on
// a light desktop and the dark field colour on a dark one, so the palette's text colour reads on it.
void UseWhiteBackground(QWidget* w);

// The one exception to the tool-bar style: a flat button whose text is a link (the edit windows' save,
// cancel, find and print buttons): bold and underlined at pixelSize pixels, in family when it is
// installed (else the window's), in colour (Readable on the button's window colour).
void StyleLinkButton(QToolButton* button, const QColor& colour, int pixelSize, const QString& family = QString());

}  // namespace zt::uikit
