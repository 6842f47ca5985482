/*
 * Puts one strict front on nlohmann's parser and writer for both the sorted and the ordered type,
 * with failures returned as values. Templates hold the shared logic and thin overloads pick the
 * type. Finished JSON text can also travel inside a tagged binary value, which dump_compact writes
 * out unparsed. JsonMemberScanner at the end works without a tree: it takes an object piece by
 * piece, collects the wanted text members and uses parse_json only to decode them.
 */
#include "base/json.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvane {
namespace {

// Whether brackets outside strings nest deeper than `limit`: one pass over the text, before the
// parser builds anything. Text that is no JSON at all is left for the parser to refuse.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Jumps over the escaped character, so that an escaped quote does not end the string and
        // brackets after it are not miscounted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[]]" passes and "[[[" is refused at its third bracket. Kinds are not
      // matched: "[}" counts as closed here and is left to the parser.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The library's own tree builder, refusing a key that an object already holds. A key list per
// open object is cheaper than the parser's callback, which copies every value it reports.
template <class J>
class StrictDomParser : public nlohmann::detail::json_sax_dom_parser<J> {
  using Base = nlohmann::detail::json_sax_dom_parser<J>;

 public:
  // The `true` lets the base class throw on a syntax error, which parse_as catches and turns into
  // its error text.
  StrictDomParser(J& root, std::size_t from_depth) : Base(root, true), from_depth_(from_depth) {}

  // These functions hide the base's versions; sax_parse is a template over the handler's type and
  // so calls them directly. Each push here needs its pop in end_object, so that the last list
  // belongs to the innermost open object.
  bool start_object(std::size_t elements) {
    keys_.emplace_back();
    return Base::start_object(elements);
  }
  bool end_object() {
    keys_.pop_back();
    return Base::end_object();
  }
  bool key(typename J::string_t& name) {
    // Counts open objects only; arrays add nothing. With from_depth_ 2, a repeated key in the
    // outermost object passes, while {"a":[{"b":1,"b":2}]} is refused, as the inner object is the
    // second one open.
    if (keys_.size() >= from_depth_) {
      auto& seen = keys_.back();
      // The list is kept sorted, so one binary search finds both a duplicate and the place to
      // insert a new key.
      const auto at = std::lower_bound(seen.begin(), seen.end(), name);
      if (at != seen.end() && *at == name) {
        duplicate_ = true;
        // Returning false ends the parse at once; the flag tells parse_as why.
        return false;
      }
      seen.insert(at, name);
    }
    return Base::key(name);
  }
  bool duplicate() const { return duplicate_; }

 private:
  std::size_t from_depth_;
  std::vector<std::vector<std::string>> keys_;
  bool duplicate_ = false;
};

}  // namespace

std::string json_depth_error_text(std::size_t max_depth) {
  return "nesting deeper than " + std::to_string(max_depth) + " levels";
}

std::optional<std::string> json_depth_error(std::string_view text, std::size_t max_depth) {
  if (!nests_deeper_than(text, max_depth)) return std::nullopt;
  return json_depth_error_text(max_depth);
}

namespace {

// The two refusals that need no parser come first, so text nested too deeply never reaches the
// tree builder. Exceptions of the library's own type are caught here and become error results.
template <class J>
Result<J> parse_as(std::string_view text, JsonParseOptions options) {
  // The parser would skip a byte-order mark silently; a document that starts with one is not ours.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail("byte order mark at the start of the text");
  }
  if (auto deep = json_depth_error(text, options.max_depth)) return fail(*deep);
  try {
    // The plain path accepts repeated keys, and the last value wins.
    if (!options.reject_duplicate_keys) {
      return J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                      /*ignore_comments=*/false);
    }
    J value;
    StrictDomParser<J> builder(value, options.duplicate_keys_from_depth);
    const bool complete = J::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::detail::input_format_t::json, /*strict=*/true,
                                       /*ignore_comments=*/false);
    // Asked before `complete`, because a duplicate also makes sax_parse return false and would
    // otherwise be reported as a syntax error.
    if (builder.duplicate()) return fail("duplicate key in object");
    if (!complete) return fail("syntax error");
    return value;
  } catch (const typename J::exception& e) {
    std::string what = e.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix: it says nothing to a user.
    if (auto pos = what.find("] "); what.rfind("[json.exception.", 0) == 0 && pos != std::string::npos) {
      what.erase(0, pos + 2);
    }
    return fail(what);
  }
}

// Takes integer values only: 5 qualifies, 5.0 and "5" do not. Both limits are inclusive, and a
// value outside them gives nothing rather than being clamped.
template <class J>
std::optional<std::int64_t> exact_integer_of(const J& value, std::int64_t min, std::int64_t max) {
  // Unsigned comes first because is_number_integer is true for unsigned values as well, and
  // reading those as signed could change them.
  if (value.is_number_unsigned()) {
    const auto u = value.template get<std::uint64_t>();
    // Has to come before the cast: 9223372036854775808 would turn negative and might then pass the
    // range check.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    const auto v = static_cast<std::int64_t>(u);
    if (v < min || v > max) return std::nullopt;
    return v;
  }
  if (value.is_number_integer()) {
    const auto v = value.template get<std::int64_t>();
    if (v < min || v > max) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

// Names a value for an error message. Scalars show their content; arrays and objects only their
// kind, so a large document does not end up in the text.
template <class J>
std::string describe(const J& value) {
  switch (value.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return std::string("boolean `") + (value.template get<bool>() ? "true" : "false") + "`";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case J::value_t::number_float: {
      std::string text = value.dump();
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    // The replace handler matters here: with the default one, a string with invalid UTF-8 would
    // throw while the message is being built.
    case J::value_t::string: return "string " + value.dump(-1, ' ', false, J::error_handler_t::replace);
    case J::value_t::array: return "sequence";
    case J::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

Result<json> parse_json(std::string_view text, JsonParseOptions options) {
  return parse_as<json>(text, options);
}
Result<ordered_json> parse_ordered_json(std::string_view text, JsonParseOptions options) {
  return parse_as<ordered_json>(text, options);
}

namespace {
// Marks binary values that hold JSON text; the program holds no other binary values.
constexpr std::uint64_t kSerializedSubtype = 0x4a53;

// The text is stored as it is, neither parsed nor checked, so the caller answers for its being
// valid JSON.
template <class J>
J serialized_as(std::string_view text) {
  // Copied in one pass, without clearing the (often large) buffer first.
  const auto* first = reinterpret_cast<const std::uint8_t*>(text.data());
  typename J::binary_t::container_type bytes(first, first + text.size());
  return J::binary(std::move(bytes), kSerializedSubtype);
}

template <class J>
std::optional<std::string_view> serialized_text_of(const J& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kSerializedSubtype) return std::nullopt;
  // The view points into the value's own bytes and is good only while that value lives unchanged.
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
}  // namespace

std::string dump_compact(const json& value) {
  // Stored text goes out byte for byte, keeping its own key order and spacing. Other values are
  // dumped, with invalid UTF-8 replaced instead of throwing.
  if (auto text = serialized_text_of(value)) return std::string(*text);
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json serialized_sorted_json(std::string_view text) { return serialized_as<json>(text); }
std::optional<std::string_view> serialized_text(const json& value) { return serialized_text_of(value); }

ordered_json serialized_json(std::string_view text) { return serialized_as<ordered_json>(text); }

std::optional<std::string_view> serialized_text(const ordered_json& value) {
  return serialized_text_of(value);
}

std::string dump_compact(const ordered_json& value) {
  if (auto text = serialized_text(value)) return std::string(*text);
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}
std::string dump_pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }
std::string dump_pretty(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<std::int64_t> exact_integer(const json& value, std::int64_t min, std::int64_t max) {
  return exact_integer_of(value, min, max);
}
std::optional<std::int64_t> exact_integer(const ordered_json& value, std::int64_t min, std::int64_t max) {
  return exact_integer_of(value, min, max);
}

std::string describe_json_value(const json& value) { return describe(value); }
std::string describe_json_value(const ordered_json& value) { return describe(value); }

// ---------------------------------------------------------------------------------------------
// JsonMemberScanner

JsonMemberScanner::JsonMemberScanner(std::vector<std::string> wanted, std::size_t max_value)
    : wanted_(std::move(wanted)), max_value_(max_value) {}

namespace {
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

// A piece may end anywhere, even inside an escape or a multi-byte character: all progress is kept
// in the members, and the next call goes on from there.
void JsonMemberScanner::feed(std::string_view piece) {
  for (std::size_t i = 0; i < piece.size(); ++i) {
    // Inside a text nobody wants, only a quote or a backslash matters: skipped in one go.
    if (state_ == State::NestedText || (state_ == State::Text && !collecting_)) {
      const char* from = piece.data() + i;
      const char* end = piece.data() + piece.size();
      const char* stop = from;
      while (stop != end && *stop != '"' && *stop != '\\') ++stop;
      // Leaves `i` on the quote or backslash, which step then handles. The character after a
      // backslash is not skipped over this way, since the escape states do not enter this branch.
      i += static_cast<std::size_t>(stop - from);
      if (stop == end) return;
    }
    step(piece[i]);
  }
}

// Closes the current member. A wanted text is recorded decoded, a wanted member that is too long
// or no text is recorded as empty, and an unwanted one leaves no trace.
void JsonMemberScanner::end_value() {
  if (collecting_) {
    std::optional<std::string> text;
    // The 2 stands for the quotes. With a limit of 3, "abc" is 5 bytes and fits, while "abcd" is 6
    // and is recorded without its text. Escapes count as written, not as decoded.
    if (value_.size() <= max_value_ + 2) {
      // Checked on the whole value, because a multi-byte character may have arrived in two pieces.
      // The parser refuses invalid UTF-8, so such text is repaired first.
      const std::string valid = utf8::is_valid(value_) ? value_ : utf8::decode_lossy(value_);
      if (auto parsed = parse_json(valid); parsed && parsed->is_string()) text = parsed->get<std::string>();
    }
    found_.emplace_back(key_, std::move(text));
  } else if (std::find(wanted_.begin(), wanted_.end(), key_) != wanted_.end()) {
    found_.emplace_back(key_, std::nullopt);  // a wanted member that is no text
  }
  collecting_ = false;
  value_.clear();
  state_ = State::AfterValue;
}

// Moves the state machine by one character. Only the outer object's structure is checked: nested
// values merely have their brackets counted and scalars are passed over unread. Broken is final,
// and text() then answers nothing.
void JsonMemberScanner::step(char c) {
  switch (state_) {
    case State::Start:
      if (c == '{') state_ = State::FirstKey;
      else if (!is_json_space(c)) state_ = State::Broken;
      return;
    case State::FirstKey:
    case State::ExpectKey:
      if (c == '"') {
        key_.clear();
        state_ = State::Key;
      } else if (c == '}' && state_ == State::FirstKey) {
        // Allowed only before the first key. After a comma the state is ExpectKey, where a brace
        // breaks the scan, so {"a":1,} is refused.
        state_ = State::Done;  // the empty object
      } else if (!is_json_space(c)) {
        state_ = State::Broken;
      }
      return;
    case State::Key:
      if (c == '"') {
        state_ = State::AfterKey;
      } else {
        // The extra state keeps an escaped quote from ending the key. The key is stored as
        // written, backslash included, and is compared with the wanted names in that form.
        if (c == '\\') state_ = State::KeyEscape;
        // Keys worth keeping are short; a long one is kept cut, and matches nothing wanted.
        if (key_.size() < 256) key_.push_back(c);
      }
      return;
    case State::KeyEscape:
      if (key_.size() < 256) key_.push_back(c);
      state_ = State::Key;
      return;
    case State::AfterKey:
      if (c == ':') state_ = State::BeforeValue;
      else if (!is_json_space(c)) state_ = State::Broken;
      return;
    case State::BeforeValue:
      if (is_json_space(c)) return;
      if (c == '"') {
        // Decided once, at the opening quote, when the key is complete. The quote is stored too,
        // so that the collected value is a JSON document that end_value can parse.
        collecting_ = std::find(wanted_.begin(), wanted_.end(), key_) != wanted_.end();
        if (collecting_) value_ = "\"";
        state_ = State::Text;
      } else if (c == '{' || c == '[') {
        // Counts the bracket just read. In {"a":[{}]} the depth goes 1, 2, 1, 0, and the 0 ends
        // the member.
        depth_ = 1;
        state_ = State::Nested;
      } else {
        state_ = State::Scalar;
      }
      return;
    case State::Text:
    case State::TextEscape:
      // Growth stops at max_value_ + 3 bytes, one more than end_value accepts, so a long text is
      // still recognised as too long without being held whole.
      if (collecting_ && value_.size() <= max_value_ + 2) value_.push_back(c);
      if (state_ == State::TextEscape) {
        state_ = State::Text;
      } else if (c == '\\') {
        state_ = State::TextEscape;
      } else if (c == '"') {
        end_value();
      }
      return;
    case State::Nested:
      if (c == '"') {
        state_ = State::NestedText;
      } else if (c == '{' || c == '[') {
        ++depth_;
      } else if ((c == '}' || c == ']') && --depth_ == 0) {
        end_value();
      }
      return;
    case State::NestedText:
      if (c == '\\') state_ = State::NestedEscape;
      else if (c == '"') state_ = State::Nested;
      return;
    case State::NestedEscape:
      state_ = State::NestedText;
      return;
    case State::Scalar:
      if (c != ',' && c != '}' && !is_json_space(c)) return;
      end_value();
      // The delimiter belongs to the outer object and is handled again in the new state: in
      // {"n":12} the brace first ends the number and then closes the object. end_value has already
      // left Scalar, so this goes one level deep.
      step(c);
      return;
    case State::AfterValue:
      if (c == ',') state_ = State::ExpectKey;
      else if (c == '}') state_ = State::Done;
      else if (!is_json_space(c)) state_ = State::Broken;
      return;
    case State::Done:
      // Anything but white space after the closing brace takes back the result, so text() is best
      // asked once all input has been fed.
      if (!is_json_space(c)) state_ = State::Broken;
      return;
    case State::Broken:
      return;
  }
}

std::optional<std::string> JsonMemberScanner::text(std::string_view key) const {
  // Members found so far are held back until the object is closed, so input that was cut off gives
  // no values.
  if (state_ != State::Done) return std::nullopt;
  // Searched from the end, so the last of several equal keys counts, even when it holds no text
  // and an earlier one did. An empty answer can mean absent, not a text, too long or undecodable.
  for (auto it = found_.rbegin(); it != found_.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return std::nullopt;
}

}  // namespace korvane
