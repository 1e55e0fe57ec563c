// The window toolkit: accessible names follow captions and hints, and the check finds what has none.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui_app.h"
#include "uikit/ui/title_bar.h"
#include "uikit/ui/uikit.h"

namespace zt {
namespace {

// Every test calls this before building widgets, so the first test to run creates the shared
// QApplication and the rest reuse it.
QApplication& UiApp() { return test::TestApp(); }

TEST(Uikit, NamesControlsByCaptionOrHintAndKeepsExplicitNames) {
    UiApp();
    QWidget w;
    auto* lay = new QVBoxLayout(&w);
    auto* ok = new QPushButton("&OK", &w);
    auto* tool = new QToolButton(&w);
    tool->setToolTip("Refresh");
    auto* edit = new QLineEdit(&w);
    edit->setPlaceholderText("User name");
    auto* kept = new QCheckBox("Remember", &w);
    kept->setAccessibleName("Remember password");
    auto* bare = new QLineEdit(&w);
    // The casts give the braced list one element type, QWidget*, so the range-for can deduce it
    // from five different control pointer types.
    for (QWidget* c : {static_cast<QWidget*>(ok), static_cast<QWidget*>(tool), static_cast<QWidget*>(edit),
                       static_cast<QWidget*>(kept), static_cast<QWidget*>(bare)})
        lay->addWidget(c);

    // Four controls lack names at the start: ok, tool, edit and bare. kept already carries an
    // explicit name, so it is not counted.
    EXPECT_EQ(uikit::UnnamedControls(&w).size(), 4);
    uikit::NameControls(&w);
    // The caption "&OK" yields the name "OK", without the mnemonic ampersand.
    EXPECT_EQ(ok->accessibleName(), "OK");
    EXPECT_EQ(tool->accessibleName(), "Refresh");
    EXPECT_EQ(edit->accessibleName(), "User name");
    // The explicit name set before NameControls is kept rather than replaced by the caption
    // "Remember".
    EXPECT_EQ(kept->accessibleName(), "Remember password");
    // Only bare, with no caption, tooltip or placeholder, is left unnamed. Its entry is the class
    // name followed by a space.
    EXPECT_EQ(uikit::UnnamedControls(&w), QStringList{"QLineEdit "});

    // A language change renames what was named from captions.
    ok->setText("确定");
    // Calling NameControls again after the caption changes renames the button, so the old name
    // "OK" no longer finds anything.
    uikit::NameControls(&w);
    EXPECT_EQ(uikit::FindByName<QPushButton>(&w, "确定"), ok);
    EXPECT_EQ(uikit::FindByName(&w, "OK"), nullptr);
}

TEST(Uikit, TitleBarButtonsHaveHintsAndIcons) {
    UiApp();
    uikit::TTitleBar bar("提示", uikit::TTitleBar::Minimize | uikit::TTitleBar::Close);
    // The flags ask for Minimize and Close only, so no maximise button is made.
    EXPECT_EQ(bar.MaximizeButton(), nullptr);
    bar.SetButtonHints("最小化", "最大化", "关闭");
    EXPECT_EQ(bar.CloseButton()->accessibleName(), "关闭");
    EXPECT_FALSE(bar.CloseButton()->icon().isNull());
    int closed = 0;
    QObject::connect(&bar, &uikit::TTitleBar::CloseClicked, [&] { ++closed; });
    bar.CloseButton()->click();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(uikit::Icon("no-such-icon").isNull());

    // The maximise button turns into restore (sign and hint) while its window is maximised, whether
    // the window system maximised it or the window told the bar.
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    auto* framed = new uikit::TTitleBar("Hint", uikit::TTitleBar::Maximize | uikit::TTitleBar::Close, &window);
    framed->SetButtonHints("Minimize", "Maximize", "Close", "Restore");
    window.show();
    // The maximise sign is rendered at 16×16 so its pixels can be compared with the restore sign
    // after maximising.
    const QImage maxSign = framed->MaximizeButton()->icon().pixmap(16, 16).toImage();
    window.showMaximized();
    EXPECT_EQ(framed->MaximizeButton()->accessibleName(), "Restore");
    EXPECT_NE(framed->MaximizeButton()->icon().pixmap(16, 16).toImage(), maxSign);
    window.showNormal();
    EXPECT_EQ(framed->MaximizeButton()->accessibleName(), "Maximize");
    // The window is normal here, yet SetMaximized(true) alone switches the hint. This covers the
    // case where the window tells the bar.
    framed->SetMaximized(true);
    EXPECT_EQ(framed->MaximizeButton()->toolTip(), "Restore");
}

// Tab, Shift+Tab, Ctrl+Tab and Ctrl+Shift+Tab leave a grid for the controls around it; the arrows
// still walk its cells.
TEST(Uikit, TabKeysLeaveAGridAndArrowsWalkIt) {
    UiApp();
    QWidget w;
    auto* lay = new QVBoxLayout(&w);
    auto* before = new QPushButton("Before", &w);
    auto* grid = new QTableWidget(2, 3, &w);
    auto* after = new QPushButton("After", &w);
    for (QWidget* c : {static_cast<QWidget*>(before), static_cast<QWidget*>(grid), static_cast<QWidget*>(after)})
        lay->addWidget(c);
    uikit::TabLeaves(grid);
    w.show();
    QApplication::processEvents();
    // Each case pairs a key and its modifiers with the control that must hold focus afterwards.
    // Shift+Tab arrives as Key_Backtab, as Qt delivers it.
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        QWidget* lands;
    } cases[] = {{Qt::Key_Tab, Qt::NoModifier, after},
                 {Qt::Key_Backtab, Qt::ShiftModifier, before},
                 {Qt::Key_Tab, Qt::ControlModifier, after},
                 {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, before}};
    for (const auto& c : cases) {
        grid->setFocus();
        grid->setCurrentCell(0, 0);
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods);
        QApplication::sendEvent(grid, &press);
        EXPECT_EQ(w.focusWidget(), c.lands) << c.key << " " << c.mods.toInt();
        // The current column stays 0, showing that the Tab keys moved focus out of the grid
        // instead of to the next cell.
        EXPECT_EQ(grid->currentColumn(), 0);
    }
    grid->setFocus();
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(grid, &right);
    EXPECT_EQ(w.focusWidget(), grid);
    EXPECT_EQ(grid->currentColumn(), 1);
}

TEST(Uikit, DrawnTitleBarNamesTheWindowOrPanelItHeads) {
    UiApp();
    // A borderless window, and a borderless panel whose bar comes in through a layout.
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    auto* bar = new uikit::TTitleBar("Download", uikit::TTitleBar::Close, &window);
    QWidget panel;
    auto* lay = new QVBoxLayout(&panel);
    // The bar is built with no parent and flags 0. The layout's addWidget places it in the panel,
    // whose title it still sets.
    lay->addWidget(new uikit::TTitleBar("Systems--message alerts", 0));
    for (QWidget* w : {&window, &panel}) {
        EXPECT_FALSE(w->windowTitle().isEmpty());
        EXPECT_EQ(w->accessibleName(), w->windowTitle());
    }
    EXPECT_EQ(panel.windowTitle(), "Systems--message alerts");
    bar->SetCaption("下载");
    EXPECT_EQ(window.windowTitle(), "下载");
    EXPECT_EQ(window.accessibleName(), "下载");

    // A title and a name given on purpose stay.
    QWidget titled;
    titled.setWindowTitle("Check out");
    titled.setAccessibleName("Check-out window");
    // The caption "Check out " differs from the title by its trailing space, yet the title and
    // name set earlier are not replaced.
    new uikit::TTitleBar("Check out ", uikit::TTitleBar::Close, &titled);
    EXPECT_EQ(titled.windowTitle(), "Check out");
    EXPECT_EQ(titled.accessibleName(), "Check-out window");
}

}  // namespace
}  // namespace zt
