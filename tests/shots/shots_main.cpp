// zt_shots: grabs every registered window scene in Chinese and English.
//   zt_shots --out DIR [--only SUBSTRING] [--server HOST:PORT] [--list] [--check-clip ALLOW_FILE]
// Settings and data go to the XDG folders of the environment (scripts/shots.sh points them at a
// scratch folder). With --check-clip every scene is also searched for clipped texts (clip_check.h);
// each one that ALLOW_FILE does not list is printed as a "CLIPPED" line and the exit status is 1; so is
// each tool-bar button that shows a text without an icon ("TEXT-ONLY") and each picture-only one without a
// tool tip or an accessible name ("UNNAMED").
// ZT_SHOTS_DARK=1 shows the windows on a dark palette.
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QStyleFactory>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <string>

#include "clip_check.h"
#include "common/clientconfig.h"
#include "shots.h"
#include "uikit/ui/server_page.h"
#include "uikit/ui/uikit.h"

namespace zt::shots {
std::vector<TSceneEntry>& Scenes() {
    static std::vector<TSceneEntry> s;
    return s;
}
}  // namespace zt::shots

// A dark palette on the Fusion style, as a desktop with a dark colour scheme would give.
static void UseDarkPalette() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b), base(0x1e, 0x1e, 0x1e), text(0xe8, 0xe8, 0xe8);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, QColor(0x5a, 0xa9, 0xe6));
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x6e, 0xba));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Mid, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    QApplication::setPalette(p);
}

static void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

int main(int argc, char** argv) {
    std::string out = "shots", only, server, allowFile;
    bool checkClip = false;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--out") out = next();
        else if (a == "--only") only = next();
        else if (a == "--server") server = next();
        else if (a == "--list") list = true;
        else if (a == "--check-clip") {
            checkClip = true;
            allowFile = next();
        } else {
            std::fprintf(
                stderr,
                "usage: zt_shots --out DIR [--only SUBSTRING] [--server HOST:PORT] [--list] [--check-clip ALLOW_FILE]\n");
            return 2;
        }
    }
    int qtArgc = 1;
    zt::uikit::PrepareServerPageEnvironment();
    QApplication app(qtArgc, argv);
    if (qEnvironmentVariableIntValue("ZT_SHOTS_DARK") == 1) UseDarkPalette();
    zt::uikit::InstallLook();
    std::vector<zt::shots::TClipAllow> allow;
    if (checkClip) {
        QFile f(QString::fromStdString(allowFile));
        if (!allowFile.empty() && !f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", allowFile.c_str());
            return 2;
        }
        QStringList errors;
        allow = zt::shots::ParseClipAllowList(QString::fromUtf8(f.isOpen() ? f.readAll() : QByteArray()), &errors);
        for (const QString& e : errors) std::fprintf(stderr, "%s: %s\n", allowFile.c_str(), qPrintable(e));
        if (!errors.isEmpty()) return 2;
    }
    int clipped = 0, allowedClips = 0, textOnly = 0;
    QDir().mkpath(QString::fromStdString(out));
    int made = 0, skipped = 0;
    for (auto& scene : zt::shots::Scenes()) {
        if (!only.empty() && scene.Name.find(only) == std::string::npos) continue;
        if (list) {
            std::printf("%s\n", scene.Name.c_str());
            continue;
        }
        for (zt::THS_Language lang : {zt::HSL_CN, zt::HSL_ENG}) {
            zt::ClientConfig().SetSysLanguage(lang);
            zt::ClientConfig().Save();
            zt::RecreateClientConfig();
            zt::shots::TShotContext c;
            c.Lang = lang;
            c.OutDir = out;
            if (auto colon = server.rfind(':'); colon != std::string::npos) {
                c.Host = server.substr(0, colon);
                c.Port = std::atoi(server.c_str() + colon + 1);
            }
            QWidget* w = scene.Build(c);
            const std::string file = out + "/" + scene.Name + (lang == zt::HSL_CN ? "_cn" : "_en") + ".png";
            if (!w) {
                std::printf("skipped %s\n", file.c_str());
                ++skipped;
                continue;
            }
            // The pointer rests off the windows: a button under it would be grabbed hovered (framed).
            if (QScreen* screen = QGuiApplication::primaryScreen()) QCursor::setPos(screen->geometry().bottomRight());
            w->show();
            w->raise();
            Settle(c.SettleMs);
            if (checkClip) {
                const QString shot = QString::fromStdString(scene.Name + (lang == zt::HSL_CN ? "_cn" : "_en"));
                for (const zt::shots::TClipped& k : zt::shots::FindClipped(w)) {
                    const bool ok = zt::shots::ClipAllowed(allow, QString::fromStdString(scene.Name), k.Path) ||
                                    zt::shots::ClipAllowed(allow, shot, k.Path);
                    std::printf("%s %s %s\n", ok ? "allowed" : "CLIPPED", qPrintable(shot), qPrintable(k.Line()));
                    ++(ok ? allowedClips : clipped);
                }
                for (const QString& path : zt::shots::FindTextOnlyToolButtons(w)) {
                    std::printf("TEXT-ONLY %s %s\n", qPrintable(shot), qPrintable(path));
                    ++textOnly;
                }
                for (const QString& path : zt::shots::FindUnnamedPictureButtons(w)) {
                    std::printf("UNNAMED %s %s\n", qPrintable(shot), qPrintable(path));
                    ++textOnly;
                }
            }
            bool ok = w->grab().save(QString::fromStdString(file));
            std::printf("%s %s\n", ok ? "saved" : "FAILED", file.c_str());
            if (ok) ++made;
            w->close();
            delete w;
            Settle(50);
        }
    }
    if (!list) std::printf("%d screenshots, %d skipped\n", made, skipped);
    if (checkClip)
        std::printf("clipping check: %d clipped, %d allowed, %d text-only or unnamed tool-bar buttons\n", clipped,
                    allowedClips, textOnly);
    return clipped + textOnly > 0 ? 1 : 0;
}
