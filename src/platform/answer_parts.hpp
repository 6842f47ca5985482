#pragma once
/// Long answers to a page, handed over in parts.
///
/// WebKit copies a reply several times on its way into the page, and for a text of tens of
/// megabytes every copy lands on fresh memory: the same bytes in parts of 256 KiB, asked for all
/// at once, arrive several times sooner. Each part's copies are done in one go on the page's
/// thread; at this size they take a few milliseconds and reuse the memory the part before let
/// go, where parts of a megabyte held frames up by tens of milliseconds. So an answer longer than
/// one part is held here and the page gets a header in its place, {"parts":{"id":N,"count":K}};
/// the page's script asks for every part with "answer.part" {"id", "index"} and joins them in
/// order. Parts end between whole UTF-8 characters, so each is a text of its own. An answer's
/// value given as JSON text is held as it is, shared with whoever made it, and its header adds
/// "value":true: the joined parts are that value, not the whole answer.
///
/// The page keeps the text of the last long value it got, and so does this side, for each window:
/// a new value that shares a long start and end with it is sent as the bytes between, and its
/// header says "base":B,"keep":[H,T] (B the kept answer's id, H and T the UTF-16 lengths of the
/// start and end kept). A list asked for again unchanged, or with one entry more, thus crosses
/// as nothing or as a part or two instead of the whole text. A page that cannot build on what it
/// keeps says "answer.forget", and its next value goes whole. A long kept value (a list of a
/// million entries is hundreds of MB) would hold its text in this process for as long as the
/// window lives, and with it the list's maker's shared answer: after its hand-over it moves into
/// a file without a name (see `KeptFiles`), and the next value is compared with it there.
///
/// An answer is held for the window it was made for, until each of its parts has been handed
/// out once or the window's page is gone (a new document, the window closed). Events sent before
/// the answer still reach the page before it; one sent while its parts are on their way may come
/// first.
///
/// Not thread-safe: the bridge uses it on the main loop only. Only the moves into files run off
/// it, and it never waits for them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace korvane::platform {

inline constexpr std::size_t kAnswerPartBytes = std::size_t{1} << 18;
inline constexpr std::size_t kKeptInFileBytes = std::size_t{4} << 20;

/// Where long kept values go: a value of `from_bytes` or more moves, after its hand-over, into a
/// file without a name in `folder` (the program's cache folder when empty), written by a job that
/// `run` starts off the main loop (a thread of its own when empty). Until the file is written the
/// value stays in memory and is compared there, and it stays there when no file can be written.
struct KeptFiles {
  std::size_t from_bytes = kKeptInFileBytes;
  std::filesystem::path folder;
  std::function<void(std::function<void()> job)> run;
};

/// Where the parts of `text` end: each part at most `part_bytes` long, cut before a UTF-8 lead
/// byte. Empty for an empty text.
std::vector<std::size_t> answer_part_ends(std::string_view text, std::size_t part_bytes);

/// The bytes two texts share at their start and at their end, each cut between whole UTF-8
/// characters and together no longer than the shorter text.
struct SharedEnds {
  std::size_t head = 0;
  std::size_t tail = 0;
};
SharedEnds shared_ends(std::string_view before, std::string_view now);

class AnswerParts {
 public:
  explicit AnswerParts(std::size_t part_bytes = kAnswerPartBytes, KeptFiles files = {})
      : part_bytes_(part_bytes), files_(std::move(files)) {}

  /// What the page gets for `text`: the text itself when it fits in one part, else the header of
  /// the held answer.
  std::string hand_over(const std::string& window, std::string text);
  /// The same for the answer whose value is the JSON text `value`: the answer itself when it fits
  /// in one part, else the header of the value, held without a copy and kept for the window's
  /// next value to be built on.
  std::string hand_over_value(const std::string& window, std::shared_ptr<const std::string> value);

  /// One part, and the text it lies in (held alive while the part is used).
  struct Part {
    std::shared_ptr<const std::string> text;
    std::string_view bytes;
  };
  /// Part `index` of answer `id`, asked for by `window`. An answer held for another window is
  /// unknown to this one.
  Result<Part> part(const std::string& window, std::uint64_t id, std::uint64_t index);

  /// The window's page no longer keeps a value: its next one goes whole.
  void forget_kept(const std::string& window) { kept_.erase(window); }

  /// Drops what is held and kept for `window`.
  void drop_window(const std::string& window);

  std::size_t held() const { return held_.size(); }

 private:
  struct Held {
    std::string window;
    std::shared_ptr<const std::string> text;
    std::size_t begin = 0;  ///< where the first part starts; the bytes before it the page keeps
    std::vector<std::size_t> ends;
    std::vector<bool> handed;
    std::size_t left = 0;
  };

  /// A long kept value on its way into its file, or there (answer_parts.cpp).
  struct KeptFile;
  /// The last long value handed to a window, as the page keeps it: its text in memory, or (from
  /// `KeptFiles::from_bytes` on) in a file.
  struct Kept {
    std::uint64_t id = 0;
    std::shared_ptr<const std::string> text;
    std::shared_ptr<KeptFile> file;
    std::optional<std::size_t> units;  ///< the text's UTF-16 length, once counted
  };
  /// How the page builds `value` on what it keeps: the kept answer's id, and the bytes and UTF-16
  /// lengths of the start and end it keeps. Nothing when a whole text is cheaper.
  struct Base {
    std::uint64_t id = 0;
    SharedEnds bytes;
    SharedEnds units;
  };

  std::optional<Base> base_for(const std::string& window, const std::string& value);
  std::optional<Base> base_in_file(Kept& kept, const std::string& value);
  void move_to_file(const std::string& window, std::uint64_t id, std::shared_ptr<const std::string> text,
                    std::optional<std::size_t> units);
  std::string hold(const std::string& window, std::shared_ptr<const std::string> text, bool value,
                   const std::optional<Base>& base);

  std::size_t part_bytes_;
  KeptFiles files_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Held> held_;
  std::map<std::string, Kept, std::less<>> kept_;
};

}  // namespace korvane::platform
