/*
 * Recognises voice memos by their file ending and passes them to a transcriber that is installed
 * at run time. The installed function is shared state behind one lock, which is held only to copy
 * or swap it.
 */
#include "capture/voice_memo.hpp"

#include <cerrno>
#include <mutex>
#include <utility>

#include "capture/json_lines.hpp"

namespace korvane::capture {
namespace {

std::mutex g_lock;
VoiceMemoTranscriber g_transcriber;

// Only the text is folded, so the suffix must be given in lower case: "Memo.M4A" matches ".m4a".
bool ends_with_ascii_folded(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_voice_memo(std::string_view path) {
  // The suffixes are ASCII, and no other character lower-cases to an ASCII letter of them.
  return ends_with_ascii_folded(path, ".m4a") || ends_with_ascii_folded(path, ".mp3") ||
         ends_with_ascii_folded(path, ".wav");
}

Result<std::filesystem::path> transcribe_voice_memo(core::AppHandle& app, const std::string& audio_path,
                                                    const std::string& language) {
  VoiceMemoTranscriber transcriber;
  {
    // The copy lets the long call below run without the lock, so other transcriptions and a new
    // installation need not wait. A running job keeps the transcriber it started with, even if
    // another is installed meanwhile.
    std::lock_guard guard(g_lock);
    transcriber = g_transcriber;
  }
  if (!transcriber) {
    // No speech service yet: the conversion step cannot start.
    return fail("afconvert konnte nicht gestartet werden: " + os_error_text(ENOENT));
  }
  return transcriber(app, audio_path, language);
}

VoiceMemoTranscriber set_voice_memo_transcriber(VoiceMemoTranscriber transcriber) {
  std::lock_guard guard(g_lock);
  return std::exchange(g_transcriber, std::move(transcriber));
}

}  // namespace korvane::capture
