/*
 * Takes stock of the helper programs on the machine and turns the result into a JSON record.
 * check_environment fills an EnvironmentCheck from PATH look-ups, the runtime probe and a text
 * test on the interpreter path. The record derives its dependency states from the stored flags on
 * request, so flag and state cannot disagree.
 */
#include "runtime/environment_check.hpp"

#include "base/utf8.hpp"

namespace korvane::runtime {

const char* dependency_state_name(DependencyState state) {
  switch (state) {
    case DependencyState::Available: return "available";
    case DependencyState::Missing: return "missing";
    case DependencyState::RequiresAdmin: return "requires_admin";
    case DependencyState::NotAvailableOnPlatform: return "not_available_on_platform";
  }
  // Reached only by a value outside the enum; it then reads as "missing" instead of leaving the
  // function without a result.
  return "missing";
}

DependencyState EnvironmentCheck::libreoffice_state() const {
  return soffice ? DependencyState::Available : DependencyState::Missing;
}

DependencyState EnvironmentCheck::pdftotext_state() const {
  return pdftotext ? DependencyState::Available : DependencyState::Missing;
}

ordered_json EnvironmentCheck::to_json() const {
  ordered_json out = ordered_json::object();
  out["quick_action_installed"] = quick_action_installed;
  out["quick_action_current"] = quick_action_current;
  out["python_bundled"] = python_bundled;
  out["soffice"] = soffice;
  out["pdftotext"] = pdftotext;
  out["claude"] = claude;
  out["brew"] = brew;
  out["local_brain_runtime"] = runtime_name(runtime.runtime);
  out["local_brain_runtime_reason"] = runtime.reason;
  out["libreoffice_state"] = dependency_state_name(libreoffice_state());
  out["pdftotext_state"] = dependency_state_name(pdftotext_state());
  return out;
}

bool is_bundled_python(std::string_view interpreter_path) {
  std::string path(interpreter_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Lower-casing follows the separator change, so "C:\App\Resources\Python\python.exe" becomes
  // "c:/app/resources/python/python.exe" and matches the first pattern.
  path = utf8::to_lower(utf8::decode_lossy(path));
  if (path.find("/resources/python/") != std::string::npos) return true;
  const std::string_view tail = "/python/bin/python3";
  // The tail is 19 characters long; testing the size first keeps the unsigned subtraction from
  // wrapping on shorter paths.
  return path.size() >= 19 && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}

EnvironmentCheck check_environment(const Discovery& d, const std::string& interpreter_path) {
  EnvironmentCheck check;
  check.soffice = where_exe(d, "soffice");
  check.pdftotext = where_exe(d, "pdftotext");
  check.runtime = probe_bun_runtime(d);
  check.brew = where_exe(d, "brew");
  check.claude = where_exe(d, "claude");
  check.python_bundled = is_bundled_python(interpreter_path);
  return check;
}

}  // namespace korvane::runtime
