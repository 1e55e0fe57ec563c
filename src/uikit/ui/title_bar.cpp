/*
 * Builds the drawn title bar and the frame of borderless windows. The constructor lays out the
 * caption label and only the requested buttons, each of which just re-emits its own signal. The
 * bar paints its own background and moves the window on a left-button drag, letting the window
 * system move the window where it can. event() renames the parent on every reparent and, when
 * there is a maximise button, watches the top-level window so that the button's sign follows its
 * state. FramedBody and FrameLine add a 1 px ring that an event filter on the window paints.
 */
#include "uikit/ui/title_bar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QWindow>

#include "uikit/ui/dialog_layout.h"
#include "uikit/ui/uikit.h"

namespace zt::uikit {

// buttons is an OR of Button values: Minimize|Close (5) builds FMin and FClose and leaves FMax
// null, and every later use of the three buttons checks for null first.
TTitleBar::TTitleBar(const QString& caption, int buttons, QWidget* parent) : QWidget(parent) {
    setFixedHeight(28);
    // The background comes only from the fill in paintEvent.
    setAttribute(Qt::WA_StyledBackground, false);
    FCaption = new QLabel(caption, this);
    FCaption->setIndent(8);
    auto* lay = new QHBoxLayout(this);
    // A 2 px right margin keeps the last button off the window's edge.
    lay->setContentsMargins(0, 0, 2, 0);
    lay->setSpacing(0);
    lay->addWidget(FCaption, 1);
    if (buttons & Minimize) {
        FMin = MakeButton(QStringLiteral("minimize"), QStringLiteral("Minimize"));
        connect(FMin, &QToolButton::clicked, this, &TTitleBar::MinimizeClicked);
        lay->addWidget(FMin);
    }
    if (buttons & Maximize) {
        FMax = MakeButton(QStringLiteral("maximize"), QStringLiteral("Maximize"));
        connect(FMax, &QToolButton::clicked, this, &TTitleBar::MaximizeClicked);
        lay->addWidget(FMax);
    }
    if (buttons & Close) {
        FClose = MakeButton(QStringLiteral("close"), QStringLiteral("Close"));
        connect(FClose, &QToolButton::clicked, this, &TTitleBar::CloseClicked);
        lay->addWidget(FClose);
    }
    // The buttons are made without an icon; this call tints them in the default text colour and
    // makes the caption bold.
    SetColors(FBackground, FText);
    // Covers a parent given to the constructor; a later reparent is handled in event().
    NameHeadedWidget();
}

bool TTitleBar::event(QEvent* e) {
    // The base handler runs first and its result is returned unchanged, so the extra work below
    // only observes events.
    const bool done = QWidget::event(e);
    if (e->type() == QEvent::ParentChange) NameHeadedWidget();
    // A window maximised by the window system: the button follows its state.
    if (FMax && (e->type() == QEvent::ParentChange || e->type() == QEvent::Show)) {
        // window() is the bar itself while it has no parent, so no filter is installed then; Show
        // covers a bar that reached its final window after the last ParentChange.
        if (QWidget* w = window(); w && w != this) w->installEventFilter(this);
    }
    return done;
}

bool TTitleBar::eventFilter(QObject* o, QEvent* e) {
    // Only a change of the maximised state itself: a window that sizes itself to the screen keeps the
    // state it told the bar when it is minimised and shown again.
    if (e->type() == QEvent::WindowStateChange && o == window()) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(e);
        const bool max = window()->isMaximized();
        if (bool(change->oldState() & Qt::WindowMaximized) != max) SetMaximized(max);
    }
    // Never consumes the event, so the window still handles its own state change.
    return QWidget::eventFilter(o, e);
}

void TTitleBar::NameHeadedWidget() {
    QWidget* headed = parentWidget();
    if (!headed) return;
    const QString caption = FCaption->text().trimmed();
    // These marks record that the bar wrote the value: a later SetCaption replaces such a title or
    // name, while one the widget set itself, without the mark, is kept.
    static const char* const kTitleFromBar = "zt_title_from_bar";
    static const char* const kNameFromBar = "zt_name_from_bar";
    if (headed->windowTitle().isEmpty() || headed->property(kTitleFromBar).toBool()) {
        headed->setWindowTitle(caption);
        headed->setProperty(kTitleFromBar, true);
    }
    if (headed->accessibleName().isEmpty() || headed->property(kNameFromBar).toBool()) {
        headed->setAccessibleName(caption);
        headed->setProperty(kNameFromBar, true);
    }
}

QToolButton* TTitleBar::MakeButton(const QString& icon, const QString& hint) {
    auto* b = new QToolButton(this);
    // The icon name is stored on the button so that SetColors and ShowMaximizeSign can tint it
    // again later.
    b->setProperty("zt_icon", icon);
    b->setAutoRaise(true);
    b->setFixedSize(26, 24);
    // Clicking a bar button leaves the keyboard focus where it was in the window.
    b->setFocusPolicy(Qt::NoFocus);
    b->setToolTip(hint);
    b->setAccessibleName(hint);
    return b;
}

void TTitleBar::SetCaption(const QString& caption) {
    FCaption->setText(caption);
    FCaption->setAccessibleName(caption);
    NameHeadedWidget();
}

QString TTitleBar::Caption() const { return FCaption->text(); }

void TTitleBar::SetColors(const QColor& background, const QColor& text) {
    FBackground = background;
    FText = text;
    QPalette p = FCaption->palette();
    p.setColor(QPalette::WindowText, text);
    FCaption->setPalette(p);
    QFont f = FCaption->font();
    f.setBold(true);
    FCaption->setFont(f);
    // The buttons' signs in the caption's colour, so they read on the bar whatever its colour.
    for (QToolButton* b : {FMin, FMax, FClose})
        if (b) b->setIcon(OwnIcon(b->property("zt_icon").toString(), text));
    // Repaints the background in the new colour.
    update();
}

void TTitleBar::SetButtonHints(const QString& minimize, const QString& maximize, const QString& close,
                               const QString& restore) {
    auto set = [](QToolButton* b, const QString& h) {
        if (!b) return;
        b->setToolTip(h);
        b->setAccessibleName(h);
    };
    set(FMin, minimize);
    set(FClose, close);
    // The maximise hint is stored even when there is no maximise button; an empty restore keeps
    // the previous restore hint.
    FMaxHint = maximize;
    if (!restore.isEmpty()) FRestoreHint = restore;
    // Applies whichever of the two hints fits the current state.
    ShowMaximizeSign();
}

void TTitleBar::SetMaximized(bool maximized) {
    FMaximized = maximized;
    ShowMaximizeSign();
}

void TTitleBar::ShowMaximizeSign() {
    if (!FMax) return;
    // The name is swapped as well, so a later SetColors tints the right sign.
    FMax->setProperty("zt_icon", FMaximized ? QStringLiteral("restore") : QStringLiteral("maximize"));
    FMax->setIcon(OwnIcon(FMax->property("zt_icon").toString(), FText));
    const QString hint = FMaximized ? FRestoreHint : FMaxHint;
    FMax->setToolTip(hint);
    FMax->setAccessibleName(hint);
}

void TTitleBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), FBackground);
}

void TTitleBar::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    QWidget* w = window();
    // Prefer the window system's own move (works on Wayland, where a client cannot place itself).
    if (w->windowHandle() && w->windowHandle()->startSystemMove()) return;
    FDragging = true;
    // Offset from the frame's corner so the window does not jump: a press at (500,300) with the
    // frame at (400,280) gives (100,20), and moving to (520,310) places the window at (420,290).
    FDragOffset = e->globalPosition().toPoint() - w->frameGeometry().topLeft();
}

void TTitleBar::mouseMoveEvent(QMouseEvent* e) {
    // Requiring the held left button stops a drag whose release was never seen.
    if (FDragging && (e->buttons() & Qt::LeftButton)) window()->move(e->globalPosition().toPoint() - FDragOffset);
}

void TTitleBar::mouseReleaseEvent(QMouseEvent*) { FDragging = false; }

void TTitleBar::mouseDoubleClickEvent(QMouseEvent* e) {
    // Only emits the signal; the window decides what maximising means.
    if (e->button() == Qt::LeftButton && FMax) emit MaximizeClicked();
}

namespace {
// Draws the 1 px frame line of a borderless window in its title bar's colour (the layout leaves that
// ring free, so no child covers it).
class TFrameLine : public QObject {
public:
    // Parented to the window so it is deleted with it; if the bar is destroyed first, QPointer
    // nulls FTitle and, with FColour invalid, nothing is drawn.
    TFrameLine(TTitleBar* title, QWidget* window) : QObject(window), FTitle(title) {}
    TFrameLine(const QColor& colour, QWidget* window) : QObject(window), FColour(colour) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && (FTitle || FColour.isValid())) {
            auto* w = static_cast<QWidget*>(o);
            QPainter p(w);
            p.setPen(FTitle ? FTitle->Background() : FColour);
            p.setBrush(Qt::NoBrush);
            // Shrunk by 1 so the outline falls inside the widget: a 200×100 window gets a line
            // through pixels 0–199 and 0–99.
            p.drawRect(w->rect().adjusted(0, 0, -1, -1));
        }
        // Returning false lets the window still receive and paint its own Paint event.
        return false;
    }

private:
    QPointer<TTitleBar> FTitle;
    QColor FColour;
};
}  // namespace

void FrameLine(QWidget* window, const QColor& colour) { window->installEventFilter(new TFrameLine(colour, window)); }

QVBoxLayout* FramedBody(QWidget* window, TTitleBar* title) {
    window->installEventFilter(new TFrameLine(title, window));
    auto* outer = new QVBoxLayout(window);
    // The 1 px margins leave free the ring that TFrameLine draws.
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);
    outer->addWidget(title);
    // The body keeps the style's own layout margins and spacing.
    auto* body = new QVBoxLayout;
    QStyle* st = window->style();
    body->setContentsMargins(st->pixelMetric(QStyle::PM_LayoutLeftMargin), st->pixelMetric(QStyle::PM_LayoutTopMargin),
                             st->pixelMetric(QStyle::PM_LayoutRightMargin),
                             st->pixelMetric(QStyle::PM_LayoutBottomMargin));
    outer->addLayout(body, 1);
    // Rows inside the body would otherwise inherit the outer layout's 0 and set controls edge to edge.
    body->setSpacing(StyleSpacing(window));
    return body;
}

}  // namespace zt::uikit
