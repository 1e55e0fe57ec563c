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
    // Hints (and accessible names) of the buttons, in the window's language.
    void SetButtonHints(const QString& minimize, const QString& maximize, const QString& close);

    QToolButton* MinimizeButton() const { return FMin; }
    QToolButton* MaximizeButton() const { return FMax; }
    QToolButton* CloseButton() const { return FClose; }

signals:
    void MinimizeClicked();
    void MaximizeClicked();
    void CloseClicked();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    QToolButton* MakeButton(const QString& icon, const QString& hint);
    // Gives the headed widget the caption as title and name where they are empty or came from here.
    void NameHeadedWidget();
    QLabel* FCaption = nullptr;
    QToolButton* FMin = nullptr;
    QToolButton* FMax = nullptr;
    QToolButton* FClose = nullptr;
    QColor FBackground{0x00, 0x26, 0x6E};
    QColor FText{Qt::white};
    bool FDragging = false;
    QPoint FDragOffset;
};

// The one frame of the client's borderless windows: a 1 px line in the title bar's colour around the
// drawn title bar and a body below it. Returns the body's layout, with the style's layout margins.
QVBoxLayout* FramedBody(QWidget* window, TTitleBar* title);

}  // namespace zt::uikit
