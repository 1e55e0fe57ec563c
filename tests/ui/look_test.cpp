// The shared look: icons that follow the palette, the style's standard icons from our set, and the
// clipping check that the screenshot tool runs over every window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

#include "clip_check.h"
#include "ui_app.h"
#include "uikit/ui/colours.h"
#include "uikit/ui/uikit.h"

using zt::shots::FindClipped;

namespace {

// The colour at the centre line of a one-colour icon drawn in mode (the first opaque pixel).
QColor InkOf(const QIcon& icon, QIcon::Mode mode) {
    const QImage img = icon.pixmap(QSize(32, 32), 1.0, mode).toImage();
    for (int x = 0; x < img.width(); ++x) {
        for (int y = 0; y < img.height(); ++y) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() == 255) return c;
        }
    }
    return QColor();
}

QStringList Paths(QWidget* root) {
    QStringList r;
    for (const auto& c : FindClipped(root)) r << c.Text;
    return r;
}

// The contrast ratio of two colours (1 to 21), from their relative luminance.
double Contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

TEST(Look, OneColourIconsFollowThePaletteAndStayVisibleOnASelectedRow) {
    zt::test::TestApp();
    const QPalette saved = QApplication::palette();
    for (const QColor& text : {QColor(Qt::black), QColor(0xe8, 0xe8, 0xe8)}) {  // a light and a dark palette
        QPalette p = saved;
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
        p.setColor(QPalette::HighlightedText, Qt::white);
        QApplication::setPalette(p);
        for (const char* name : {"refresh", "close", "search"}) {
            const QIcon icon = zt::uikit::OwnIcon(name);
            EXPECT_EQ(InkOf(icon, QIcon::Normal).rgb(), text.rgb()) << name;
            EXPECT_EQ(InkOf(icon, QIcon::Selected).rgb(), QColor(Qt::white).rgb()) << name;
        }
    }
    QApplication::setPalette(saved);
    // A drawn title bar's signs take the bar's text colour, not the palette's.
    EXPECT_EQ(InkOf(zt::uikit::OwnIcon("close", Qt::white), QIcon::Normal).rgb(), QColor(Qt::white).rgb());
    EXPECT_TRUE(zt::uikit::Icon("no_such_icon").isNull());
    EXPECT_EQ(zt::uikit::ThemeIconName("refresh"), "view-refresh");
}

TEST(Look, StandardIconsOfMessagesAndButtonsComeFromTheSet) {
    zt::test::TestApp();
    const QString before = QApplication::style()->name();
    zt::uikit::InstallLook();
    auto same = [](const QIcon& a, const QIcon& b) {
        return a.pixmap(QSize(32, 32)).toImage() == b.pixmap(QSize(32, 32)).toImage();
    };
    QStyle* st = QApplication::style();
    EXPECT_TRUE(same(st->standardIcon(QStyle::SP_MessageBoxInformation), zt::uikit::Icon("info")));
    EXPECT_TRUE(same(st->standardIcon(QStyle::SP_MessageBoxWarning), zt::uikit::Icon("warning")));
    EXPECT_TRUE(same(st->standardIcon(QStyle::SP_DialogCancelButton), zt::uikit::Icon("close")));
    EXPECT_TRUE(same(st->standardIcon(QStyle::SP_DialogOkButton), zt::uikit::Icon("ok")));
    QApplication::setStyle(QStyleFactory::create(before));  // the other window tests keep the plain style
}

// The edit windows' link buttons: bold, underlined, 14 px, in the given blue on a light window and in a
// lighter blue on a dark one, where the given blue would not read.
TEST(Look, LinkButtonsKeepTheirLookAndReadOnLightAndDarkWindows) {
    zt::test::TestApp();
    const QColor blue(0, 118, 163);
    for (const QColor& window : {QColor(0xef, 0xef, 0xef), QColor(0x35, 0x35, 0x35)}) {
        QWidget w;
        QPalette p = w.palette();
        p.setColor(QPalette::Window, window);
        w.setPalette(p);
        auto* b = new QToolButton(&w);
        b->setText("Save and upload");
        zt::uikit::StyleLinkButton(b, blue, 14, "No such family");
        EXPECT_TRUE(b->font().bold());
        EXPECT_TRUE(b->font().underline());
        EXPECT_EQ(b->font().pixelSize(), 14);
        EXPECT_TRUE(b->autoRaise());
        const QColor ink = b->palette().color(QPalette::Active, QPalette::ButtonText);
        if (window.lightness() >= 128) {
            EXPECT_EQ(ink, blue);  // the given blue, as given
        } else {
            EXPECT_GE(Contrast(ink, window), 4.5) << ink.name().toStdString();
        }
    }
}

// Colours a window's description gives: kept on a light background; on a dark one lightened until
// they read (contrast 4.5), so black, navy and the state colours never vanish on a dark desktop.
TEST(Look, GivenColoursAreKeptOnLightAndMadeReadableOnDark) {
    zt::test::TestApp();
    const QColor light(0xff, 0xff, 0xff), dark(0x1e, 0x1e, 0x1e);
    for (const QColor& ink : {QColor(Qt::black), QColor(0, 0, 0x80), QColor(Qt::blue), QColor(Qt::red),
                              QColor(0, 128, 0), QColor(0xFF, 0, 0xFF), QColor(0xe8, 0xe8, 0xe8)}) {
        EXPECT_EQ(zt::uikit::Readable(ink, light), ink) << ink.name().toStdString();
        const QColor onDark = zt::uikit::Readable(ink, dark);
        EXPECT_GE(Contrast(onDark, dark), 4.5) << ink.name().toStdString() << " -> " << onDark.name().toStdString();
        if (Contrast(ink, dark) >= 4.5) {
            EXPECT_EQ(onDark, ink) << ink.name().toStdString();
        }
    }

    // A "white" window is white on a light palette and the dark field colour on a dark one.
    for (const QColor& base : {light, dark}) {
        QWidget w;
        QPalette p = w.palette();
        p.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
        p.setColor(QPalette::Base, base);
        w.setPalette(p);
        zt::uikit::UseWhiteBackground(&w);
        EXPECT_TRUE(w.autoFillBackground());
        EXPECT_EQ(w.palette().color(QPalette::Window), base);
    }
}

TEST(ClipCheck, FindsTextsCutAtTheirOwnWidthAndNothingThatFits) {
    zt::test::TestApp();
    auto w = std::make_unique<QWidget>();
    auto* lay = new QHBoxLayout(w.get());
    auto fixed = [&](QWidget* c, int width) {
        c->setFixedWidth(width);
        lay->addWidget(c);
        return c;
    };
    fixed(new QLabel("A label far too long for its box"), 40);
    fixed(new QLabel("Fits"), 200);
    fixed(new QPushButton("Start the task"), 40);
    fixed(new QPushButton("OK"), 120);
    auto* tool = new QToolButton;
    tool->setText("Stop all");
    tool->setIcon(zt::uikit::Icon("stop"));
    tool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    fixed(tool, 30);
    auto* hours = new QComboBox;
    hours->setEditable(true);
    hours->addItem("12.00");
    fixed(hours, 40);
    auto* path = new QComboBox;  // a long path in an edit is data: it may scroll
    path->setEditable(true);
    path->addItem("/home/demo/Documents/Reports/2026/March/");
    fixed(path, 60);
    auto* spin = new QDoubleSpinBox;
    spin->setRange(0, 100000);
    spin->setValue(12345.5);
    fixed(spin, 40);
    auto* hidden = new QLabel("Hidden and long, long, long");
    fixed(hidden, 10);
    hidden->hide();
    // A header: a section narrower than its caption is cut; one scrolled out of sight at its full
    // width is not.
    auto* tree = new QTreeWidget;
    tree->setHeaderLabels({"Status", "Source folder/file", "Target folder/file"});
    tree->header()->setStretchLastSection(false);
    tree->setColumnWidth(0, 20);
    tree->setColumnWidth(1, 400);
    tree->setColumnWidth(2, 400);
    fixed(tree, 150);
    w->show();
    QApplication::processEvents();

    const QStringList cut = Paths(w.get());
    EXPECT_TRUE(cut.contains("A label far too long for its box")) << cut.join(" | ").toStdString();
    EXPECT_TRUE(cut.contains("Start the task"));
    EXPECT_TRUE(cut.contains("Stop all"));
    EXPECT_TRUE(cut.contains("12.00"));
    EXPECT_TRUE(cut.contains(spin->text()));
    EXPECT_TRUE(cut.contains("Status"));
    for (const char* fits : {"Fits", "OK", "Source folder/file", "Target folder/file",
                             "/home/demo/Documents/Reports/2026/March/", "Hidden and long, long, long"})
        EXPECT_FALSE(cut.contains(fits)) << fits;
    // Each is named by window and object, so the one who owns it can find it.
    for (const auto& c : FindClipped(w.get())) {
        if (c.Text == "Start the task") {
            EXPECT_EQ(c.Path.toStdString(), "QWidget/QPushButton[Start the task]");
            EXPECT_GT(c.Need, c.Have);
        }
    }
}

TEST(ClipCheck, FindsToolBarButtonsWithATextButNoIcon) {
    zt::test::TestApp();
    QWidget w;
    auto* lay = new QVBoxLayout(&w);
    auto* bar = new QToolBar(&w);
    zt::uikit::StyleToolBar(bar);
    bar->addAction(zt::uikit::Icon("zoom_in"), "Zoom in");
    bar->addAction("First page");
    auto* plain = new QToolButton(&w);  // outside a tool bar: not judged here
    plain->setText("Cancel");
    lay->addWidget(bar);
    lay->addWidget(plain);
    w.resize(600, 200);
    w.show();
    QApplication::processEvents();
    const QStringList found = zt::shots::FindTextOnlyToolButtons(&w);
    ASSERT_EQ(found.size(), 1) << found.join(", ").toStdString();
    EXPECT_TRUE(found[0].contains("First page")) << found[0].toStdString();
}

TEST(ClipCheck, FindsPictureOnlyToolBarButtonsWithoutAHintOrName) {
    zt::test::TestApp();
    QWidget w;
    auto* lay = new QVBoxLayout(&w);
    auto* bar = new QToolBar(&w);
    auto picture = [&](const QString& name, const QString& tip, const QString& spoken) {
        auto* b = new QToolButton;
        b->setObjectName(name);
        b->setIcon(zt::uikit::Icon("turn_left"));
        b->setToolTip(tip);
        b->setAccessibleName(spoken);
        bar->addWidget(b);
    };
    picture("named", "Turn left", "Turn left");
    picture("noTip", "", "Turn left");
    picture("noName", "Turn left", "");
    bar->addAction(zt::uikit::Icon("zoom_in"), "Zoom in");  // an action's text names its button
    lay->addWidget(bar);
    w.resize(600, 200);
    w.show();
    QApplication::processEvents();
    const QStringList found = zt::shots::FindUnnamedPictureButtons(&w);
    ASSERT_EQ(found.size(), 2) << found.join(", ").toStdString();
    EXPECT_TRUE(found[0].contains("noTip") || found[1].contains("noTip")) << found.join(", ").toStdString();
    EXPECT_TRUE(found[0].contains("noName") || found[1].contains("noName")) << found.join(", ").toStdString();
}

TEST(ClipCheck, AllowListNeedsAReasonAndMatchesPathsLiterallyButForStars) {
    QStringList errors;
    const auto allow = zt::shots::ParseClipAllowList(
        "# comment\n"
        "\n"
        "batch_* Frm/QPushButton[Start]  # the caption is given\n"
        "vc_diff Frm/header@2\n",
        &errors);
    ASSERT_EQ(allow.size(), 1u);
    EXPECT_EQ(errors.size(), 1);  // the line without a reason
    EXPECT_EQ(allow[0].Reason.toStdString(), "the caption is given");
    struct Case {
        const char* Scene;
        const char* Path;
        bool Allowed;
    } cases[] = {
        {"batch_manager", "Frm/QPushButton[Start]", true}, {"batch_manager_en", "Frm/QPushButton[Start]", true},
        {"batch_manager", "Frm/QPushButtonS", false},  // brackets are no character class
        {"file_upload", "Frm/QPushButton[Start]", false},  {"batch_manager", "Frm/QPushButton[Start all]", false},
    };
    for (const Case& c : cases) EXPECT_EQ(zt::shots::ClipAllowed(allow, c.Scene, c.Path), c.Allowed) << c.Path;
}
