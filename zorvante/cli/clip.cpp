#include "clip.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "frame_names.h"
#include "host/services.h"
#include "paths.h"
#include "streams.h"
#include "tga/format.h"
#include "tga/packet.h"
#include "tga/sequence.h"
#include "win16/dos_path.h"
#include "win16/memory_drive.h"
#include "zorvante/host_drive.h"
#include "zorvante/regular_file.h"

namespace zorvante::cli {
namespace {

// Why a file that is there cannot be opened for reading, without blocking on it; nothing when it
// opens, or when nothing is there.
std::optional<std::string> OpenProblem(const std::string& hostPath) {
  struct stat info {};
  if (lstat(hostPath.c_str(), &info) != 0) return std::nullopt;
  if (stat(hostPath.c_str(), &info) != 0) {
    if (errno == ELOOP) return "a loop of symbolic links";
    return fmt::format("a symbolic link that leads nowhere ({})", std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) return "a folder, not a file";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  const int fd = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fmt::format("cannot be opened: {}", std::strerror(errno));
  close(fd);
  return std::nullopt;
}

// Why the host cannot read a file, in a few words.
std::string UnreadableReason(const std::string& hostPath) {
  struct stat info {};
  if (lstat(hostPath.c_str(), &info) != 0) {
    if (errno == ELOOP) return "a loop of symbolic links";
    if (errno == ENOENT || errno == ENOTDIR) return "no such file";
    return fmt::format("cannot be read: {}", std::strerror(errno));
  }
  return OpenProblem(hostPath).value_or("cannot be read");
}

std::string HeaderProblem(const tga::Header& header) {
  if (header.width > host::kMaxPicture)
    return fmt::format("picture wider than {} pixels (width {})", host::kMaxPicture, std::uint16_t{header.width});
  if (header.height > host::kMaxPicture)
    return fmt::format("picture taller than {} pixels (height {})", host::kMaxPicture, std::uint16_t{header.height});
  return {};
}

// The parts of a numbered file name: what comes before the number, the number's digits, and what
// comes after them (the extension).
struct NumberedName {
  std::string before;
  std::string digits;
  std::string after;
};

std::optional<NumberedName> SplitNumber(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t end = dot == std::string::npos ? name.size() : dot;
  std::size_t first = end;
  while (first > 0 && std::isdigit(static_cast<unsigned char>(name[first - 1])) != 0) --first;
  if (first == end) return std::nullopt;
  return NumberedName{name.substr(0, first), name.substr(first, end - first), name.substr(end)};
}

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// a < b for numbers written in decimal digits, of any width.
bool NumberBelow(std::string_view a, std::string_view b) {
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The file beside hostPath whose name has the same letters around a larger number, the smallest
// such number (any width, letters in any case): the next file of the sequence that exists.
std::optional<std::filesystem::path> NextNumberedFile(const std::filesystem::path& hostPath) {
  const auto self = SplitNumber(hostPath.filename().string());
  if (!self) return std::nullopt;
  std::optional<std::filesystem::path> best;
  std::string bestDigits;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(hostPath.parent_path(), error)) {
    const auto other = SplitNumber(entry.path().filename().string());
    if (!other || !SameLetters(other->before, self->before) || !SameLetters(other->after, self->after)) continue;
    if (!NumberBelow(self->digits, other->digits)) continue;
    if (best && !NumberBelow(other->digits, bestDigits)) continue;
    best = entry.path();
    bestDigits = other->digits;
  }
  return best;
}

bool Exists(const std::string& hostPath) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(hostPath, error));
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The 18-byte header of the file at hostPath, and nothing else of it: one read, opened without
// blocking. A FIFO or terminal refuses the positioned read; nothing when the header is not whole.
std::optional<tga::Header> ReadHeader(const std::string& hostPath) {
  const int fd = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  tga::Header header{};
  const ssize_t got = pread(fd, &header, sizeof header, 0);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof header)) return std::nullopt;
  return header;
}

// The most bytes the plug-in reads of a picture: its header, ID and colour map, then its pixels,
// of which a run-length pixel can take a packet header beside its own bytes.
std::uint64_t MostBytesRead(const tga::Header& header) {
  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(tga::BytesOfDepth(header.pixelDepth));
  const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
  return sizeof(tga::Header) + header.idLength +
         std::uint64_t{header.mapLength} * static_cast<std::uint64_t>(tga::BytesOfDepth(header.mapEntrySize)) +
         pixels * (pixelBytes + static_cast<std::uint64_t>(tga::kPacketHeaderBytes));
}

// Each 32-bit map entry (blue, green, red, alpha) becomes its alpha byte four times: the copy of
// the file whose colours are the alpha, grey.
void MapColoursToAlpha(std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kEntryBytes = 4;
  const auto* header = reinterpret_cast<const tga::Header*>(bytes.data());
  const std::size_t mapStart = sizeof(tga::Header) + header->idLength;
  const std::size_t entries = header->mapLength;
  for (std::size_t k = 0; k < entries; ++k) {
    const std::size_t entry = mapStart + k * kEntryBytes;
    if (entry + kEntryBytes > bytes.size()) break;
    bytes[entry] = bytes[entry + 1] = bytes[entry + 2] = bytes[entry + 3];
  }
}

// The drawn copy's blue, which is the alpha, into area of the target's alpha plane.
void CopyBlueToAlpha(const host::ImageBuffer* drawn, host::ImageBuffer* target, const host::RECT& area) {
  const int right = std::min<int>(area.right, BufferWidth(target));
  const int bottom = std::min<int>(area.bottom, BufferHeight(target));
  for (int y = std::max<int>(area.top, 0); y < bottom; ++y)
    for (int x = std::max<int>(area.left, 0); x < right; ++x) {
      Bgra pixel = PixelAt(target, x, y);
      pixel.a = PixelAt(drawn, x - area.left, y - area.top).b;
      SetPixel(target, x, y, pixel);
    }
}

// How many other-size frames are named one by one before the rest are counted.
constexpr std::size_t kSizesNamed = 5;
// How far a still's name is followed to count the sequence it would start.
constexpr int kMaxCounted = 1'000'000;

}  // namespace

void FillArea(host::ImageBuffer* buffer, const host::RECT& area, Bgra pixel) { FillRect(buffer, area, pixel); }

namespace {

// Standard input is read whole: a Targa file is at most 2048 x 2048 pixels of 4 bytes, with a
// colour map, an ID and an extension area of a few kilobytes.
constexpr std::size_t kMostStandardInput = std::size_t{64} << 20;

Result<std::vector<std::uint8_t>> ReadStandardInput(bool sequence) {
  if (sequence) return Failure{Exit::kUsage, "- (standard input) holds one picture: --sequence takes a file's name"};
  if (isatty(STDIN_FILENO) == 1)
    return Failure{Exit::kUsage, "- (standard input) is a terminal: give it a Targa file (< picture.tga, or a pipe)"};
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 1 << 16> chunk{};
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failure{Exit::kInput, fmt::format("standard input: cannot be read: {}", std::strerror(errno))};
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > kMostStandardInput)
      return Failure{Exit::kInput, fmt::format("standard input: more than {} MB, larger than any Targa file the "
                                               "plug-in reads",
                                               kMostStandardInput >> 20)};
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  return bytes;
}

}  // namespace

Result<Clip> Clip::Open(const GlobalOptions& global, const ClipRequest& request) {
  return OpenIn(nullptr, global, request);
}

Result<Clip> Clip::OpenIn(std::shared_ptr<Session> session, const GlobalOptions& global, const ClipRequest& given) {
  if (auto failure = MapDrives(global.drives)) return *failure;
  if (auto failure = MapDrives(given.drives)) return *failure;
  if (given.path.empty()) return Failure{Exit::kUsage, "the picture's path is empty"};
  ClipRequest request = given;
  // A pattern (SHOT%02d.TGA, SHOT##.TGA) names a sequence by its first frame.
  const auto first = FirstFrameOf(request.path);
  if (!first) return first.failure();
  if (*first) {
    request.path = **first;
    request.sequence = true;
  }

  Clip clip;
  if (request.path == kStandardInput) {
    auto bytes = ReadStandardInput(request.sequence);
    if (!bytes) return bytes.failure();
    clip.standardInput_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    const auto drive = win16::FreeDrive();
    if (!drive || !win16::MapMemoryDrive(*drive) ||
        !win16::AddMemoryFile(*drive, kStandardInputName, *clip.standardInput_))
      return Failure{Exit::kHost, "standard input: no free drive to hold it"};
    clip.path_ = "standard input";
    clip.hostPath_ = std::string(kStandardInput);
    clip.dosPath_ = fmt::format("{}:\\{}", *drive, kStandardInputName);
  } else {
    auto dosPath = DosPathOf(request.path);
    if (!dosPath) return dosPath.failure();
    clip.path_ = request.path;
    std::error_code error;
    clip.hostPath_ = std::filesystem::absolute(request.path, error).lexically_normal().string();
    clip.dosPath_ = *dosPath;
    clip.filePath_ = HostPathOf(clip.dosPath_).value_or(clip.hostPath_);
  }
  clip.asSequence_ = request.sequence;
  clip.pluginPath_ = global.pluginPath;
  clip.still_ = !request.sequence;

  if (session != nullptr) {
    clip.session_ = std::move(session);
  } else {
    clip.session_ = std::make_shared<Session>(HostOptions{});
    std::string why;
    bool outOfMemory = false;
    clip.session_->plugin = Plugin::Load(clip.session_->host, global.pluginPath, &why, &outOfMemory);
    if (!clip.session_->plugin) return Failure{outOfMemory ? Exit::kHost : Exit::kFailure, why};
  }
  clip.fileRef_ = clip.session_->host.AddFile(clip.dosPath_, request.sequence ? host::kTypeSequence : host::kTypeStill);
  if (clip.fileRef_ == 0)
    return Failure{Exit::kHost, fmt::format("{}: the host could not make a file record for it", request.path)};
  return clip;
}

Result<Clip> Clip::Load(const GlobalOptions& global, const ClipRequest& request) {
  return Imported(Open(global, request));
}

Result<Clip> Clip::LoadBeside(const Clip& first, const GlobalOptions& global, const ClipRequest& request) {
  return Imported(OpenIn(first.session_, global, request));
}

Result<Clip> Clip::Imported(Result<Clip> clip) {
  if (!clip) return clip;
  const std::uint8_t code = clip->Import();
  if (code != host::kResultOk) return clip->ImportFailure(code);
  // One answer for a picture of no size, wherever one must be drawn.
  if (clip->size().width == 0 || clip->size().height == 0)
    return Failure{Exit::kBadPicture, fmt::format("{}: the picture is {}x{} pixels: there is nothing to draw",
                                                  clip->path(), clip->size().width, clip->size().height)};
  return clip;
}

std::uint8_t Clip::Import() {
  file_ = standardInput_ ? ReadTargaBytes(*standardInput_) : ReadTargaFile(filePath_);
  const std::uint8_t code = session_->plugin->GetInfo(fileRef_, info_);
  const host::HostFileRecord* record = session_->host.FileRecord(fileRef_);
  if (code != host::kResultOk || record == nullptr) return code;
  if (file_.info) session_->host.FitStrip(file_.info->header);
  still_ = record->isStill != 0;
  frames_ = still_ ? 1 : static_cast<int>(static_cast<std::uint32_t>(info_.duration) / tga::kFrameTime);
  return code;
}

Failure Clip::PluginReason(const std::string& hostPath, std::uint8_t code, const TargaFileResult& file, bool import) {
  if (file.error == TargaFileError::kTooShort) return {Exit::kBadPicture, "file too short for a Targa header"};
  switch (code) {
    case host::kResultBadType:
      if (!file.info) return {Exit::kNotTarga, "not a Targa file this plug-in reads"};
      return {Exit::kNotTarga,
              fmt::format("not a Targa file this plug-in reads: image type {}", file.info->header.imageType)};
    case host::kResultBadFile:
      if (file.info && !HeaderProblem(file.info->header).empty())
        return {Exit::kBadPicture, HeaderProblem(file.info->header)};
      if (file.error == TargaFileError::kUnreadable) return {Exit::kInput, UnreadableReason(hostPath)};
      if (import) return {Exit::kBadPicture, "the plug-in could not read its Targa header"};
      return {Exit::kInput, "the plug-in could not open the file"};
    case host::kResultNoResource:
      if (file.error == TargaFileError::kUnreadable) return {Exit::kInput, UnreadableReason(hostPath)};
      // A draw gives 3 only for a frame whose header was cut short when the plug-in read it (the
      // file has changed since if the host reads it whole now).
      if (!import) return {Exit::kBadPicture, "the frame's Targa header was cut short when the plug-in read it"};
      return {Exit::kHost, "the host could not give the plug-in the file or the memory it asked for"};
    default:
      return {Exit::kFailure, "the plug-in gave an unknown result"};
  }
}

Failure Clip::ImportReason(std::uint8_t code) const { return PluginReason(filePath_, code, file_, true); }

Failure Clip::ImportFailure(std::uint8_t code) const {
  const Failure reason = ImportReason(code);
  return {reason.status, fmt::format("{}: {} (code {})", path_, reason.message, code)};
}

PictureSize Clip::size() const {
  const host::RECT& bounds = info_.bounds;
  return {static_cast<std::uint16_t>(bounds.right - bounds.left),
          static_cast<std::uint16_t>(bounds.bottom - bounds.top)};
}

std::string Clip::FrameDosPath(int frame) const {
  std::string path = dosPath_;
  if (frame > 0) (void)StepSequenceNumber(path, kDosSeparators, static_cast<std::uint32_t>(frame));
  return path;
}

std::string Clip::FrameHostPath(int frame) const {
  if (frame == 0) return filePath_;
  const std::string dos = FrameDosPath(frame);
  if (auto host = HostPathOf(dos)) return *host;
  // A folder on the way is gone: the path as it is written, still a host path.
  if (win16::HostPathResult exact = win16::DosToExactHostPath(dos); exact.error == 0) return std::move(exact.path);
  return dos;
}

TargaFileResult Clip::ReadFrameFile(int frame) const {
  return frame == 0 ? file_ : ReadTargaFile(FrameHostPath(frame));
}

std::string Clip::FrameStem(int frame) const {
  std::string name = NameStem(hostPath_, kHostSeparators);
  if (frame > 0 && !StepSequenceNumber(name, kHostSeparators, static_cast<std::uint32_t>(frame)))
    name = fmt::format("{}-{}", NameStem(hostPath_, kHostSeparators), frame);
  return name;
}

std::string Clip::FrameLabel(int frame) const {
  if (frame == 0) return path_;
  return fmt::format("frame {} ({})", frame, FrameHostPath(frame));
}

InputFiles Clip::Inputs() const {
  InputFiles inputs;
  // The plug-in module is read by the run as well: it is never an output either.
  inputs.Add(pluginPath_);
  inputs.Add(filePath_);
  std::string dos = dosPath_;
  for (int frame = 1; frame < frames_ && StepSequenceNumber(dos, kDosSeparators); ++frame)
    if (const auto host = HostPathOf(dos)) inputs.Add(*host);
  return inputs;
}

MaybeFailure Clip::EndProblem() const {
  if (!asSequence_ || frames_ == 0) return std::nullopt;
  std::string next = FrameDosPath(frames_ - 1);
  if (!StepSequenceNumber(next, kDosSeparators)) return std::nullopt;
  const auto host = HostPathOf(next);
  if (!host) return std::nullopt;
  struct stat info {};
  if (lstat(host->c_str(), &info) != 0) return std::nullopt;
  // The plug-in counts the frames whose files it can open at the time; a file that opens now could
  // not then (no descriptor was free, or it came or changed since).
  const std::string why = OpenProblem(*host).value_or("could not be opened when the frames were counted");
  return Failure{Exit::kInput, fmt::format("{}: the clip ends after frame {}: the next frame's file {} is there but {}",
                                           path_, frames_ - 1, *host, why)};
}

int Clip::SequenceLength() const {
  if (asSequence_ || !SplitNumber(FileName(filePath_)) || !file_.info) return 0;
  const tga::Header& own = file_.info->header;
  std::string dos = dosPath_;
  int frames = 1;
  while (frames < kMaxCounted && StepSequenceNumber(dos, kDosSeparators)) {
    const auto host = HostPathOf(dos);
    if (!host || !Exists(*host)) break;
    // Only a file of the same size, type and depth looks like the next frame of this one's clip
    // (rgb15.tga and rgb16.tga, or lena1 and lena2 of other sizes, are pictures of their own).
    const TargaFileResult next = ReadTargaFile(*host);
    if (!next.info) break;
    const tga::Header& h = next.info->header;
    if (h.width != own.width || h.height != own.height || h.imageType != own.imageType ||
        h.pixelDepth != own.pixelDepth)
      break;
    ++frames;
  }
  return frames > 1 ? frames : 0;
}

std::optional<std::string> Clip::SequenceHint() const {
  const int frames = SequenceLength();
  if (frames == 0) return std::nullopt;
  return fmt::format("{} looks like the first frame of a numbered sequence of {} frames: add --sequence",
                     FileName(filePath_), frames);
}

std::optional<std::string> Clip::EndReason() const {
  if (!asSequence_ || frames_ == 0) return std::nullopt;
  const std::string last = FrameHostPath(frames_ - 1);
  const auto next = NextNumberedFile(last);
  if (!next) return std::nullopt;
  const std::string where = fmt::format("the clip ends after frame {} ({})", frames_ - 1, FileName(last));
  std::string stepped = FrameDosPath(frames_ - 1);
  if (!StepSequenceNumber(stepped, kDosSeparators)) {
    const auto digits = SplitNumber(FileName(last))->digits.size();
    return fmt::format("{}: its number has {} digit{} and cannot grow into {}, which follows", where, digits,
                       digits == 1 ? "" : "s", next->filename().string());
  }
  const auto host = HostPathOf(stepped);
  if (host && Exists(*host)) return std::nullopt;  // there but not opened: EndProblem says why
  return fmt::format("{}: {} is missing; the next file that exists is {}", where, FileName(host.value_or(stepped)),
                     next->filename().string());
}

std::vector<std::string> Clip::OtherSizes() const {
  std::vector<std::string> lines;
  int others = 0;
  const PictureSize first = size();
  for (int frame = 1; frame < frames_; ++frame) {
    const std::optional<tga::Header> header = FrameHeader(frame);
    // A frame the plug-in refuses (not a Targa type, too large) is not drawn at all, scaled or not;
    // drawing it says why.
    if (!header || !HeaderProblem(*header).empty() || !tga::IsImageType(header->imageType)) continue;
    const PictureSize own = {static_cast<std::uint16_t>(header->width), static_cast<std::uint16_t>(header->height)};
    if (own == first) continue;
    if (static_cast<std::size_t>(others++) < kSizesNamed)
      lines.push_back(fmt::format("frame {} ({}) is {}x{}, not {}x{} like frame 0: it is drawn scaled", frame,
                                  FileName(FrameHostPath(frame)), own.width, own.height, first.width, first.height));
  }
  if (static_cast<std::size_t>(others) > kSizesNamed)
    lines.push_back(fmt::format("and {} more frames are not {}x{}", others - static_cast<int>(kSizesNamed), first.width,
                                first.height));
  return lines;
}

std::optional<tga::Header> Clip::FrameHeader(int frame) const {
  if (static_cast<std::size_t>(frame) < drawnHeaders_.size() && drawnHeaders_[frame]) return drawnHeaders_[frame];
  if (win16::HostPathResult written = win16::DosToExactHostPath(FrameDosPath(frame)); written.error == 0)
    if (auto header = ReadHeader(written.path)) return header;
  return ReadHeader(FrameHostPath(frame));
}

void Clip::SayWhatTheClipIs(bool quiet) const {
  // The hint is looked for only when it will be said: the look opens the files the name's number
  // goes on in.
  if (const auto hint = quiet ? std::nullopt : SequenceHint())
    WriteError(fmt::format("zorvante: hint: {}\n", Shown(*hint)));
  if (const auto end = EndReason()) WriteError(fmt::format("zorvante: {}: {}\n", Shown(path_), Shown(*end)));
  for (const std::string& line : OtherSizes())
    WriteError(fmt::format("zorvante: warning: {}: {}\n", Shown(path_), Shown(line)));
}

std::optional<Damage> Clip::FrameDamage(int frame) const { return ReadDamage(FrameHostPath(frame)); }

std::string Clip::DamageLine(int frame, const Damage& damage) const {
  return fmt::format("{}: {}", FrameLabel(frame), DamageText(damage));
}

MaybeFailure Clip::CheckFrame(int frame) const {
  if (frame >= 0 && frame < frames_) return std::nullopt;
  // A frame past a clip that ends before a file it could not open: that file is the failure.
  if (frame >= frames_)
    if (auto problem = EndProblem()) return problem;
  if (still_)
    return Failure{Exit::kPastEnd, fmt::format("{}: frame {} is past the end: a still has one frame, 0", path_, frame)};
  return Failure{Exit::kPastEnd, fmt::format("{}: frame {} is past the end: the clip has {} frame{}, 0 to {}", path_,
                                             frame, frames_, frames_ == 1 ? "" : "s", frames_ - 1)};
}

Result<FrameRange> Clip::Frames(const std::string& text) const {
  if (text.empty()) return FrameRange{0, frames_ - 1};
  const auto range = ParseFrames(text);
  if (!range) return range.failure();
  const FrameRange frames{range->first.value_or(0), range->last.value_or(frames_ - 1)};
  for (int frame : {frames.first, frames.last})
    if (auto failure = CheckFrame(frame))
      return Failure{failure->status, fmt::format("--frames {}: {}", text, failure->message)};
  return frames;
}

Result<int> Clip::FrameAt(std::int64_t time) const {
  const std::int64_t duration = static_cast<std::uint32_t>(info_.duration);
  if (time < 0 || time >= duration)
    return Failure{Exit::kPastEnd, fmt::format("{}: time {} is past the end: the {} lasts {} units, 0 to {}", path_,
                                               time, still_ ? "still" : "clip", duration, duration - 1)};
  return still_ ? 0 : static_cast<int>(time / tga::kFrameTime);
}

namespace {

// A filtered row of a PNG file: its filter byte and 3 or 4 bytes a pixel.
std::uint32_t PngRowBytes(std::uint32_t width, int samples) { return static_cast<std::uint32_t>(samples) * width + 1; }

}  // namespace

void Clip::EndDrawing() {
  session_->plugin.reset();
  session_->host.ReleaseStrip();
}

Result<std::uint16_t> Clip::CreateBuffer(PictureSize size, int pngSamples) {
  BufferShape shape{size.width, size.height, 0, 0};
  // Rows too long for the record's row size get the layout for every buffer.
  const std::uint32_t pngRowBytes = PngRowBytes(size.width, pngSamples);
  if ((pngSamples == 3 || pngSamples == 4) && pngRowBytes <= std::numeric_limits<std::uint16_t>::max()) {
    shape.pixelRowBytes = static_cast<std::uint16_t>(pngRowBytes);
    shape.alphaBesidePixels = pngSamples == 4;
  }
  const std::uint16_t id = session_->host.CreateBuffer(shape);
  if (id == 0)
    return Failure{Exit::kHost,
                   fmt::format("the host cannot hold a picture of {}x{}: out of memory", size.width, size.height)};
  return id;
}

std::span<std::uint8_t> Clip::PngArea(std::uint16_t bufferId, int samples) {
  const host::ImageBuffer* found = session_->host.ReadBuffer(bufferId);
  if (found == nullptr || (samples != 3 && samples != 4)) return {};
  const std::uint32_t width = BufferWidth(found);
  const std::uint32_t rowBytes = found->pixelRowBytes;
  const std::size_t bytes = std::size_t{rowBytes} * BufferHeight(found);
  const bool beside = found->alphaOffset == host::ImageBuffer::kPixelPlane + host::kPixelBytes * width &&
                      found->alphaRowBytes == rowBytes;
  const bool apart = found->alphaOffset >= host::ImageBuffer::kPixelPlane + bytes;
  if (rowBytes != PngRowBytes(width, samples) || !(samples == 4 ? beside : apart)) return {};
  // With 4 samples the alpha is written too: the host no longer takes it as known.
  host::ImageBuffer* buffer = samples == 4 ? session_->host.Buffer(bufferId) : session_->host.PixelBuffer(bufferId);
  return {buffer->pixelRow(0), bytes};
}

int Clip::PngSamples(AlphaChoice choice) const {
  return choice == AlphaChoice::kKeep || (choice == AlphaChoice::kAuto && depth() == 32) ? 4 : 3;
}

MaybeFailure Clip::Draw(int frame, std::uint16_t bufferId, const host::RECT& destRect) {
  if (auto failure = CheckFrame(frame)) return failure;
  const std::int32_t time = still_ ? 0 : frame * tga::kFrameTime;
  std::optional<tga::Header> header;
  const std::uint8_t code = FetchFrame(session_->host, *session_->plugin, time, fileRef_, bufferId, destRect, &header);
  session_->host.ClearCalls();
  if (header && frame > 0) {
    if (drawnHeaders_.empty()) drawnHeaders_.resize(static_cast<std::size_t>(frames_));
    drawnHeaders_[static_cast<std::size_t>(frame)] = header;
  }
  if (code == host::kResultOk) return std::nullopt;
  const Failure reason = PluginReason(FrameHostPath(frame), code, ReadFrameFile(frame), false);
  return Failure{reason.status, fmt::format("{}: {} (code {})", FrameLabel(frame), reason.message, code)};
}

Result<AlphaDecision> Clip::Alpha(int frame, std::uint16_t bufferId, const host::RECT& area, AlphaChoice choice) {
  const TargaFileResult file = ReadFrameFile(frame);
  // The plug-in has just drawn the file: one the host cannot read now changed or went since, and
  // whether its alpha is kept cannot be known.
  if (!file.info && choice != AlphaChoice::kDrop)
    return Failure{Exit::kInput,
                   fmt::format("{}: the file cannot be read again to look at its alpha: {}", FrameLabel(frame),
                               file.error == TargaFileError::kTooShort ? "it is shorter than a Targa header now"
                                                                       : UnreadableReason(FrameHostPath(frame)))};
  const TargaFileInfo* info = file.info ? &*file.info : nullptr;
  // Dropped, the alpha is wanted only to divide premultiplied colours by.
  const bool premultiplied =
      info != nullptr && info->extension && info->extension->attributesType == tga::kAttributesPremultiplied;
  if (info != nullptr && HasMapAlpha(info->header) && (choice != AlphaChoice::kDrop || premultiplied)) {
    if (auto failure = DrawMapAlpha(frame, info->header, bufferId, area))
      return Failure{failure->status, fmt::format("{}: the alpha of its colour map cannot be drawn: {}",
                                                  FrameLabel(frame), failure->message)};
  }
  AlphaDecision decision = DecideAlpha(depth(), info, ReadBuffer(bufferId), area, choice);
  if (decision.opaque) FillAlpha(Buffer(bufferId), area, 0xFF);
  return decision;
}

MaybeFailure Clip::DrawMapAlpha(int frame, const tga::Header& drawn, std::uint16_t bufferId, const host::RECT& area) {
  const std::string hostPath = FrameHostPath(frame);
  const auto file = RegularFile::Open(hostPath);
  if (!file) return Failure{Exit::kInput, fmt::format("the file cannot be read again: {}", UnreadableReason(hostPath))};
  std::vector<std::uint8_t> bytes = file->ReadFirst(MostBytesRead(drawn));
  if (bytes.size() < sizeof(tga::Header) || std::memcmp(bytes.data(), &drawn, sizeof drawn) != 0)
    return Failure{Exit::kInput, "the file changed while it was drawn"};
  MapColoursToAlpha(bytes);

  auto drive = HostDrive::Reserve();
  if (!drive) return Failure{Exit::kHost, "no drive letter is free for the host's own files"};
  const auto dosPath = drive->Add("ALPHA.TGA", bytes);
  if (!dosPath) return Failure{Exit::kHost, "the host cannot hold a copy of the file in memory"};
  std::vector<std::uint8_t>().swap(bytes);

  const PictureSize own = {static_cast<std::uint16_t>(area.right - area.left),
                           static_cast<std::uint16_t>(area.bottom - area.top)};
  const std::uint16_t fileRef = session_->host.AddFile(*dosPath, host::kTypeStill);
  const std::uint16_t scratch = session_->host.CreateBuffer(own.width, own.height);
  host::ImportInfo info{};
  MaybeFailure failure;
  if (fileRef == 0 || scratch == 0) {
    failure = Failure{Exit::kHost, "out of memory"};
  } else if (session_->plugin->GetInfo(fileRef, info) != host::kResultOk ||
             FetchFrame(session_->host, *session_->plugin, 0, fileRef, scratch,
                        MakeRect(0, 0, own.width, own.height)) != host::kResultOk) {
    failure = Failure{Exit::kHost, "the plug-in could not draw the copy of its colour map's alpha"};
  } else {
    CopyBlueToAlpha(Buffer(scratch), Buffer(bufferId), area);
  }
  session_->host.ClearCalls();
  if (scratch != 0) session_->host.FreeBuffer(scratch);
  if (fileRef != 0) session_->host.RemoveFile(fileRef);
  return failure;
}

}  // namespace zorvante::cli
