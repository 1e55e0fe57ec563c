#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "common/unicode.h"

namespace zt::platform {

namespace {

const SecretSchema* Schema() {
    static const SecretSchema* schema =
        secret_schema_new("org.ztclient.SignInPassword", SECRET_SCHEMA_NONE, "server", SECRET_SCHEMA_ATTRIBUTE_STRING,
                          "port", SECRET_SCHEMA_ATTRIBUTE_INTEGER, "tls", SECRET_SCHEMA_ATTRIBUTE_BOOLEAN, nullptr);
    return schema;
}

std::atomic<bool> gKeyringFailed{false};

// Records a failed keyring call: from now on the settings file is used, and standard error says so
// once.
void KeyringFailed(GError* error) {
    static std::once_flag told;
    std::call_once(told, [error] {
        std::fprintf(stderr,
                     "%s: no desktop keyring (%s); the remembered password is kept in the settings file instead.\n",
                     program_invocation_short_name,
                     error && error->message ? error->message : "the Secret Service does not answer");
    });
    gKeyringFailed = true;
    if (error) g_error_free(error);
}

// The settings file's password belongs to the server the settings point at.
bool SettingsServerIs(const TClientConfigX& config, const std::string& host, int port, bool tls) {
    return AsciiLower(config.ServerHost()) == AsciiLower(host) && config.ServerPort() == port && config.IsSSL() == tls;
}

}  // namespace

bool KeyringAvailable() { return !gKeyringFailed; }

std::string LoadPassword(const std::string& host, int port, bool tls, const TClientConfigX& config) {
    if (KeyringAvailable()) {
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, "server", AsciiLower(host).c_str(),
                                                   "port", port, "tls", tls ? TRUE : FALSE, nullptr);
        if (!error) {
            std::string password = found ? found : "";
            secret_password_free(found);
            return password;
        }
        KeyringFailed(error);
    }
    return SettingsServerIs(config, host, port, tls) ? config.LoginPassword() : std::string();
}

void StorePassword(const std::string& host, int port, bool tls, const std::string& password, TClientConfigX& config) {
    if (password.empty()) {
        ForgetPassword(host, port, tls, config);
        return;
    }
    if (KeyringAvailable()) {
        const std::string label = "ZtClient sign-in password for " + host + ":" + std::to_string(port);
        GError* error = nullptr;
        const gboolean ok = secret_password_store_sync(
            Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr, &error, "server",
            AsciiLower(host).c_str(), "port", port, "tls", tls ? TRUE : FALSE, nullptr);
        if (ok && !error) {
            config.SetLoginPassword("");  // no copy stays in the file
            return;
        }
        KeyringFailed(error);
    }
    config.SetLoginPassword(password);
}

void ForgetPassword(const std::string& host, int port, bool tls, TClientConfigX& config) {
    if (KeyringAvailable()) {
        GError* error = nullptr;
        secret_password_clear_sync(Schema(), nullptr, &error, "server", AsciiLower(host).c_str(), "port", port, "tls",
                                   tls ? TRUE : FALSE, nullptr);
        if (error) KeyringFailed(error);
    }
    config.SetLoginPassword("");
}

bool MigrateStoredPassword(TClientConfigX& config) {
    const std::string password = config.LoginPassword();
    if (password.empty() || !KeyringAvailable()) return false;
    StorePassword(config.ServerHost(), config.ServerPort(), config.IsSSL(), password, config);
    if (!config.LoginPassword().empty()) return false;  // the keyring failed: the file keeps it
    config.Save();
    return true;
}

}  // namespace zt::platform
