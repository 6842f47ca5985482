/*
 * Binds five command names to handlers that work on the speech server held in the app's state.
 * Starting, installing and transcribing go through core::run_task, which is given the command's
 * name for its fault message; status and stop call the server functions directly. The dispatcher
 * gets the name-to-handler table from audio_commands, and a handler takes its arguments and the
 * app from the context it is passed.
 */
#include "audio/commands.hpp"

#include "audio/speech_install.hpp"
#include "audio/speech_request.hpp"
#include "audio/speech_server.hpp"
#include "audio/state.hpp"
#include "base/utf8.hpp"
#include "core/command_steps.hpp"
#include "core/task.hpp"
#include "settings/storage.hpp"

namespace korvane::audio {
namespace {

using core::CommandContext;

Result<json> transcribe_status_command(CommandContext& ctx) {
  return json(transcribe_status(state_of(ctx.app).transcribe_server).to_json());
}

// A fault in the blocking part names the task; these commands have no opening of their own.
core::CommandResult start_transcription_command(CommandContext& ctx) {
  return core::reply(core::run_task("start_transcription", "", [&] {
    return ensure_transcribe_server(state_of(ctx.app).transcribe_server);
  }));
}

Result<json> stop_transcription_command(CommandContext& ctx) {
  // With the bundled provider the server also serves the engine's thinking model: it stays.
  if (utf8::trim(settings::load_settings().synthesis_provider) != "bundled") {
    stop_transcribe_server(state_of(ctx.app).transcribe_server);
  }
  // The answer is null whether the server was stopped or left running, so the caller cannot tell
  // the two apart.
  return json(nullptr);
}

core::CommandResult install_transcription_command(CommandContext& ctx) {
  return core::reply(core::run_task("install_transcription", "", [&] {
    return install_transcription(ctx.app.shell, state_of(ctx.app).transcribe_server);
  }));
}

Result<json> transcribe_chunk_command(CommandContext& ctx) {
  // Both arguments are read before the task begins, so a missing or mistyped one ends the command
  // before the server is started or contacted.
  KORVANE_TRY(wav_b64, ctx.args.string("wavB64"));
  KORVANE_TRY(language, ctx.args.string("language"));
  KORVANE_TRY(text, core::run_task("transcribe_chunk", "Transkriptions-Task fehlgeschlagen: ", [&] {
    return transcribe_wav_chunk(state_of(ctx.app).transcribe_server, *wav_b64, *language);
  }));
  return json(*text);
}

}  // namespace

const core::CommandTable& audio_commands() {
  // Built once, on the first call; the returned reference stays valid until the program ends.
  static const core::CommandTable table = {
      {"transcribe_status", transcribe_status_command},
      {"start_transcription", start_transcription_command},
      {"stop_transcription", stop_transcription_command},
      {"install_transcription", install_transcription_command},
      {"transcribe_chunk", transcribe_chunk_command},
  };
  return table;
}

}  // namespace korvane::audio
