// Small readings and rewrites of HTML text shared by the help-file and mail views.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zt {

// Value of an attribute in a tag's text (name="value", name='value' or name=value); "" when absent.
// The name is matched without regard to ASCII case; pass it in lower case.
std::string HtmlAttribute(std::string_view tag, std::string_view name);

// The HTML with every <img> whose source shown() refuses replaced by its alt text (nothing when it
// has none), so a picture the view does not load leaves no broken-picture mark.
std::string DropUnshownImages(const std::string& html, const std::function<bool(const std::string& src)>& shown);

}  // namespace zt
