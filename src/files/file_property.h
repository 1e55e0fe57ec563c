// The document-property page of the server, seen from the client: the script that fills the page
// from a property text when it has loaded, and the script that runs the page's own check and reads
// its answer. The page offers fillProperty() (reading hidden inputs "h_FilePrt" + id) and
// checkFilePrt() (setting "isOK" and "filePrt").
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zt {

// The ids named by the "proid" field (comma-separated, blanks trimmed, empty ids dropped), each
// with the value of the field named by that id (untrimmed), in proid order.
std::vector<std::pair<std::string, std::string>> PropertyValues(const std::string& prtParams);

// text as a double-quoted script string literal: quotes, backslashes, control characters and the
// two script line separators escaped, everything else kept.
std::string ScriptStringLiteral(const std::string& text);

// Appends to the page body, per value, a hidden input with the id "h_FilePrt" + id and the value
// (every "," turned into "*#*#" when the page's first element named "FilePrt" + id is a radio
// button or a check box), then runs the page's fillProperty(). A page without it is left as it is.
std::string PropertyFillScript(const std::string& prtParams);

// Runs the page's checkFilePrt() and evaluates to [isOK, filePrt] (the elements found by id, else
// by name; empty texts when missing).
std::string PropertyConfirmScript();

// The property text after "确定": the page's answer when isOK is "1"; nullopt otherwise (the
// window stays open).
std::optional<std::string> PropertyConfirmResult(const std::vector<std::string>& answer);

}  // namespace zt
