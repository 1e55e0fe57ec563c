// The main window: a borderless panel with the tray icon, the 500 ms timer that drives the browser
// hand-offs while signed in, the web-command executor and the session start. It is the window a
// starting process looks for (class "TQARNClientFrm") and wakes with messages 1135 and 1280.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "app/ui/qt_platform.h"
#include "app/web_module.h"
#include "common/vocabulary.h"
#include "platform/instance_channel.h"
#include "signin/session.h"

namespace zt {

// Window messages handled here: common/vocabulary.h.
inline constexpr intptr_t SC_MINIMIZE_CMD = 0xF020;

class TQARNClientFrm : public QWidget, public TSessionUi {
    Q_OBJECT
public:
    // actions: what web commands open (the windows of later features); backend: the sign-in
    // command. Both must outlive the window.
    TQARNClientFrm(TWebActions& actions, TSignInBackend& backend, QWidget* parent = nullptr);
    ~TQARNClientFrm() override;

    // Starts listening as the running instance; false when another instance already does.
    bool ListenAsInstance();

    MessageSink& Sink() { return *FSink; }
    intptr_t HandleMessage(uint32_t msg, intptr_t wParam, intptr_t lParam);

    void Restore();
    void HideToTray();

    // TSessionUi
    bool ShowSignInDialog() override;
    void ShowUserLine(const std::string& text) override;
    void SessionStartFetches(int32_t userId) override;
    void PostOpenWorkArea() override;

    bool IsSignedIn() const { return FSession && FSession->FIsLogin; }

    std::string WLS_Welcome;
    std::string WLS_Hint;
    bool BClose = false;

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void OnTimer();
    void LoadTexts();

    int FHS_Language = kDefaultLanguage;
    std::string FClientPath;
    TQtMessageSink* FSink = nullptr;
    TQtClipboard FClipboard;
    TQtPrompter FPrompter;
    std::unique_ptr<TSessionStart> FSession;
    std::unique_ptr<TWebModule> PWebModule;
    platform::InstanceChannel FChannel;
    QSystemTrayIcon* FTray = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QTimer* TimerMsg = nullptr;
    QLabel* plUserInfo = nullptr;
    QWidget* plWork = nullptr;
};

}  // namespace zt
