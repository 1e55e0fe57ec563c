/*
 * Reads attribute values out of a tag's text, and rewrites HTML so that images the view will not
 * show are left out. DropUnshownImages walks the markup tag by tag with TagEnd and reads each
 * image's src and alt through HtmlAttribute.
 */
#include "preview/html_text.h"

#include <cctype>

#include "common/unicode.h"

namespace zt {

std::string HtmlAttribute(std::string_view tag, std::string_view name) {
    // Names are found in a lower-cased copy, but values are cut from tag itself with the same
    // index, so a value keeps its case.
    std::string lower = AsciiLower(tag);
    size_t at = 0;
    while ((at = lower.find(name, at)) != std::string::npos) {
        bool boundary = at == 0 || !std::isalnum(static_cast<unsigned char>(lower[at - 1]));
        size_t p = at + name.size();
        while (p < lower.size() && lower[p] == ' ') ++p;
        // Spaces may stand around "=", as in alt = "x". A name not followed by "=", or found
        // inside a longer word (such as "id" inside "hidden"), is passed over.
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
            // An unclosed quote runs the value to the end of the tag text.
            return std::string(tag.substr(p + 1, end == std::string_view::npos ? std::string_view::npos : end - p - 1));
        }
        size_t end = p;
        while (end < tag.size() && tag[end] != ' ' && tag[end] != '>' && tag[end] != '/') ++end;
        return std::string(tag.substr(p, end - p));
    }
    return {};
}

namespace {

// The '>' that ends the tag opened at open, past quoted attribute values; npos when none.
size_t TagEnd(const std::string& html, size_t open) {
    for (size_t p = open + 1; p < html.size(); ++p) {
        char c = html[p];
        if (c == '>') return p;
        if (c == '"' || c == '\'') {
            // Only a quote that opens an attribute value (name="...") is one.
            size_t before = html.find_last_not_of(" \t\r\n", p - 1);
            // This way the '>' in title="a>b" does not end the tag, and an apostrophe that follows
            // no '=' is not taken for a quote.
            if (before == std::string::npos || html[before] != '=') continue;
            size_t q = html.find(c, p + 1);
            if (q == std::string::npos) return html.find('>', open);  // an unclosed quote is text
            p = q;
        }
    }
    return std::string::npos;
}

}  // namespace

std::string DropUnshownImages(const std::string& html, const std::function<bool(const std::string& src)>& shown) {
    std::string out;
    out.reserve(html.size());
    size_t p = 0;
    while (p < html.size()) {
        size_t open = html.find('<', p);
        if (open == std::string::npos) break;
        size_t close = TagEnd(html, open);
        // A '<' with no closing '>' stops the walk, and the rest is appended unchanged below.
        if (close == std::string::npos) break;
        std::string_view tag(html.data() + open + 1, close - open - 1);
        // Only "img" followed by a space, '/' or the end of the tag counts, so <imgx> and <image>
        // are copied as they are.
        bool image = tag.size() >= 3 && AsciiLower(tag.substr(0, 3)) == "img" &&
                     (tag.size() == 3 || std::isspace(static_cast<unsigned char>(tag[3])) || tag[3] == '/');
        out.append(html, p, open - p);
        if (image && !shown(HtmlAttribute(tag, "src"))) {
            // The alt text stays text: no markup of its own.
            for (char c : HtmlAttribute(tag, "alt")) {
                if (c == '<') out += "&lt;";
                else if (c == '>') out += "&gt;";
                else out += c;
            }
        } else {
            out.append(html, open, close + 1 - open);
        }
        p = close + 1;
    }
    out.append(html, p, std::string::npos);
    return out;
}

}  // namespace zt
