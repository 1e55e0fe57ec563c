/*
 * Keeps an INI file as lines in memory: a preamble of the lines before the first header, then
 * sections that each own the lines after their "[name]" header, verbatim. Readers search this copy
 * and match names without regard to ASCII case. Each writer calls Reload first, changes one line
 * or section, then calls Save, which rebuilds the whole text from the preamble and the sections.
 */
#include "common/inifile.h"

#include "common/folders.h"
#include "common/textfile.h"
#include "common/unicode.h"

namespace zt {

namespace {

bool SameName(const std::string& a, const std::string& b) { return AsciiLower(a) == AsciiLower(b); }

// Strips CR and LF before anything is written, so one call can never add extra lines or a forged
// header to the file.
std::string OneLine(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// The key of a "key=value" line; false for comments, blank lines and lines without "=".
bool KeyOf(const std::string& line, std::string& key, std::string* value = nullptr) {
    const std::string t = TrimControl(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') return false;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = TrimControl(t.substr(0, eq));
    if (value) *value = TrimControl(t.substr(eq + 1));
    return true;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) { Reload(); }

void TIniFile::Reload() {
    FPreamble.clear();
    FSections.clear();
    const std::string text = LoadTextFile(FFileName);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // The text is split at LF only, so a CR before it is dropped here; Save writes LF alone,
        // so a CRLF file comes back with LF endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end + 1;
        const std::string t = TrimControl(line);
        // A header needs '[' first and a ']' somewhere. The name is the trimmed text up to the
        // first ']', and anything after it is lost, so "[ Main ] ; x" becomes section "Main" and
        // is saved as "[Main]".
        if (t.size() >= 2 && t.front() == '[' && t.find(']') != std::string::npos) {
            FSections.push_back(Section{TrimControl(t.substr(1, t.find(']') - 1)), {}});
        } else if (FSections.empty()) {
            FPreamble.push_back(line);
        } else {
            FSections.back().lines.push_back(line);
        }
    }
}

// Returns the first matching section, so when a file has two headers with the same name, only the
// first one is read or written.
TIniFile::Section* TIniFile::Find(const std::string& section) {
    for (auto& s : FSections)
        if (SameName(s.name, section)) return &s;
    return nullptr;
}

const TIniFile::Section* TIniFile::Find(const std::string& section) const {
    for (const auto& s : FSections)
        if (SameName(s.name, section)) return &s;
    return nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    const Section* s = Find(TrimControl(section));
    if (!s) return def;
    for (const auto& line : s->lines) {
        std::string k, v;
        if (KeyOf(line, k, &v) && SameName(k, TrimControl(key))) return v;
    }
    return def;
}

bool TIniFile::SectionExists(const std::string& section) const { return Find(TrimControl(section)) != nullptr; }

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> out;
    for (const auto& s : FSections) out.push_back(s.name);
    return out;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    // Re-reading first keeps changes made to the file since this object last read it.
    Reload();
    const std::string sec = OneLine(TrimControl(section));
    const std::string k = OneLine(TrimControl(key));
    const std::string line = k + "=" + OneLine(value);
    Section* s = Find(sec);
    if (!s) {
        FSections.push_back(Section{sec, {}});
        s = &FSections.back();
    }
    bool done = false;
    for (auto& l : s->lines) {
        std::string lk;
        // Only the first line with a matching key is replaced, and it is rewritten as "key=value",
        // so its former spacing is lost.
        if (KeyOf(l, lk) && SameName(lk, k)) {
            l = line;
            done = true;
            break;
        }
    }
    if (!done) {
        // After the section's last key, before trailing blank lines.
        size_t at = s->lines.size();
        while (at > 0 && TrimControl(s->lines[at - 1]).empty()) --at;
        s->lines.insert(s->lines.begin() + static_cast<long>(at), line);
    }
    Save();
}

void TIniFile::EraseSection(const std::string& section) {
    Reload();
    const std::string sec = TrimControl(section);
    bool erased = false;
    // Removes every section with that name, not only the first; Save runs only when something was
    // removed.
    for (size_t i = 0; i < FSections.size();) {
        if (SameName(FSections[i].name, sec)) {
            FSections.erase(FSections.begin() + static_cast<long>(i));
            erased = true;
        } else {
            ++i;
        }
    }
    if (erased) Save();
}

void TIniFile::Save() const {
    std::string text;
    for (const auto& l : FPreamble) text += l + "\n";
    for (const auto& s : FSections) {
        text += "[" + s.name + "]\n";
        for (const auto& l : s.lines) text += l + "\n";
    }
    const std::string parent = ExtractParentPath(FFileName);
    if (!parent.empty()) EnsureDirectory(parent);
    WriteFileAtomic(FFileName, text, 0600);
}

}  // namespace zt
