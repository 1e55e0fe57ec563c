// The message reminder: a small panel in the main window's work area that offers to open the
// server's message page, lets the user postpone reminders by an hour, a day or a week, and closes
// itself 30 seconds after it appeared.
#pragma once

#include <functional>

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
    // Called (later, on this thread) with the postpone choice when the close button ends the reminder
    // with one: 1 an hour, 2 a day, 3 a week. Frees itself when closed.
    using TPostpone = std::function<void(int choice)>;
    TMessageNoticeFrm(QWidget* parent, const TWindowServices& services, int language, TPostpone onPostpone,
                      const std::string& serverUrl);

    // One tick of the 500 ms timer: closes the window once its time is up (public for tests).
    void OnTimer();
    // The close button.
    void CloseNotice();

    TDateTime FDt;
    TPostpone FOnPostpone;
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
