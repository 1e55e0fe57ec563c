#include "preview/chm_reader.h"

#include <chm_lib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/textfile.h"
#include "preview/edit_text_codec.h"

namespace zt {

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool EndsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsPage(const std::string& path) {
    std::string l = Lower(path);
    return EndsWith(l, ".htm") || EndsWith(l, ".html");
}

// Text of the help file as UTF-8: as it is when valid, else the legacy code page (GB18030 reads
// the Chinese files, which are the common case).
std::string HelpText(std::string_view bytes) {
    if (IsUtf8Bytes(bytes)) return std::string(bytes);
    return DecodeEditText(bytes, HSL_CN).Text;
}

// Value of an attribute in a tag's text (name="value", name='value' or name=value).
std::string Attribute(std::string_view tag, std::string_view name) {
    std::string lower = Lower(tag);
    size_t at = 0;
    while ((at = lower.find(name, at)) != std::string::npos) {
        bool boundary = at == 0 || !std::isalnum(static_cast<unsigned char>(lower[at - 1]));
        size_t p = at + name.size();
        while (p < lower.size() && lower[p] == ' ') ++p;
        if (!boundary || p >= lower.size() || lower[p] != '=') {
            at += name.size();
            continue;
        }
        ++p;
        while (p < lower.size() && lower[p] == ' ') ++p;
        if (p >= tag.size()) return {};
        char quote = tag[p];
        if (quote == '"' || quote == '\'') {
            size_t end = tag.find(quote, p + 1);
            return std::string(tag.substr(p + 1, end == std::string_view::npos ? std::string_view::npos : end - p - 1));
        }
        size_t end = p;
        while (end < tag.size() && tag[end] != ' ' && tag[end] != '>' && tag[end] != '/') ++end;
        return std::string(tag.substr(p, end - p));
    }
    return {};
}

// The few entities a sitemap name holds.
std::string Unescape(std::string s) {
    static const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
                                                                   {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        size_t p = 0;
        std::string f(from);
        while ((p = s.find(f, p)) != std::string::npos) {
            s.replace(p, f.size(), to);
            p += std::string_view(to).size();
        }
    }
    return s;
}

}  // namespace

std::string ResolveChmLink(const std::string& pagePath, std::string_view link) {
    std::string l(link);
    size_t cut = l.find_first_of("#?");
    if (cut != std::string::npos) l.resize(cut);
    std::string lower = Lower(l);
    // A link into another help file, or the same one by name: keep the path after "::".
    for (const char* prefix : {"ms-its:", "mk:@msitstore:", "its:"}) {
        if (lower.rfind(prefix, 0) == 0) {
            size_t sep = l.find("::");
            if (sep == std::string::npos) return {};
            l = l.substr(sep + 2);
            lower = Lower(l);
            break;
        }
    }
    if (l.empty()) return {};
    size_t colon = l.find(':');
    size_t slash = l.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return {};  // a scheme
    std::replace(l.begin(), l.end(), '\\', '/');
    std::string base = l[0] == '/' ? std::string() : pagePath.substr(0, pagePath.rfind('/') + 1);
    std::vector<std::string> parts;
    std::string joined = base + l;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string part = joined.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out;
}

std::vector<TChmTopic> ParseChmSitemap(std::string_view html, size_t maxTopics) {
    std::vector<TChmTopic> topics;
    int depth = -1;  // the first <ul> is the top level
    bool inObject = false;
    TChmTopic current;
    size_t p = 0;
    while (p < html.size() && topics.size() < maxTopics) {
        size_t open = html.find('<', p);
        if (open == std::string_view::npos) break;
        size_t close = html.find('>', open);
        if (close == std::string_view::npos) break;
        std::string_view tag = html.substr(open + 1, close - open - 1);
        p = close + 1;
        std::string name = Lower(tag.substr(0, tag.find_first_of(" \t\r\n")));
        if (name == "ul") {
            ++depth;
        } else if (name == "/ul") {
            if (depth > -1) --depth;
        } else if (name == "object") {
            inObject = Lower(Attribute(tag, "type")) == "text/sitemap";
            current = TChmTopic{};
            current.Depth = std::max(depth, 0);
        } else if (name == "param" && inObject) {
            std::string key = Lower(Attribute(tag, "name"));
            std::string value = Attribute(tag, "value");
            if (key == "name" && current.Name.empty()) current.Name = Unescape(HelpText(value));
            if (key == "local" && current.Local.empty()) current.Local = ResolveChmLink("/", Unescape(value));
        } else if (name == "/object" && inObject) {
            inObject = false;
            if (!current.Name.empty() || !current.Local.empty()) topics.push_back(current);
        }
    }
    return topics;
}

TChmReader::~TChmReader() {
    if (FFile) chm_close(FFile);
}

namespace {
int CollectFile(chmFile*, chmUnitInfo* ui, void* context) {
    auto* files = static_cast<std::vector<std::string>*>(context);
    std::string path(ui->path, strnlen(ui->path, CHM_MAX_PATHLEN));
    // Internal objects start with "::", "#" or "$" after the root.
    if (path.size() > 1 && path[0] == '/' && path[1] != '#' && path[1] != '$' && path.back() != '/')
        files->push_back(path);
    return files->size() < TChmReader::kMaxTopics ? CHM_ENUMERATOR_CONTINUE : CHM_ENUMERATOR_SUCCESS;
}
}  // namespace

bool TChmReader::Read(const std::string& path, std::string& bytes) const {
    bytes.clear();
    if (!FFile || path.empty() || path.size() > CHM_MAX_PATHLEN) return false;
    chmUnitInfo ui{};
    if (chm_resolve_object(FFile, path.c_str(), &ui) != CHM_RESOLVE_SUCCESS) return false;
    if (ui.length > kMaxObjectBytes) return false;
    bytes.resize(static_cast<size_t>(ui.length));
    if (ui.length == 0) return true;
    LONGINT64 got = chm_retrieve_object(FFile, &ui, reinterpret_cast<unsigned char*>(bytes.data()), 0,
                                        static_cast<LONGINT64>(ui.length));
    if (got <= 0) {
        bytes.clear();
        return false;
    }
    bytes.resize(static_cast<size_t>(got));
    return true;
}

void TChmReader::ReadSystem(std::string& contentsFile, std::string& home) const {
    std::string sys;
    if (!Read("/#SYSTEM", sys) || sys.size() < 4) return;
    size_t p = 4;  // the version
    while (p + 4 <= sys.size()) {
        unsigned code = static_cast<unsigned char>(sys[p]) | static_cast<unsigned char>(sys[p + 1]) << 8;
        size_t len = static_cast<unsigned char>(sys[p + 2]) | static_cast<unsigned char>(sys[p + 3]) << 8;
        p += 4;
        if (len > sys.size() - p) break;
        std::string value = sys.substr(p, len);
        value.resize(strnlen(value.c_str(), value.size()));
        if (code == 0 && contentsFile.empty()) contentsFile = value;
        if (code == 2 && home.empty()) home = value;
        p += len;
    }
}

bool TChmReader::Open(const std::string& path, std::string& error) {
    if (FFile) chm_close(FFile);
    FFiles.clear();
    FContents.clear();
    FHome.clear();
    FFile = chm_open(path.c_str());
    if (!FFile) {
        error = "not a compiled help file";
        return false;
    }
    chm_enumerate(FFile, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, CollectFile, &FFiles);
    std::string contentsFile, home;
    ReadSystem(contentsFile, home);
    std::string contentsPath = contentsFile.empty() ? std::string() : ResolveChmLink("/", contentsFile);
    if (contentsPath.empty()) {
        auto it =
            std::find_if(FFiles.begin(), FFiles.end(), [](const std::string& f) { return EndsWith(Lower(f), ".hhc"); });
        if (it != FFiles.end()) contentsPath = *it;
    }
    std::string sitemap;
    if (!contentsPath.empty() && Read(contentsPath, sitemap)) FContents = ParseChmSitemap(sitemap);
    FHome = home.empty() ? std::string() : ResolveChmLink("/", home);
    std::string probe;
    if (FHome.empty() || !Read(FHome, probe)) {
        FHome.clear();
        for (const TChmTopic& t : FContents) {
            if (!t.Local.empty()) {
                FHome = t.Local;
                break;
            }
        }
    }
    if (FHome.empty()) {
        auto it = std::find_if(FFiles.begin(), FFiles.end(), IsPage);
        if (it != FFiles.end()) FHome = *it;
    }
    if (FHome.empty()) {
        error = "the help file holds no page";
        return false;
    }
    return true;
}

}  // namespace zt
