/*
 * Builds the two script texts run in the server's property page and reads the answer of the
 * second. PropertyFillScript turns the property text into id/value pairs through PropertyValues
 * and embeds each side as a literal made by ScriptStringLiteral. PropertyConfirmScript runs
 * afterwards, and its two-element answer goes to PropertyConfirmResult.
 */
#include "files/file_property.h"

#include <cstdio>

#include "common/strutil.h"
#include "common/tagtext.h"

namespace zt {

std::vector<std::pair<std::string, std::string>> PropertyValues(const std::string& prtParams) {
    std::vector<std::pair<std::string, std::string>> out;
    // An id named twice in proid yields two pairs carrying the same value.
    for (const std::string& id : SplitText(GetTagValue(prtParams, "proid"), ','))
        out.emplace_back(id, GetTagValue(prtParams, id, false));
    return out;
}

std::string ScriptStringLiteral(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                            static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string PropertyFillScript(const std::string& prtParams) {
    // Example: id "3" with value "a,b" gives [["3","a,b"]].
    std::string values = "[";
    for (const auto& [id, value] : PropertyValues(prtParams)) {
        // A comma goes before every pair but the first; with no ids the array stays "[]" and the
        // script only runs fillProperty.
        if (values.size() > 1) values += ",";
        values += '[';
        values += ScriptStringLiteral(id);
        values += ',';
        values += ScriptStringLiteral(value);
        values += ']';
    }
    values += "]";
    return "(function(){var v=" + values +
           ";for(var i=0;i<v.length;i++){var id=v[i][0],s=v[i][1];"
           "var e=document.getElementsByName('FilePrt'+id)[0];"
           "if(e&&(e.type==='radio'||e.type==='checkbox'))s=s.split(',').join('*#*#');"
           "var h=document.createElement('input');h.type='hidden';h.id='h_FilePrt'+id;h.value=s;"
           "document.body.appendChild(h);}"
           "if(typeof fillProperty==='function')fillProperty();})()";
}

std::string PropertyConfirmScript() {
    // checkFilePrt runs first, so f then reads the isOK and filePrt values it has set.
    return "(function(){if(typeof checkFilePrt==='function')checkFilePrt();"
           "function f(n){var e=document.getElementById(n)||document.getElementsByName(n)[0];"
           "return e&&e.value!==undefined?String(e.value):'';}"
           "return [f('isOK'),f('filePrt')];})()";
}

std::optional<std::string> PropertyConfirmResult(const std::vector<std::string>& answer) {
    // Anything other than exactly "1", including an answer with fewer than two entries, keeps the
    // window open.
    if (answer.size() < 2 || answer[0] != "1") return std::nullopt;
    return answer[1];
}

}  // namespace zt
