// The texts of the mail test window in the two languages (2 Chinese, anything else English).
#pragma once

#include <string>
#include <vector>

namespace zt {

struct TSmtpTestFrmTexts {
    std::string Caption, SmtpGroup, HostLabel, PortLabel, UserLabel, PasswordLabel, AuthLabel, TestGroup,
        RecipientsLabel, SubjectLabel, BodyLabel, SendButton, LogGroup, WLS_Port, WLS_Hint;
    std::vector<std::string> AuthChoices;
    static TSmtpTestFrmTexts For(int language);
};

}  // namespace zt
