// INI files: "[section]" lines followed by "key=value" lines. Section and key names match without
// regard to ASCII case. Every change re-reads the file, changes only its own lines (other sections,
// keys and comments are kept) and replaces the file atomically, so a crash never leaves half a file.
#pragma once

#include <string>
#include <vector>

namespace zt {

class TIniFile {
public:
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FFileName; }

    // Value of key in section (surrounding blanks trimmed); def when either is absent.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def = {}) const;
    bool SectionExists(const std::string& section) const;
    std::vector<std::string> ReadSections() const;

    // Sets key in section (creating either); line breaks in the value are dropped. Throws
    // std::system_error when the file cannot be written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Removes the section with all its keys; nothing happens when it is absent.
    void EraseSection(const std::string& section);

    // Reads the file again.
    void Reload();

private:
    struct Section {
        std::string name;                // as written in the file
        std::vector<std::string> lines;  // the lines after the header, as they are
    };
    Section* Find(const std::string& section);
    const Section* Find(const std::string& section) const;
    void Save() const;

    std::string FFileName;
    std::vector<std::string> FPreamble;  // lines before the first section
    std::vector<Section> FSections;
};

// Names of the version-control records in the configuration folder.
constexpr const char* kCheckoutRecordFile = "checkout_record.ini";
constexpr const char* kWorkpathRecordFile = "workpath_record.ini";

}  // namespace zt
