// A drawn title bar for borderless windows: caption, optional minimise / maximise / close buttons,
// and dragging the bar moves the window (a double click toggles maximise when that button exists).
// The window or panel the bar heads (its parent) takes the caption as its window title and accessible
// name unless it has its own, so that window lists and screen readers can name it.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPoint>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace zt::uikit {

class TTitleBar : public QWidget {
    Q_OBJECT
public:
    enum Button { Minimize = 1, Maximize = 2, Close = 4 };
    explicit TTitleBar(const QString& caption, int buttons = Close, QWidget* parent = nullptr);

    void SetCaption(const QString& caption);
    QString Caption() const;
    void SetColors(const QColor& background, const QColor& text);
    QColor Background() const { return FBackground; }
    // Hints (and accessible names) of the buttons, in the window's language; restore is the maximise
    // button's while the window is maximised (empty: the maximise hint stays).
    void SetButtonHints(const QString& minimize, const QString& maximize, const QString& close,
                        const QString& restore = QString());
    // The maximise button shows the restore sign (and hint) while maximised is set. Windows that
    // maximise through the window system get it on their own; a window that sizes itself to the
    // screen (the main window) tells the bar.
    void SetMaximized(bool maximized);
    bool Maximized() const { return FMaximized; }

    QToolButton* MinimizeButton() const { return FMin; }
    QToolButton* MaximizeButton() const { return FMax; }
    QToolButton* CloseButton() const { return FClose; }

signals:
    void MinimizeClicked();
    void MaximizeClicked();
    void CloseClicked();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    QToolButton* MakeButton(const QString& icon, const QString& hint);
    void ShowMaximizeSign();
    // Gives the headed widget the caption as title and name where they are empty or came from here.
    void NameHeadedWidget();
    QLabel* FCaption = nullptr;
    QToolButton* FMin = nullptr;
    QToolButton* FMax = nullptr;
    QToolButton* FClose = nullptr;
    QColor FBackground{0x00, 0x26, 0x6E};
    QColor FText{Qt::white};
    QString FMaxHint{QStringLiteral("Maximize")};
    QString FRestoreHint{QStringLiteral("Restore")};
    bool FMaximized = false;
    bool FDragging = false;
    QPoint FDragOffset;
};

// The one frame of the client's borderless windows: a 1 px line in the title bar's colour around the
// drawn title bar and a body below it. Returns the body's layout, with the style's layout margins.
QVBoxLayout* FramedBody(QWidget* window, TTitleBar* title);
// Only the frame's 1 px line, in a fixed colour, for a borderless window that lays out its own ring
// (the main window: its navy strip's colour). The window's layout leaves 1 px free on every side.
void FrameLine(QWidget* window, const QColor& colour);

}  // namespace zt::uikit
