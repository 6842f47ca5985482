#include "platform/bridge_message.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>

#include "base/glib_holders.hpp"
#include "platform/path_text.hpp"

namespace korvane::platform {
namespace {

// The library's tree builder, except for the array at {"args": {"bytes": [...]}}: while its
// elements are integers 0 to 255 they go into one byte buffer, which becomes a binary value.
// The first element of another kind replays the buffer as numbers and the array is built as
// usual from there. Keys that an object inside the arguments gives twice are noted by their
// place, since the tree keeps only the last value.
class BridgeSax : public nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  explicit BridgeSax(json& root) : Base(root, true) {}

  bool null() { return element() && plain() && Base::null(); }
  bool boolean(bool value) { return element() && plain() && Base::boolean(value); }
  bool number_integer(number_integer_t value) { return element() && plain() && Base::number_integer(value); }
  bool number_unsigned(number_unsigned_t value) {
    element();
    if (collecting_ && value <= 255) {
      bytes_.push_back(static_cast<std::uint8_t>(value));
      return true;
    }
    return plain() && Base::number_unsigned(value);
  }
  bool number_float(number_float_t value, const string_t& text) {
    return element() && plain() && Base::number_float(value, text);
  }
  bool string(string_t& value) {
    if (frames_.size() == 1 && key_ == "command") command_ = value;
    return element() && plain() && Base::string(value);
  }
  bool binary(binary_t& value) { return element() && plain() && Base::binary(value); }
  bool start_object(std::size_t elements) {
    if (!element() || !plain()) return false;
    open(true);
    path_.push_back(std::move(key_));
    key_.clear();
    in_key_ = true;
    return Base::start_object(elements);
  }
  bool end_object() {
    frames_.pop_back();
    path_.pop_back();
    in_key_ = !frames_.empty() && frames_.back().object;
    return Base::end_object();
  }
  bool key(string_t& name) {
    note_key(name);
    key_ = name;
    in_key_ = false;
    return Base::key(name);
  }
  bool start_array(std::size_t elements) {
    if (!element() || !plain()) return false;
    open(false);
    in_key_ = false;
    if (path_.size() == 2 && path_[1] == "args" && key_ == "bytes") {
      collecting_ = true;
      bytes_.clear();
      key_.clear();
      path_.push_back("bytes");
      return true;
    }
    path_.push_back(std::move(key_));
    key_.clear();
    return Base::start_array(elements);
  }
  bool end_array() {
    frames_.pop_back();
    path_.pop_back();
    in_key_ = !frames_.empty() && frames_.back().object;
    if (collecting_) {
      collecting_ = false;
      binary_t value(std::move(bytes_));
      return Base::binary(value);
    }
    return Base::end_array();
  }

 private:
  // Leaves the byte buffer for the usual tree: what was collected becomes numbers.
  bool plain() {
    if (!collecting_) return true;
    collecting_ = false;
    if (!Base::start_array(bytes_.size())) return false;
    for (std::uint8_t byte : bytes_) {
      if (!Base::number_unsigned(byte)) return false;
    }
    bytes_.clear();
    return true;
  }

  // One open array or object: its place in its parent, and what it holds so far.
  struct Frame {
    bool object;
    std::string token;              ///< the key or array place it sits under
    std::size_t elements = 0;       ///< an array's values so far
    std::vector<std::string> keys;  ///< an object's keys so far, sorted
  };

  // A value starts: in an array it takes the next place; in an object a key comes next.
  bool element() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().elements;
    in_key_ = !frames_.empty() && frames_.back().object;
    return true;
  }
  void open(bool object) {
    std::string token;
    if (!frames_.empty()) {
      token = frames_.back().object ? key_ : std::to_string(frames_.back().elements - 1);
    }
    frames_.push_back({object, std::move(token), 0, {}});
  }
  // Inside the arguments (the root object's "args"), a key the object already holds is noted.
  void note_key(const std::string& name) {
    auto& seen = frames_.back().keys;
    const auto at = std::lower_bound(seen.begin(), seen.end(), name);
    if (at == seen.end() || *at != name) {
      seen.insert(at, name);
      return;
    }
    if (frames_.size() < 2 || frames_[1].token != "args" || !frames_[0].object) return;
    JsonKeyPath place;
    for (std::size_t i = 2; i < frames_.size(); ++i) place.push_back(frames_[i].token);
    place.push_back(name);
    repeated_.push_back(std::move(place));
  }

 public:
  std::vector<JsonKeyPath> take_repeated() { return std::move(repeated_); }

  // The reader found no text where a string of the arguments was: one that holds a lone UTF-16
  // surrogate escape ("\ud800") is no Unicode, which the page can send all the same (a lone
  // half of a pair in a JavaScript string). That error names the argument, as the argument
  // reader does; other errors stay the reader's.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& last_token, const Exception& ex) {
    const auto escape = lone_surrogate_escape(last_token);
    const bool in_args = frames_.size() == 1 ? !in_key_ && key_ == "args"
                                             : frames_.size() > 1 && frames_[1].token == "args";
    if (!escape || std::string_view(ex.what()).find("surrogate") == std::string_view::npos || !in_args) {
      return Base::parse_error(position, last_token, ex);
    }
    std::string field;
    for (std::size_t i = 2; i < frames_.size(); ++i) append_place(field, frames_[i - 1].object, frames_[i].token);
    const bool in_key = frames_.size() > 1 && frames_.back().object && in_key_;
    if (frames_.size() > 1 && !in_key) {
      append_place(field, frames_.back().object,
                   frames_.back().object ? key_ : std::to_string(frames_.back().elements));
    }
    if (field.empty()) field = "args";
    const std::string reason = std::string(in_key ? "a key" : "the text") + " holds a lone UTF-16 surrogate (" +
                               *escape + "), which is no character";
    args_error_ = command_ ? "invalid args `" + field + "` for command `" + *command_ + "`: " + reason
                           : "invalid args `" + field + "`: " + reason;
    return false;
  }
  const std::optional<std::string>& args_error() const { return args_error_; }

 private:
  static void append_place(std::string& field, bool in_object, const std::string& token) {
    if (!in_object) {
      field += "[" + token + "]";
      return;
    }
    if (!field.empty()) field += ".";
    field += token;
  }
  // The last \uXXXX escape of a surrogate in what the reader had read of the string.
  static std::optional<std::string> lone_surrogate_escape(const std::string& token) {
    for (std::size_t at = token.rfind("\\u"); at != std::string::npos; at = at ? token.rfind("\\u", at - 1) : std::string::npos) {
      if (at + 6 > token.size()) continue;
      const std::string hex = token.substr(at + 2, 4);
      if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) continue;
      const unsigned long unit = std::stoul(hex, nullptr, 16);
      if (unit >= 0xD800 && unit <= 0xDFFF) return token.substr(at, 6);
    }
    return std::nullopt;
  }

  std::vector<std::string> path_;
  std::string key_;
  std::optional<std::string> command_;
  bool in_key_ = false;
  std::optional<std::string> args_error_;
  bool collecting_ = false;
  std::vector<std::uint8_t> bytes_;
  std::vector<Frame> frames_;
  std::vector<JsonKeyPath> repeated_;
};

Result<json> parse_request_text(std::string_view text, std::vector<JsonKeyPath>& repeated,
                                std::optional<std::string>& args_error) {
  // A byte-order mark is not ours, as everywhere else; the rest is the strict reader's rules.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail("byte order mark at the start of the text");
  }
  if (auto deep = json_depth_error(text)) return fail(*deep);
  json value;
  BridgeSax builder(value);
  try {
    if (!json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false)) {
      args_error = builder.args_error();
      return fail("syntax error");
    }
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  repeated = builder.take_repeated();
  return value;
}

// The bridge script sends a call without arguments as exactly {"command":NAME,"args":{}}: that
// text is read without building a tree. Only names of plain characters qualify, so there is no
// escape, no encoding and no second key to read; anything else takes the full reader.
std::optional<BridgeRequest> argless_request(std::string_view text) {
  constexpr std::string_view head = R"({"command":")";
  constexpr std::string_view tail = R"(","args":{}})";
  if (text.size() <= head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) {
    return std::nullopt;
  }
  const std::string_view name = text.substr(head.size(), text.size() - head.size() - tail.size());
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  });
  if (!plain) return std::nullopt;
  return BridgeRequest{std::string(name), json::object(), {}};
}

}  // namespace

Result<BridgeRequest> parse_bridge_message(std::string_view text) {
  if (auto request = argless_request(text)) return std::move(*request);
  std::vector<JsonKeyPath> repeated;
  std::optional<std::string> args_error;
  auto parsed = parse_request_text(text, repeated, args_error);
  if (args_error) return fail(*args_error);
  if (!parsed) return fail("malformed IPC message: " + parsed.error());
  if (!parsed->is_object()) return fail("malformed IPC message: not an object");
  const auto command = parsed->find("command");
  if (command == parsed->end() || !command->is_string()) {
    return fail("malformed IPC message: no command name");
  }
  BridgeRequest request{command->get<std::string>(), json::object(), {}};
  if (const auto args = parsed->find("args"); args != parsed->end()) {
    request.args = std::move(*args);
    request.repeated_keys = std::move(repeated);
  }
  return request;
}

std::string encode_bridge_value(std::string_view value) {
  constexpr std::string_view open = "{\"ok\":";
  std::string out;
  out.reserve(open.size() + value.size() + 1);
  return out.append(open).append(value).append("}");
}

std::string encode_bridge_answer(const Result<ordered_json>& answer) {
  // Text made beforehand goes in as it is, not copied into the envelope as a value and dumped.
  if (answer.ok()) {
    if (auto text = serialized_text(answer.value())) return encode_bridge_value(*text);
  }
  ordered_json envelope = ordered_json::object();
  if (answer.ok()) {
    envelope["ok"] = answer.value();
  } else {
    envelope["error"] = answer.error();
  }
  return dump_compact(envelope);
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < uri_list.size()) {
    std::size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    GText hostname;
    GText filename(g_filename_from_uri(line.c_str(), hostname.out(), nullptr));
    // A file on another host is no local path.
    const bool local = filename && (!hostname || g_strcmp0(hostname.get(), "localhost") == 0) &&
                       g_path_is_absolute(filename.get());
    if (local) paths.push_back(path_to_text(filename.get()));
  }
  return paths;
}

}  // namespace korvane::platform
