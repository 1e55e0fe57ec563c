/*
 * Shows the reminder panel and ends it in one of two ways: the 500 ms timer closes it once
 * NoticeExpired judges the time since construction to be up, or the close button reports the
 * checked postpone choice to FOnPostpone and then closes. The link opens the server's document
 * page through the shell service.
 */
#include "app/ui/message_notice_frm.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/main_panel.h"
#include "common/language.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

TMessageNoticeFrm::TMessageNoticeFrm(QWidget* parent, const TWindowServices& services, int language,
                                     TPostpone onPostpone, const std::string& serverUrl)
    : QWidget(parent), FOnPostpone(std::move(onPostpone)), FServices(services), FServerUrl(serverUrl) {
    // Both closing paths also free the panel, so no code may use it after its close() returns.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("TMessageNoticeFrm");
    setAutoFillBackground(true);
    const bool en = language == HSL_ENG;
    uikit::ApplyLanguageFont(this, en ? HSL_ENG : HSL_CN);
    // The moment of appearance, which OnTimer measures expiry against.
    FDt = FServices.Time->Now();

    Caption = new uikit::TTitleBar(en ? "Systems--message alerts" : "系统消息提醒", 0, this);
    const QString link = en ? "You have some messages, please click to view!" : "您有文档消息未处理，请点击查看！";
    lbLink = new QLabel(QString("<a href=\"#\">%1</a>").arg(link.toHtmlEscaped()), this);
    lbLink->setAccessibleName(link);
    rbHour = new QRadioButton(en ? "Not remind me within one hour" : "一小时内不提醒", this);
    rbDay = new QRadioButton(en ? "Not remind me one today" : "一天内不提醒", this);
    rbWeek = new QRadioButton(en ? "Not remind me one week" : "一周内不提醒", this);
    btClose = new QPushButton(en ? "Close" : "关闭", this);

    QVBoxLayout* body = uikit::FramedBody(this, Caption);
    body->addWidget(lbLink);
    body->addWidget(rbHour);
    body->addWidget(rbDay);
    body->addWidget(rbWeek);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(btClose);
    body->addLayout(row);

    // The href only gives the label its link look; any activation opens the server address with
    // "/doc" appended.
    connect(lbLink, &QLabel::linkActivated, this, [this] { FServices.Shell->Open(FServerUrl + "/doc"); });
    connect(btClose, &QPushButton::clicked, this, &TMessageNoticeFrm::CloseNotice);
    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TMessageNoticeFrm::OnTimer);
    Timer1->start();
    uikit::NameControls(this);
}

void TMessageNoticeFrm::OnTimer() {
    if (NoticeExpired(FDt, FServices.Time->Now())) {
        Timer1->stop();
        close();
    }
}

void TMessageNoticeFrm::CloseNotice() {
    // The three radio buttons share a parent and so exclude each other. With none checked the
    // choice is 0, the callback is skipped and the panel just closes.
    int choice = rbHour->isChecked() ? 1 : rbDay->isChecked() ? 2 : rbWeek->isChecked() ? 3 : 0;
    if (choice && FOnPostpone) FOnPostpone(choice);
    close();
}

}  // namespace zt
