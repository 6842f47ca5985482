#pragma once
/// Stock of the machine for the onboarding and the diagnostics report: whether the engine runs on
/// the interpreter shipped in the program's folder, which helper programs the PATH search finds,
/// and which runtime can run the local GBrain. It only looks and never fails: a program that
/// cannot be found or started reads as false.
///
/// Blocks while its look-ups and the runtime probe run, one after another; safe from any thread.

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "runtime/onboarding.hpp"

namespace korvane::runtime {

/// The state of a helper program the interface may offer to install. The check produces only
/// the first two.
enum class DependencyState { Available, Missing, RequiresAdmin, NotAvailableOnPlatform };
/// "available", "missing", "requires_admin", "not_available_on_platform".
const char* dependency_state_name(DependencyState state);

struct EnvironmentCheck {
  /// The quick action has its own status command; the check always says false.
  bool quick_action_installed = false;
  bool quick_action_current = false;
  bool python_bundled = false;
  bool soffice = false;
  bool pdftotext = false;
  bool claude = false;
  bool brew = false;
  RuntimeProbe runtime;

  DependencyState libreoffice_state() const;
  DependencyState pdftotext_state() const;
  /// The record's keys in their declared order.
  ordered_json to_json() const;
};

/// Whether the engine's interpreter path lies in the program's own folder: the path with "/" for
/// "\" and lower-cased holds "/resources/python/" or ends with "/python/bin/python3".
bool is_bundled_python(std::string_view interpreter_path);

/// Looks at the machine; `interpreter_path` is the engine's interpreter.
EnvironmentCheck check_environment(const Discovery& d, const std::string& interpreter_path);

}  // namespace korvane::runtime
