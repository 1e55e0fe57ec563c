// The window toolkit: accessible names follow captions and hints, and the check finds what has none.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui_app.h"
#include "uikit/ui/title_bar.h"
#include "uikit/ui/uikit.h"

namespace zt {
namespace {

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
    for (QWidget* c : {static_cast<QWidget*>(ok), static_cast<QWidget*>(tool), static_cast<QWidget*>(edit),
                       static_cast<QWidget*>(kept), static_cast<QWidget*>(bare)})
        lay->addWidget(c);

    EXPECT_EQ(uikit::UnnamedControls(&w).size(), 4);
    uikit::NameControls(&w);
    EXPECT_EQ(ok->accessibleName(), "OK");
    EXPECT_EQ(tool->accessibleName(), "Refresh");
    EXPECT_EQ(edit->accessibleName(), "User name");
    EXPECT_EQ(kept->accessibleName(), "Remember password");
    EXPECT_EQ(uikit::UnnamedControls(&w), QStringList{"QLineEdit "});

    // A language change renames what was named from captions.
    ok->setText("确定");
    uikit::NameControls(&w);
    EXPECT_EQ(uikit::FindByName<QPushButton>(&w, "确定"), ok);
    EXPECT_EQ(uikit::FindByName(&w, "OK"), nullptr);
}

TEST(Uikit, TitleBarButtonsHaveHintsAndIcons) {
    UiApp();
    uikit::TTitleBar bar("提示", uikit::TTitleBar::Minimize | uikit::TTitleBar::Close);
    EXPECT_EQ(bar.MaximizeButton(), nullptr);
    bar.SetButtonHints("最小化", "最大化", "关闭");
    EXPECT_EQ(bar.CloseButton()->accessibleName(), "关闭");
    EXPECT_FALSE(bar.CloseButton()->icon().isNull());
    int closed = 0;
    QObject::connect(&bar, &uikit::TTitleBar::CloseClicked, [&] { ++closed; });
    bar.CloseButton()->click();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(uikit::Icon("no-such-icon").isNull());
}

}  // namespace
}  // namespace zt
