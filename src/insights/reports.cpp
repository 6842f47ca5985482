#include "insights/reports.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/date.hpp"

namespace korvane::insights {

std::string file_label_slug(std::string_view label) {
  std::string part = utf8::trim(utf8::cut_chars(utf8::trim(sanitize_file_name(label)), 80));
  return part.empty() ? std::string("Bericht") : part;
}

}  // namespace korvane::insights
