/*
 * Picks the mail test window's texts for a language: 2 gets the Chinese set, every other value the
 * English one.
 */
#include "mail/smtp_test_texts.h"

namespace zt {

TSmtpTestFrmTexts TSmtpTestFrmTexts::For(int language) {
    TSmtpTestFrmTexts t;
    if (language == 2) {
        // Aggregate assignment fills members in declaration order, so each string lands in the
        // member of the same position; the final braced list is AuthChoices, shown as combo
        // entries 0, 1 and 2.
        t = {"Mail测试",
             "SMTP设置",
             "服务器地址或者IP：",
             "服务器端口：",
             "邮件地址：",
             "密码：",
             "验证方式：",
             "邮件测试",
             "收件人：",
             "邮件标题：",
             "邮件内容：",
             "发送测试邮件",
             "测试日志",
             "输入正确的服务器端口号",
             "提示",
             {"空验证", "默认验证", "服务器要求安全链接(SSL)"}};
    } else {
        t = {"Mail test",
             "SMTP settings",
             "Host or IP:",
             "Port:",
             "Email:",
             "Password:",
             "Authentication:",
             "Mail test",
             "Recipients:",
             "Subject:",
             "Body:",
             "Send Mail",
             "Test Log",
             "Port Error",
             "Hint",
             {"None", "Default", "SSL"}};
    }
    return t;
}

}  // namespace zt
