#pragma once
/// The settings document: a JSON value to `Settings` and back.
///
/// Reading takes a record in object form (keys name fields; unknown keys are skipped; keys are
/// visited in ascending byte order) or array form (elements fill the fields in declaration
/// order). Every field is optional and takes its default when absent, but a present value must
/// have its field's kind exactly: null is refused, integers must be written as integers within
/// their width. Only the first failure is reported, in one of three forms:
///   "invalid type: <value found>, expected <kind or record>"
///   "invalid value: <integer found>, expected u32|u16|u8"
///   "invalid length <n>, expected fewer elements in array"
/// The same rules hold for every nested record.
///
/// The machine-dependent defaults (the local profile with its probed stdio URL, the inbox folder)
/// are built only when their field is absent. Writing gives every field of every record, in
/// declaration order. Pure functions; safe from any thread.

#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "settings/settings.hpp"

namespace korvane::settings {

/// Reads a value in place (the command road: the caller keeps the value).
Result<Settings> settings_from_json(const json& value,
                                    const DefaultsSource& source = system_defaults_source());
Result<Settings> settings_from_json(const ordered_json& value,
                                    const DefaultsSource& source = system_defaults_source());
/// Takes the value over and moves its texts and lists into the record (the stored road).
Result<Settings> settings_from_json(json&& value,
                                    const DefaultsSource& source = system_defaults_source());

/// Every field in declaration order, nested records as objects with all their members.
ordered_json settings_to_json(const Settings& settings);

/// The stored form: `settings_to_json` with two-space indentation, no final line break.
std::string settings_document_text(const Settings& settings);

}  // namespace korvane::settings
