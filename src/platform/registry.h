// A small registry of our own: keys under the roots the client uses, each with named text values,
// kept in one file in the config folder ("registry.reg", a text form close to the .reg export format).
// Key and value names compare without regard to ASCII case; the empty value name is the key's default
// value. Every change re-reads the file under a lock and rewrites it whole through a rename, so that
// concurrent processes do not lose each other's changes and a crash never leaves half a file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zt::platform {

enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine };

// "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE".
const char* RegRootName(RegRoot root);

class Registry {
public:
    // The registry file of this user: the config folder + "registry.reg".
    static std::string DefaultFile();

    explicit Registry(std::string filePath = DefaultFile());

    const std::string& FilePath() const { return FPath; }

    // Re-reads the file (missing or unreadable: empty registry).
    void Reload();

    bool KeyExists(RegRoot root, const std::string& key) const;
    std::optional<std::string> ReadString(RegRoot root, const std::string& key, const std::string& name) const;
    // Names of the values and of the direct sub-keys of a key.
    std::vector<std::string> ValueNames(RegRoot root, const std::string& key) const;

    // Changes are saved at once; false when the file cannot be written (the change is then dropped).
    bool CreateKey(RegRoot root, const std::string& key);
    bool WriteString(RegRoot root, const std::string& key, const std::string& name, const std::string& value);
    bool DeleteValue(RegRoot root, const std::string& key, const std::string& name);
    // Deletes the key with its values and all its sub-keys.
    bool DeleteKey(RegRoot root, const std::string& key);

    // The file text of the current content (what Save writes).
    std::string ToText() const;

private:
    struct Key {
        std::string Path;  // as first written, "ROOT\a\b"
        std::vector<std::pair<std::string, std::string>> Values;
    };
    template <class F>
    bool Change(F&& f);
    void ParseText(const std::string& text);
    Key& EnsureKeyPath(const std::string& full);
    static std::string FullKey(RegRoot root, const std::string& key);

    std::string FPath;
    std::map<std::string, Key> FKeys;  // by upper-case full key path
};

}  // namespace zt::platform
