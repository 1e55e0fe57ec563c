// Administration of a data folder from the command line: users, groups, settings, pending
// approvals, messages and documents. Works while a server runs on the same folder (SQLite in WAL
// mode with a busy timeout; nothing the running server holds is touched).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zt::srv {

// Exit codes of the administration verbs.
inline constexpr int kAdminOk = 0;
inline constexpr int kAdminFailed = 1;  // the verb could not be done (unknown user, busy store, ...)
inline constexpr int kAdminUsage = 2;   // bad command line or a value that does not pass its check

// Runs one verb ("users add alice secret --name Alice", "settings set MaxFileSizeMB 400", ...) on
// the data folder. Output goes to out, messages to err; returns one of the exit codes above.
int RunAdmin(const std::string& dataDir, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage text of the verbs.
std::string AdminUsage();

// Checks a setting's value; empty text when it is acceptable, else the reason. Unknown names are
// refused too.
std::string CheckSetting(const std::string& name, const std::string& value);

}  // namespace zt::srv
