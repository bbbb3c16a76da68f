// zorvante render: one frame of a still or numbered sequence, drawn by the plug-in at the picture's
// size or any other, written as PNG, PAM or PPM (by the output's extension) so that a person can
// look at what the plug-in drew.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "clip.h"
#include "commands.h"
#include "filter.h"
#include "options.h"
#include "output.h"
#include "output_file.h"
#include "paths.h"
#include "png_text.h"
#include "status.h"
#include "streams.h"

namespace zorvante::cli {
namespace {

// Draws one frame into a buffer, decides what becomes of its alpha and writes the result as a
// picture file. RunRender checks the output name first, then loads the clip, picks the frame,
// draws it, and only then judges the alpha, because that decision is made on the buffer the draw
// filled. The writer gets its rows through a callback that reads the same buffer. Damage in the
// input does not prevent the file from being written; it is kept until the end, where it gives a
// warning and its own exit code.
struct RenderOptions {
  ClipArguments clip;
  AlphaChoice alpha = AlphaChoice::kAuto;
  // Left unset when the option is not given, so that an explicit time of 0 still counts as a
  // choice; the same holds for frame.
  std::optional<std::int64_t> time;
  std::optional<int> frame;
  SizeOptions size;
  std::string out;
  int compression = kDefaultCompression;
  bool verbose = false;
  Filter filter = Filter::kAuto;
};

// Used for PNG output only; a grey picture in another format is described by AlphaText.
const char* GreyText(AlphaUse use) { return use == AlphaUse::kOpaque ? "grey" : "grey with alpha"; }

const char* AlphaText(AlphaUse use) {
  switch (use) {
    case AlphaUse::kOpaque:
      return "RGB";
    case AlphaUse::kStraight:
      return "RGBA";
    case AlphaUse::kPremultiplied:
      return "RGBA, colours divided by alpha";
  }
  return "RGB";
}

// What the file holds and why: "RGBA (kept: ...)"; a PPM holds no alpha, so a picture that keeps
// its alpha is written there as RGB, and the summary says so.
std::string WrittenText(OutputFormat format, const OutputPicture& picture, const AlphaDecision& alpha) {
  if (format == OutputFormat::kPpm && alpha.use != AlphaUse::kOpaque)
    return "RGB (its alpha dropped: PPM holds none; .png or .pam keeps it)";
  // IsGrey is asked only once the format is known to be PNG.
  const char* what = format == OutputFormat::kPng && IsGrey(picture) ? GreyText(alpha.use) : AlphaText(alpha.use);
  return alpha.reason.empty() ? std::string(what) : fmt::format("{} ({})", what, alpha.reason);
}

int RunRender(const RenderOptions& options, const GlobalOptions& global) {
  // The format comes from the name alone, so a bad output name is refused before the clip is
  // loaded.
  const auto format = OutputFormatOf(options.out, "--out");
  if (!format) return Report(format.failure());
  // Standard output is checked before loading, with an empty input list because no clip exists
  // yet.
  if (options.out == kStandardOutput)
    if (auto failure = OutputFile::Check(options.out, {})) return Report(*failure);
  auto clip = Clip::Load(global, options.clip.Request());
  if (!clip) return Report(clip.failure());

  // With neither option given, frame 0 is drawn, the file named on the command line.
  int frame = 0;
  if (options.time) {
    const auto at = clip->FrameAt(*options.time);
    if (!at) return Report(at.failure());
    frame = *at;
  } else if (options.frame) {
    frame = *options.frame;
    // The option's own check knows only the range of a 32-bit number; whether the clip has such a
    // frame can be told only now.
    if (auto failure = clip->CheckFrame(frame)) return Report(*failure);
  }

  const auto size = OutputSize(options.size, clip->size());
  if (!size) return Report(size.failure());
  // Only PNG output asks the clip about samples; PAM and PPM pass 0.
  const auto bufferId = clip->CreateBuffer(*size, *format == OutputFormat::kPng ? clip->PngSamples(options.alpha) : 0);
  if (!bufferId) return Report(bufferId.failure());

  const host::RECT whole = MakeRect(0, 0, size->width, size->height);
  clip->ClearBuffer(*bufferId);
  FilteredDraw filtered;
  if (auto failure = filtered.Draw(*clip, frame, *bufferId, whole, options.filter)) return Report(*failure);
  // Kept for the end of the run: a damaged frame is still written and summarised before the
  // warning.
  const std::optional<Damage> damage = clip->FrameDamage(frame);

  const auto decided = clip->Alpha(frame, *bufferId, whole, options.alpha);
  if (!decided) return Report(decided.failure());
  const AlphaDecision& alpha = *decided;
  // Comes after the draw and the alpha decision, which both work on the buffer; from here on its
  // pixels are only read.
  clip->EndDrawing();
  const host::ImageBuffer* buffer = clip->ReadBuffer(*bufferId);
  // Straight and premultiplied alpha both take a fourth channel; an opaque decision leaves three.
  const int channels = alpha.use == AlphaUse::kOpaque ? 3 : 4;
  // The callback captures buffer, whole and alpha by reference, and alpha itself refers into
  // decided, so all of them must outlive the picture.
  OutputPicture picture(*size, channels,
                        [&](int row, std::uint8_t* out) { DecidedSampleRow(buffer, whole, alpha, row, out); });
  picture.pngChunks = FileTextChunks(clip->ReadFrameFile(frame));
  picture.pngArea = clip->PngArea(*bufferId, channels);
  if (auto failure = WriteOutput(options.out, *format, picture, clip->Inputs(), options.compression))
    return Report(*failure);

  // The summary is left out when the picture goes to standard output, where its text would mix
  // with the image bytes.
  if (options.out != kStandardOutput && !options.clip.Quiet(global)) {
    // The frame's own file, beside the path as given; a frame of a clip says where it is in it.
    std::string what = clip->path();
    // For a clip given as shots/a000.tga with 10 frames, where frame 3 is a003.tga, this gives
    // "shots/a003.tga (frame 3 of 0-9)". The folder is taken from the path as given and only the
    // file name from the host path.
    if (!clip->still())
      what = fmt::format("{} (frame {} of 0-{})",
                         (std::filesystem::path(clip->path()).parent_path() /
                          std::filesystem::path(clip->FrameHostPath(frame)).filename())
                             .string(),
                         frame, clip->frames() - 1);
    std::string details;
    if (alpha.opaque && !options.verbose) details = " with opaque alpha: the file has none (-v says more)";
    // The verbose text already carries the alpha decision and its reason, so it takes the place of
    // the short note above.
    if (options.verbose) details = fmt::format(" as {} {}", FormatName(*format), WrittenText(*format, picture, alpha));
    Print("rendered {} at {}x{} to {}{}\n", Shown(what), size->width, size->height, Shown(options.out), details);
    FlushOut();
  }
  // What is said about the input comes after what was written, and only once it is.
  if (const auto hint = options.clip.Quiet(global) ? std::nullopt : clip->SequenceHint())
    WriteError(fmt::format("zorvante: hint: {}\n", Shown(*hint)));
  if (!damage) return EndWith(Code(Exit::kOk));
  Warn(clip->DamageLine(frame, *damage));
  return EndWith(Code(Exit::kDamaged));
}

}  // namespace

Run AddRender(CLI::App* app) {
  // Shared with the returned closure, since parsing fills the fields and RunRender reads them
  // after this function has ended.
  auto options = std::make_shared<RenderOptions>();
  AddClipArguments(*app, options->clip);
  AddAlphaOption(*app, options->alpha);
  CLI::Option* time = app->add_option("--time", options->time, "Draw the frame at this host time (600 units a frame)")
                          ->type_name("T")
                          ->check(WholeNumber("--time", "a host time", 0, std::numeric_limits<std::int32_t>::max()));
  CLI::Option* frame =
      app->add_option("--frame", options->frame, "Draw this frame (0 is the file given)")
          ->type_name("K")
          ->check(WholeNumber("--frame", "a frame number", 0, std::numeric_limits<std::int32_t>::max()));
  // The parser refuses a command line with both, so the order in which RunRender tests them never
  // has to settle a conflict.
  time->excludes(frame);
  AddSizeOptions(*app, options->size);
  AddFilterOption(*app, options->filter);
  app->add_option("-o,--out", options->out, "The picture file: .png, .pam or .ppm, or - for PNG on standard output")
      ->required()
      ->type_name("FILE")
      ->check(Expect("--out", "a file name", [](const std::string& value) { return !value.empty(); }));
  AddCompressionOption(*app, options->compression);
  app->add_flag("-v,--verbose", options->verbose,
                "Say also the format and whether the picture keeps its alpha, and why");
  return [options](const GlobalOptions& global) { return RunRender(*options, global); };
}

}  // namespace zorvante::cli
