// The message reminder: a small panel in the main window's work area that offers to open the
// server's message page, lets the user postpone reminders by an hour, a day or a week, and closes
// itself 30 seconds after it appeared.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>

#include "common/datetime.h"
#include "platform/interfaces.h"
#include "uikit/ui/title_bar.h"

namespace zt {

class TMessageNoticeFrm : public QWidget {
    Q_OBJECT
public:
    // mainWindow: where the close button posts 1281 with the choice. Frees itself when closed.
    TMessageNoticeFrm(QWidget* parent, const TWindowServices& services, int language, MessageSink* mainWindow,
                      const std::string& serverUrl);

    // One tick of the 500 ms timer: closes the window once its time is up (public for tests).
    void OnTimer();
    // The close button.
    void CloseNotice();

    TDateTime FDt;
    MessageSink* FMainFrmHandle;
    uikit::TTitleBar* Caption;
    QLabel* lbLink;
    QRadioButton* rbHour;
    QRadioButton* rbDay;
    QRadioButton* rbWeek;
    QPushButton* btClose;
    QTimer* Timer1;

private:
    TWindowServices FServices;
    std::string FServerUrl;
};

}  // namespace zt
