// Compiled help files (.chm) read with libchm: the pages and pictures inside, the table of
// contents and the start page. Nothing is unpacked to disk and no program is started; the text
// browser asks the reader for each page it shows. A help file is untrusted input: every object is
// read with a size limit and every path is kept inside the archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct chmFile;

namespace zt {

struct TChmTopic {
    std::string Name;   // UTF-8
    std::string Local;  // a path inside the archive ("/intro.htm"), "" for a heading
    int Depth = 0;      // 0 for the top level
};

// Where a help file keeps its objects, as far as its headers have been found sound.
struct TChmLayout {
    uint64_t DataOffset = 0;      // the plain section starts here
    uint64_t CompressedSpan = 0;  // bytes of the compressed section that can be read; 0: none
};

// Checks everything libchm takes from the file's headers before it uses it: the directory's size
// and chunks (every entry inside its chunk, no chunk chain or index that loops), and the compressed
// section's frame table and window. false with a reason when libchm must not be given the file.
bool CheckChmLayout(int fd, uint64_t fileSize, TChmLayout& layout, std::string& error);

class TChmReader {
public:
    static constexpr uint64_t kMaxObjectBytes = 64ull << 20;
    static constexpr size_t kMaxTopics = 100000;

    TChmReader() = default;
    ~TChmReader();
    TChmReader(const TChmReader&) = delete;
    TChmReader& operator=(const TChmReader&) = delete;

    // Opens the file and reads its contents and start page; false with a reason.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return FFile != nullptr; }
    // An object's bytes by its path ("/a/b.htm"); false when absent, unreadable or over the limit.
    bool Read(const std::string& path, std::string& bytes) const;
    // Every file in the archive (paths from the root, internal ones left out).
    const std::vector<std::string>& Files() const { return FFiles; }
    const std::vector<TChmTopic>& Contents() const { return FContents; }
    // The page shown first: the start page the file names, else the first topic, else the first page.
    const std::string& HomePage() const { return FHome; }

private:
    void ReadSystem(std::string& contentsFile, std::string& home) const;
    chmFile* FFile = nullptr;
    uint64_t FFileSize = 0;
    TChmLayout FLayout;
    std::vector<std::string> FFiles;
    std::vector<TChmTopic> FContents;
    std::string FHome;
};

// The topics of a sitemap (.hhc): each <object type="text/sitemap"> with its "Name" and "Local"
// parameters, nested by <ul>. Names are decoded as UTF-8 when valid, else as the legacy code page.
std::vector<TChmTopic> ParseChmSitemap(std::string_view html, size_t maxTopics = TChmReader::kMaxTopics);

// A link of a page resolved against the page's path: "#..." and "?..." dropped, "." and ".."
// folded without leaving the root, "ms-its:" and "mk:@MSITStore:" prefixes read; "" for links that
// leave the archive (http:, mailto:, javascript:, other files).
std::string ResolveChmLink(const std::string& pagePath, std::string_view link);

}  // namespace zt
