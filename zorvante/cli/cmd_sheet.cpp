// zorvante sheet: a contact sheet of a clip. Every frame is drawn by the plug-in at the cell's size
// (XGETVIDEO onto a thumbnail buffer), so the plug-in does the scaling, and placed in its cell of one
// large host buffer; the frame number is written under each cell. Frames are drawn by worker
// processes, one a processor unless -j says otherwise.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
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
#include "rounding.h"
#include "signals.h"
#include "status.h"
#include "streams.h"
#include "workers.h"

namespace zorvante::cli {
namespace {

constexpr PictureSize kThumbBox = {160, 120};
constexpr int kMaxDefaultColumns = 10;
constexpr int kMargin = 12;
constexpr int kGap = 12;
constexpr int kLabelGap = 4;
constexpr int kMaxSheetSide = 16384;
constexpr std::uint64_t kMaxSheetPixels = std::uint64_t{64} << 20;
constexpr int kCheckerSquare = 8;

constexpr Bgra kBackground = {0x30, 0x30, 0x30, 0xFF};
constexpr Bgra kLabel = {0xE8, 0xE8, 0xE8, 0xFF};
constexpr Bgra kFailed = {0x30, 0x30, 0xC0, 0xFF};
constexpr Bgra kCheckerLight = {0x99, 0x99, 0x99, 0xFF};
constexpr Bgra kCheckerDark = {0x66, 0x66, 0x66, 0xFF};

// Characters 5 pixels wide and 7 high, one row a byte, the leftmost pixel in bit 4: the digits,
// the capitals (small letters are drawn as capitals, as DOS names are written) and the marks of
// file names; any other character is drawn as '?'.
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphSpacing = 1;
using Glyph = std::array<std::uint8_t, kGlyphHeight>;
constexpr std::array<Glyph, 10> kDigits = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};
constexpr std::array<Glyph, 26> kCapitals = {{
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},
    {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},
}};
constexpr Glyph kDot = {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C};
constexpr Glyph kUnderline = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F};
constexpr Glyph kDash = {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00};
constexpr Glyph kSpace = {};
constexpr Glyph kUnknown = {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04};

const Glyph& GlyphOf(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (std::isdigit(byte) != 0) return kDigits[static_cast<std::size_t>(c - '0')];
  if (byte < 0x80 && std::isalpha(byte) != 0) return kCapitals[static_cast<std::size_t>(std::toupper(byte) - 'A')];
  switch (c) {
    case '.':
      return kDot;
    case '_':
      return kUnderline;
    case '-':
      return kDash;
    case ' ':
      return kSpace;
    default:
      return kUnknown;
  }
}
constexpr int kLabelScale = 2;

struct SheetOptions {
  ClipArguments clip;
  AlphaChoice alpha = AlphaChoice::kAuto;
  std::string out;
  int columns = 0;
  std::string thumb;
  std::string label = "name";
  std::string frames;
  int jobs = 1;
  int compression = kDefaultCompression;
  Filter filter = Filter::kAuto;
};

struct Layout {
  PictureSize thumb;    // the box a frame is fitted into
  PictureSize picture;  // the frame fitted into it, its shape kept, centred
  int columns = 1;
  int rows = 1;
  int labelScale = kLabelScale;  // 0: no labels
  PictureSize sheet;

  int cellHeight() const { return thumb.height + (labelScale == 0 ? 0 : kLabelGap + kGlyphHeight * labelScale); }
  // Where the frame lies in its box (box coordinates); the rest is background.
  host::RECT PictureRect() const {
    const int left = (thumb.width - picture.width) / 2;
    const int top = (thumb.height - picture.height) / 2;
    return MakeRect(left, top, left + picture.width, top + picture.height);
  }
  host::RECT Cell(int frame) const {
    const int left = kMargin + (frame % columns) * (thumb.width + kGap);
    const int top = kMargin + (frame / columns) * (cellHeight() + kGap);
    return MakeRect(left, top, left + thumb.width, top + thumb.height);
  }
};

int LabelWidth(const std::string& text, int scale) {
  if (text.empty()) return 0;
  return (static_cast<int>(text.size()) * (kGlyphWidth + kGlyphSpacing) - kGlyphSpacing) * scale;
}

// A frame's label: the file's name for a still, the frame's own number as in its file name for a
// frame of a sequence (--label name, the index when the name has no number), its index in the clip
// (--label index), or none.
std::string LabelOf(const Clip& clip, const std::string& kind, int frame) {
  if (kind == "none") return {};
  if (kind == "name" && clip.still()) return std::filesystem::path(clip.FrameHostPath(frame)).filename().string();
  if (kind == "name") {
    const std::string name = clip.FrameStem(frame);
    std::size_t first = name.size();
    while (first > 0 && std::isdigit(static_cast<unsigned char>(name[first - 1])) != 0) --first;
    if (first < name.size()) return name.substr(first);
  }
  return fmt::format("{}", frame);
}

// The picture fitted into the box, its shape kept.
PictureSize Fit(PictureSize picture, PictureSize box) {
  if (picture.width == 0 || picture.height == 0) return box;
  const double scale = std::min(double(box.width) / picture.width, double(box.height) / picture.height);
  return {static_cast<std::uint16_t>(
              std::clamp(static_cast<long>(RoundHalfAway(picture.width * scale)), 1L, long{box.width})),
          static_cast<std::uint16_t>(
              std::clamp(static_cast<long>(RoundHalfAway(picture.height * scale)), 1L, long{box.height}))};
}

Result<Layout> PlanSheet(const SheetOptions& options, const Clip& clip, FrameRange range) {
  Layout layout;
  if (!options.thumb.empty()) {
    auto thumb = ParseBox(options.thumb, "--thumb", clip.size());
    if (!thumb) return thumb.failure();
    layout.thumb = *thumb;
  } else {
    layout.thumb = Fit(clip.size(), kThumbBox);
  }
  layout.picture = Fit(clip.size(), layout.thumb);
  const int frames = range.count();
  layout.columns =
      options.columns > 0 ? std::min(options.columns, frames) : std::min(kMaxDefaultColumns, CeilSquareRoot(frames));
  layout.columns = std::max(layout.columns, 1);
  layout.rows = (frames + layout.columns - 1) / layout.columns;
  std::size_t widest = 0;
  for (int frame = range.first; frame <= range.last; ++frame)
    widest = std::max(widest, LabelOf(clip, options.label, frame).size());
  if (LabelWidth(std::string(widest, '0'), kLabelScale) > layout.thumb.width) layout.labelScale = 1;
  if (options.label == "none") layout.labelScale = 0;

  const std::int64_t width =
      2 * kMargin + std::int64_t{layout.columns} * layout.thumb.width + std::int64_t{layout.columns - 1} * kGap;
  const std::int64_t height =
      2 * kMargin + std::int64_t{layout.rows} * layout.cellHeight() + std::int64_t{layout.rows - 1} * kGap;
  if (width > kMaxSheetSide || height > kMaxSheetSide || std::uint64_t(width) * std::uint64_t(height) > kMaxSheetPixels)
    return Failure{
        Exit::kUsage,
        fmt::format("{}: a sheet of {} frames in {} columns of {}x{} would be {}x{} pixels, more than the {} on a "
                    "side and {} million in all that a sheet may have (use --columns or --thumb)",
                    clip.path(), frames, layout.columns, layout.thumb.width, layout.thumb.height, width, height,
                    kMaxSheetSide, kMaxSheetPixels >> 20)};
  layout.sheet = {static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
  return layout;
}

void DrawLabel(host::ImageBuffer* sheet, const Layout& layout, const host::RECT& cell, std::string text) {
  const int scale = layout.labelScale;
  if (scale == 0) return;
  // A name wider than the cell keeps as many characters as fit.
  while (!text.empty() && LabelWidth(text, scale) > layout.thumb.width) text.pop_back();
  int x = cell.left + (layout.thumb.width - LabelWidth(text, scale)) / 2;
  const int top = cell.bottom + kLabelGap;
  for (char c : text) {
    const Glyph& glyph = GlyphOf(c);
    for (int row = 0; row < kGlyphHeight; ++row)
      for (int column = 0; column < kGlyphWidth; ++column)
        if ((glyph[static_cast<std::size_t>(row)] >> (kGlyphWidth - 1 - column) & 1) != 0)
          FillArea(sheet,
                   MakeRect(x + column * scale, top + row * scale, x + (column + 1) * scale, top + (row + 1) * scale),
                   kLabel);
    x += (kGlyphWidth + kGlyphSpacing) * scale;
  }
}

std::uint8_t Over(std::uint8_t colour, std::uint8_t alpha, std::uint8_t backdrop, bool premultiplied) {
  const int front = premultiplied ? colour * 255 : colour * alpha;
  return static_cast<std::uint8_t>(std::min(255, (front + backdrop * (255 - alpha) + 127) / 255));
}

// A cell whose alpha is kept is shown over a checkerboard, so what is transparent can be seen.
void ShowAlpha(host::ImageBuffer* sheet, const host::RECT& cell, AlphaUse use) {
  const bool premultiplied = use == AlphaUse::kPremultiplied;
  for (int y = cell.top; y < cell.bottom; ++y)
    for (int x = cell.left; x < cell.right; ++x) {
      const Bgra pixel = PixelAt(sheet, x, y);
      const bool light = ((x - cell.left) / kCheckerSquare + (y - cell.top) / kCheckerSquare) % 2 == 0;
      const Bgra backdrop = light ? kCheckerLight : kCheckerDark;
      SetPixel(sheet, x, y,
               {Over(pixel.b, pixel.a, backdrop.b, premultiplied), Over(pixel.g, pixel.a, backdrop.g, premultiplied),
                Over(pixel.r, pixel.a, backdrop.r, premultiplied), 0xFF});
    }
}

// A cell whose premultiplied alpha is dropped shows its colours divided by it, as they are written.
void DivideColours(host::ImageBuffer* sheet, const host::RECT& cell, const AlphaDecision& decision) {
  if (cell.left < 0 || cell.top < 0 || cell.right > BufferWidth(sheet) || cell.bottom > BufferHeight(sheet)) return;
  const int width = cell.right - cell.left;
  std::vector<std::uint8_t> row(std::size_t{3} * static_cast<std::size_t>(std::max(width, 0)));
  for (int y = 0; y < cell.bottom - cell.top; ++y) {
    DecidedSampleRow(sheet, cell, decision, y, row.data());
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* rgb = &row[std::size_t{3} * static_cast<std::size_t>(x)];
      SetPixel(sheet, cell.left + x, cell.top + y, {rgb[2], rgb[1], rgb[0], 0xFF});
    }
  }
}

void MarkFailed(host::ImageBuffer* sheet, const host::RECT& cell) {
  FillArea(sheet, cell, kBackground);
  const int width = cell.right - cell.left;
  const int height = cell.bottom - cell.top;
  for (int i = 0; i < std::max(width, height); ++i) {
    const int x = cell.left + i * width / std::max(width, height);
    const int y = cell.top + i * height / std::max(width, height);
    SetPixel(sheet, x, y, kFailed);
    SetPixel(sheet, cell.right - 1 - (x - cell.left), y, kFailed);
  }
}

// A frame drawn from damaged input (its data ends early, or its depth draws nothing) is framed in
// the colour of a failure: what shows of it is not the whole picture.
void MarkDamaged(host::ImageBuffer* sheet, const host::RECT& cell) {
  constexpr int kBorder = 2;
  const int width = cell.right - cell.left;
  const int height = cell.bottom - cell.top;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (x < kBorder || y < kBorder || x >= width - kBorder || y >= height - kBorder)
        SetPixel(sheet, cell.left + x, cell.top + y, kFailed);
}

// The thumbnail's pixels, blue, green, red, top row first.
std::vector<std::uint8_t> CellPixels(const host::ImageBuffer* thumb, PictureSize size) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::size_t{size.width} * size.height * 3);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      const Bgra pixel = PixelAt(thumb, x, y);
      bytes.insert(bytes.end(), {pixel.b, pixel.g, pixel.r});
    }
  return bytes;
}

void PlaceCell(host::ImageBuffer* sheet, const host::RECT& cell, const std::vector<std::uint8_t>& bytes) {
  const std::uint8_t* pixel = bytes.data();
  for (int y = cell.top; y < cell.bottom; ++y)
    for (int x = cell.left; x < cell.right; ++x, pixel += 3)
      SetPixel(sheet, x, y, {pixel[0], pixel[1], pixel[2], 0xFF});
}

// The frames of a sheet: each drawn by a worker into a thumbnail buffer of its own, then placed in
// its cell of the sheet by the program, in frame order.
class SheetFrames final : public FramePipeline {
 public:
  SheetFrames(Clip& clip, const SheetOptions& options, const Layout& layout, FrameRange range, std::uint16_t sheetId)
      : clip_(clip), options_(options), layout_(layout), range_(range), sheetId_(sheetId) {}

  // In a worker: the frame fitted into its place in the box, the box around it background; a frame
  // that cannot be drawn marked, kept alpha shown over a checkerboard. The thumbnail buffer is
  // made at the worker's first frame.
  FrameResult Draw(int frame, const std::string& /*temporary*/) override {
    FrameResult result;
    result.frame = frame;
    result.stop = StopRequested();
    if (result.stop) {
      result.failure = StopFailure(fmt::format("sheet {}", options_.out));
      return result;
    }
    if (!thumbId_) {
      const auto created = clip_.CreateBuffer(layout_.thumb);
      if (!created) {
        result.failure = created.failure();
        result.stop = true;
        return result;
      }
      thumbId_ = *created;
    }
    const host::RECT pictureRect = layout_.PictureRect();
    FillArea(clip_.Buffer(*thumbId_), MakeRect(0, 0, layout_.thumb.width, layout_.thumb.height), kBackground);
    FillArea(clip_.Buffer(*thumbId_), pictureRect, {0, 0, 0, 0});
    result.failure = filtered_.Draw(clip_, frame, *thumbId_, pictureRect, options_.filter);
    if (!result.failure) {
      const auto alpha = clip_.Alpha(frame, *thumbId_, pictureRect, options_.alpha);
      if (!alpha)
        result.failure = alpha.failure();
      else if (alpha->use != AlphaUse::kOpaque)
        ShowAlpha(clip_.Buffer(*thumbId_), pictureRect, alpha->use);
      else if (alpha->premultipliedColours)
        DivideColours(clip_.Buffer(*thumbId_), pictureRect, *alpha);
    }
    if (result.failure) {
      MarkFailed(clip_.Buffer(*thumbId_), pictureRect);
    } else if (const auto damage = clip_.FrameDamage(frame)) {
      result.warning = clip_.DamageLine(frame, *damage);
      MarkDamaged(clip_.Buffer(*thumbId_), pictureRect);
    }
    result.bytes = CellPixels(clip_.Buffer(*thumbId_), layout_.thumb);
    return result;
  }

  // In the program: a frame that could not be drawn is reported and its cell placed as marked; a
  // failure that stops, or a stop signal, ends the run.
  bool Take(FrameResult& result) override {
    if (stop_) return false;
    if (result.failure && result.stop) {
      stop_ = result.failure;
      return false;
    }
    if (StopRequested()) {
      stop_ = StopFailure(fmt::format("sheet {}", options_.out));
      return false;
    }
    if (result.failure) {
      Report(*result.failure);
      if (!first_) first_ = result.failure;
    } else {
      ++drawn_;
      if (!result.warning.empty()) {
        Warn(result.warning);
        damaged_ = true;
      }
    }
    const host::RECT cell = layout_.Cell(result.frame - range_.first);
    PlaceCell(clip_.Buffer(sheetId_), cell, result.bytes);
    DrawLabel(clip_.Buffer(sheetId_), layout_, cell, LabelOf(clip_, options_.label, result.frame));
    return true;
  }

  const MaybeFailure& stop() const { return stop_; }
  const MaybeFailure& firstFailure() const { return first_; }
  int drawn() const { return drawn_; }
  bool damaged() const { return damaged_; }

 private:
  Clip& clip_;
  const SheetOptions& options_;
  const Layout& layout_;
  FrameRange range_;
  std::uint16_t sheetId_;
  std::optional<std::uint16_t> thumbId_;  // a worker's
  FilteredDraw filtered_;                 // each worker's own
  MaybeFailure first_;
  MaybeFailure stop_;
  int drawn_ = 0;
  bool damaged_ = false;  // a frame was drawn from damaged input
};

// Writes the sheet and says what it is; a failure when it cannot be written.
MaybeFailure WriteSheet(const SheetOptions& options, const GlobalOptions& global, Clip& clip, const Layout& layout,
                        std::uint16_t sheetId, OutputFormat format, const InputFiles& inputs, FrameRange range,
                        int drawn) {
  const host::ImageBuffer* sheet = clip.Buffer(sheetId);
  const host::RECT whole = MakeRect(0, 0, layout.sheet.width, layout.sheet.height);
  const OutputPicture picture(layout.sheet, 3, [&](int row, std::uint8_t* out) {
    PictureSampleRow(sheet, whole, AlphaUse::kOpaque, row, out);
  });
  if (auto failure = WriteOutput(options.out, format, picture, inputs, options.compression)) return failure;
  if (options.out != kStandardOutput && !options.clip.Quiet(global))
    Print("{}: sheet of {} frame{} ({} drawn) in {} column{}, thumbnails {}x{}, {}x{} pixels\n", Shown(options.out),
          range.count(), range.count() == 1 ? "" : "s", drawn, layout.columns, layout.columns == 1 ? "" : "s",
          layout.thumb.width, layout.thumb.height, layout.sheet.width, layout.sheet.height);
  FlushOut();
  return std::nullopt;
}

int RunSheet(const SheetOptions& options, const GlobalOptions& global) {
  const auto format = OutputFormatOf(options.out, "--out");
  if (!format) return Report(format.failure());
  if (options.out == kStandardOutput)
    if (auto failure = OutputFile::Check(options.out, {})) return Report(*failure);
  auto clip = Clip::Load(global, options.clip.Request());
  if (!clip) return Report(clip.failure());
  const auto range = clip->Frames(options.frames);
  if (!range) return Report(range.failure());
  const auto layout = PlanSheet(options, *clip, *range);
  if (!layout) return Report(layout.failure());
  const auto sheetId = clip->CreateBuffer(layout->sheet);
  if (!sheetId) return Report(sheetId.failure());
  const InputFiles inputs = clip->Inputs();
  if (auto failure = OutputFile::Check(options.out, inputs)) return Report(*failure);
  FillArea(clip->Buffer(*sheetId), MakeRect(0, 0, layout->sheet.width, layout->sheet.height), kBackground);

  SheetFrames frames(*clip, options, *layout, *range, *sheetId);
  MaybeFailure stop = RunFrames(*range, options.jobs, Lead::kFourEach, frames);
  if (frames.stop()) stop = frames.stop();
  if (stop) return Report(*stop);
  clip->EndDrawing();
  if (auto failure = WriteSheet(options, global, *clip, *layout, *sheetId, *format, inputs, *range, frames.drawn()))
    return Report(*failure);
  const MaybeFailure end = range->last == clip->frames() - 1 ? clip->EndProblem() : std::nullopt;
  if (end) Report(*end);
  // What is said about the clip comes after every failure line.
  clip->SayWhatTheClipIs(options.clip.Quiet(global));
  if (frames.firstFailure()) return Code(frames.firstFailure()->status);
  if (end) return Code(end->status);
  return frames.damaged() ? Code(Exit::kDamaged) : Code(Exit::kOk);
}

}  // namespace

Run AddSheet(CLI::App* app) {
  auto options = std::make_shared<SheetOptions>();
  AddClipArguments(*app, options->clip);
  AddAlphaOption(*app, options->alpha);
  app->add_option("-o,--out", options->out, "The sheet: FILE.png (or .pam, .ppm), - for PNG on standard output")
      ->required()
      ->type_name("FILE")
      ->check(Expect("--out", "a file name", [](const std::string& value) { return !value.empty(); }));
  app->add_option("--columns", options->columns, "Thumbnails a row (default: about the square root of the frame count)")
      ->type_name("N")
      ->check(WholeNumber("--columns", "a number of columns", 1, kMaxSheetSide));
  app->add_option("--label", options->label,
                  "Under each thumbnail: name (a still's file name, or the number in each frame's file name), index "
                  "(from 0) or none")
      ->type_name("name|index|none")
      ->capture_default_str()
      ->check(OneOf("--label", {"name", "index", "none"}));
  app->add_option("--thumb", options->thumb,
                  "The box each frame is fitted into, its shape kept (Wx or xH: the box of the picture's shape; "
                  "default: the picture fitted into 160x120)")
      ->type_name("WxH")
      ->check(SizeCheck("--thumb", SizeKind::kBox));
  AddFilterOption(*app, options->filter);
  AddFramesOption(*app, options->frames);
  AddJobsOption(*app, options->jobs);
  AddCompressionOption(*app, options->compression);
  return [options](const GlobalOptions& global) { return RunSheet(*options, global); };
}

}  // namespace zorvante::cli
