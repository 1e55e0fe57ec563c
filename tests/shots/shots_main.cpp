// zt_shots: grabs every registered window scene in Chinese and English.
//   zt_shots --out DIR [--only SUBSTRING] [--server HOST:PORT] [--list]
// Settings and data go to the XDG folders of the environment (scripts/shots.sh points them at a
// scratch folder).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/clientconfig.h"
#include "shots.h"
#include "uikit/ui/server_page.h"

namespace zt::shots {
std::vector<TSceneEntry>& Scenes() {
    static std::vector<TSceneEntry> s;
    return s;
}
}  // namespace zt::shots

static void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

int main(int argc, char** argv) {
    std::string out = "shots", only, server;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--out") out = next();
        else if (a == "--only") only = next();
        else if (a == "--server") server = next();
        else if (a == "--list") list = true;
        else {
            std::fprintf(stderr, "usage: zt_shots --out DIR [--only SUBSTRING] [--server HOST:PORT] [--list]\n");
            return 2;
        }
    }
    int qtArgc = 1;
    zt::uikit::PrepareServerPageEnvironment();
    QApplication app(qtArgc, argv);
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
            w->show();
            w->raise();
            Settle(c.SettleMs);
            bool ok = w->grab().save(QString::fromStdString(file));
            std::printf("%s %s\n", ok ? "saved" : "FAILED", file.c_str());
            if (ok) ++made;
            w->close();
            delete w;
            Settle(50);
        }
    }
    if (!list) std::printf("%d screenshots, %d skipped\n", made, skipped);
    return 0;
}
