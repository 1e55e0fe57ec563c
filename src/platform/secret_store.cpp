#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "common/unicode.h"
#include "platform/shared_library.h"

namespace zt::platform {

namespace {

// libsecret, loaded when a password is first looked up or stored (most runs of ztcli never do):
// its functions through this table; its headers give only the types.
struct TSecretApi {
    decltype(&secret_schema_new) SchemaNew = nullptr;
    decltype(&secret_password_lookup_sync) LookupSync = nullptr;
    decltype(&secret_password_store_sync) StoreSync = nullptr;
    decltype(&secret_password_clear_sync) ClearSync = nullptr;
    decltype(&secret_password_free) PasswordFree = nullptr;
    decltype(&g_error_free) ErrorFree = nullptr;  // GLib's, which libsecret brings along
    const SecretSchema* Schema = nullptr;
};

// The table, looked up once for the process; null when libsecret is missing (why in error).
const TSecretApi* SecretApi(std::string& error) {
    struct TLoaded {
        std::unique_ptr<TSharedLibrary> Library;
        TSecretApi Api;
        std::string Error;
        bool Ok = false;
    };
    // Never destroyed, and the library never unloaded: GLib keeps threads and state of its own.
    static const TLoaded* loaded = [] {
        auto* l = new TLoaded;
        l->Library = std::make_unique<TSharedLibrary>(std::initializer_list<const char*>{"libsecret-1.so.0"});
        TSharedLibrary* lib = l->Library.get();
        TSecretApi& a = l->Api;
        l->Ok = lib->Bind(a.SchemaNew, "secret_schema_new") && lib->Bind(a.LookupSync, "secret_password_lookup_sync") &&
                lib->Bind(a.StoreSync, "secret_password_store_sync") &&
                lib->Bind(a.ClearSync, "secret_password_clear_sync") &&
                lib->Bind(a.PasswordFree, "secret_password_free") && lib->Bind(a.ErrorFree, "g_error_free");
        if (l->Ok) {
            a.Schema =
                a.SchemaNew("org.ztclient.SignInPassword", SECRET_SCHEMA_NONE, "server", SECRET_SCHEMA_ATTRIBUTE_STRING,
                            "port", SECRET_SCHEMA_ATTRIBUTE_INTEGER, "tls", SECRET_SCHEMA_ATTRIBUTE_BOOLEAN, nullptr);
            l->Ok = a.Schema != nullptr;
        }
        if (!l->Ok) l->Error = "libsecret could not be loaded: " + (lib->Error().empty() ? "no schema" : lib->Error());
        return l;
    }();
    error = loaded->Error;
    return loaded->Ok ? &loaded->Api : nullptr;
}

std::atomic<bool> gKeyringFailed{false};

// Records a failed keyring call: from now on the settings file is used, and standard error says so
// once.
void KeyringFailed(const std::string& why) {
    static std::once_flag told;
    std::call_once(told, [&why] {
        std::fprintf(stderr,
                     "%s: no desktop keyring (%s); the remembered password is kept in the settings file instead.\n",
                     program_invocation_short_name, why.empty() ? "the Secret Service does not answer" : why.c_str());
    });
    gKeyringFailed = true;
}

void KeyringFailed(const TSecretApi& api, GError* error) {
    KeyringFailed(error && error->message ? std::string(error->message) : std::string());
    if (error) api.ErrorFree(error);
}

// The table while the keyring may answer; null (and the keyring counted as failed) without libsecret.
const TSecretApi* Keyring() {
    if (gKeyringFailed) return nullptr;
    std::string why;
    const TSecretApi* api = SecretApi(why);
    if (!api) KeyringFailed(why);
    return api;
}

// The settings file's password belongs to the server the settings point at.
bool SettingsServerIs(const TClientConfigX& config, const std::string& host, int port, bool tls) {
    return AsciiLower(config.ServerHost()) == AsciiLower(host) && config.ServerPort() == port && config.IsSSL() == tls;
}

}  // namespace

bool KeyringAvailable() { return !gKeyringFailed; }

std::string LoadPassword(const std::string& host, int port, bool tls, const TClientConfigX& config) {
    if (const TSecretApi* api = Keyring()) {
        GError* error = nullptr;
        gchar* found = api->LookupSync(api->Schema, nullptr, &error, "server", AsciiLower(host).c_str(), "port", port,
                                       "tls", tls ? TRUE : FALSE, nullptr);
        if (!error) {
            std::string password = found ? found : "";
            api->PasswordFree(found);
            return password;
        }
        KeyringFailed(*api, error);
    }
    return SettingsServerIs(config, host, port, tls) ? config.LoginPassword() : std::string();
}

void StorePassword(const std::string& host, int port, bool tls, const std::string& password, TClientConfigX& config) {
    if (password.empty()) {
        ForgetPassword(host, port, tls, config);
        return;
    }
    if (const TSecretApi* api = Keyring()) {
        const std::string label = "ZtClient sign-in password for " + host + ":" + std::to_string(port);
        GError* error = nullptr;
        const gboolean ok =
            api->StoreSync(api->Schema, SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr, &error,
                           "server", AsciiLower(host).c_str(), "port", port, "tls", tls ? TRUE : FALSE, nullptr);
        if (ok && !error) {
            config.SetLoginPassword("");  // no copy stays in the file
            return;
        }
        KeyringFailed(*api, error);
    }
    config.SetLoginPassword(password);
}

void ForgetPassword(const std::string& host, int port, bool tls, TClientConfigX& config) {
    if (const TSecretApi* api = Keyring()) {
        GError* error = nullptr;
        api->ClearSync(api->Schema, nullptr, &error, "server", AsciiLower(host).c_str(), "port", port, "tls",
                       tls ? TRUE : FALSE, nullptr);
        if (error) KeyringFailed(*api, error);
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
