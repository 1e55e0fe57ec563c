// The remembered sign-in password, kept in the desktop keyring through the freedesktop Secret Service
// (libsecret), bound to the server it was entered for: the keyring item's attributes are the host
// (without regard to ASCII case), the port and whether TLS is used, so a password is only ever found
// again for that same server.
//
// Without a keyring (no session bus, no Secret Service, a locked keyring that cannot be opened), the
// password goes to the settings file as before ("LoginPassword" of the process-wide settings store,
// enciphered) and standard error says so once per process. The file's password is then only handed
// out for the server the settings point at. Callers save the settings after a change, as for any
// other setting.
#pragma once

#include <string>

#include "common/clientconfig.h"

namespace zt::platform {

// The password remembered for host:port with or without TLS; empty when there is none. config is the
// settings store used without a keyring.
std::string LoadPassword(const std::string& host, int port, bool tls, const TClientConfigX& config = ClientConfig());
// Remembers password for that server (replacing an earlier one); an empty password forgets it.
void StorePassword(const std::string& host, int port, bool tls, const std::string& password,
                   TClientConfigX& config = ClientConfig());
// Forgets the password of that server, in the keyring and in the settings file.
void ForgetPassword(const std::string& host, int port, bool tls, TClientConfigX& config = ClientConfig());

// True while the keyring answers (false once it has failed in this process).
bool KeyringAvailable();

// A password kept in the settings file by an earlier version moves into the keyring, bound to the
// server the settings point at, and is cleared from the file (saved). Nothing happens without a
// keyring or without such a password. True when a password was moved.
bool MigrateStoredPassword(TClientConfigX& config);

}  // namespace zt::platform
