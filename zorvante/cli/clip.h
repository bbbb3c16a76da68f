// One file imported through the plug-in, as the subcommands use it: the path mapped to a DOS path,
// the host with the plug-in loaded, the file record, the plug-in's answer, and the frames drawn
// from it, with one clear failure for every result code.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "commands.h"
#include "host/records.h"
#include "options.h"
#include "output_file.h"
#include "status.h"
#include "zorvante/damage.h"
#include "zorvante/image.h"
#include "zorvante/targa_file.h"

namespace zorvante::cli {

struct ClipRequest {
  std::string path;                 // a host path, as given
  bool sequence = false;            // import as the first frame of a numbered sequence
  std::vector<std::string> drives;  // --drive values, applied in order
};

// "-" as an input: a still read from standard input.
inline constexpr std::string_view kStandardInput = "-";
inline constexpr std::string_view kStandardInputName = "STDIN.TGA";

class Clip {
 public:
  // Maps the drives and the path, loads the plug-in and makes the file record; nothing is asked of
  // the plug-in yet.
  [[nodiscard]] static Result<Clip> Open(const GlobalOptions& global, const ClipRequest& request);
  // Open, then Import; a nonzero result becomes its failure, and so does a picture of no size
  // (status 5), since a clip is loaded to be drawn.
  [[nodiscard]] static Result<Clip> Load(const GlobalOptions& global, const ClipRequest& request);
  // Load for a second clip drawn by the same host and plug-in as first (there is one host a
  // process); the two are drawn one at a time.
  [[nodiscard]] static Result<Clip> LoadBeside(const Clip& first, const GlobalOptions& global,
                                               const ClipRequest& request);

  // XGETINFO; gives the plug-in's result.
  [[nodiscard]] std::uint8_t Import();
  // Why the plug-in refused the file, from its result and the file as the host reads it: the reason
  // alone, and as the line to print ("PATH: reason (code N)").
  [[nodiscard]] Failure ImportReason(std::uint8_t code) const;
  [[nodiscard]] Failure ImportFailure(std::uint8_t code) const;

  const std::string& path() const { return path_; }
  const std::string& hostPath() const { return hostPath_; }  // absolute
  const std::string& dosPath() const { return dosPath_; }
  const host::ImportInfo& info() const { return info_; }
  std::uint16_t depth() const { return info_.depth; }
  PictureSize size() const;
  bool still() const { return still_; }
  int frames() const { return frames_; }
  // The imported file as the host reads it itself.
  const TargaFileResult& file() const { return file_; }

  // Frame k's DOS path (the imported file's name stepped k times), its host path when it names a
  // file, and its file as the host reads it.
  [[nodiscard]] std::string FrameDosPath(int frame) const;
  [[nodiscard]] std::string FrameHostPath(int frame) const;
  [[nodiscard]] TargaFileResult ReadFrameFile(int frame) const;
  // The name of the file that frame k's output is named after (SHOT07 for frame 0 of SHOT07.TGA).
  [[nodiscard]] std::string FrameStem(int frame) const;

  // Every file the run reads, for outputs to keep clear of: the plug-in module and every frame file.
  [[nodiscard]] InputFiles Inputs() const;
  // When the clip ends before a file of the next frame's name that exists but cannot be opened or
  // read (the plug-in counts only the files it can open): the failure that says so.
  [[nodiscard]] MaybeFailure EndProblem() const;

  // Imported as a still, a name whose number goes on in files that exist: how many frames the
  // sequence it starts would have, counted as the plug-in counts them (0 when it would have one).
  [[nodiscard]] int SequenceLength() const;
  // The hint that says so ("SHOT00.TGA looks like the first frame of a numbered sequence of 12 frames: add
  // --sequence"), or nothing.
  [[nodiscard]] std::optional<std::string> SequenceHint() const;
  // Imported as a sequence that ends although files follow (a gap in the numbers, or a number that
  // would need another digit): where the clip ends and why, naming the next file that exists.
  [[nodiscard]] std::optional<std::string> EndReason() const;
  // The frames whose files have another size than frame 0, each named in a line ("SHOT05.TGA is
  // 320x180, not 160x90 like frame 0: it is drawn scaled").
  [[nodiscard]] std::vector<std::string> OtherSizes() const;
  // Prints on standard error the hint (unless quiet), the end reason and the size warnings.
  void SayWhatTheClipIs(bool quiet) const;

  // What is wrong with frame k's file that the plug-in draws without a failure: pixel data that
  // ends before the picture does, or a depth it draws nothing of. nullopt when whole (or unreadable:
  // drawing it says so).
  [[nodiscard]] std::optional<Damage> FrameDamage(int frame) const;
  // The warning that says so, naming the file ("frame 3 (/shots/S03.TGA): its pixel data ends in
  // row 212 of 480: ...").
  [[nodiscard]] std::string DamageLine(int frame, const Damage& damage) const;

  [[nodiscard]] MaybeFailure CheckFrame(int frame) const;
  // The frames --frames names (every frame when text is empty); a failure when it reaches past the end.
  [[nodiscard]] Result<FrameRange> Frames(const std::string& text) const;
  // The frame that a host time falls in; a failure when it is past the end.
  [[nodiscard]] Result<int> FrameAt(std::int64_t time) const;

  // A destination buffer of the host; a failure when it cannot be held. With PNG rows of 3 or 4
  // samples a pixel, each of its rows holds a filtered row of a PNG file of that many (1 + 3 or 4 x
  // width bytes: the pixels, with 4 the alpha beside them, and a spare byte), for PngArea.
  [[nodiscard]] Result<std::uint16_t> CreateBuffer(PictureSize size, int pngSamples = 0);
  // For a command that has drawn all it draws: the plug-in is unloaded and the host's strip gives
  // its memory back, so that writing the pictures out does not hold them too. The buffers stay;
  // nothing can be drawn or imported after it, by this clip or any loaded beside it (the clip's
  // files can still be read).
  void EndDrawing();
  host::ImageBuffer* Buffer(std::uint16_t bufferId) { return session_->host.Buffer(bufferId); }
  // To read: what the host knows of the alpha holds (a later ClearBuffer need not clear it again).
  const host::ImageBuffer* ReadBuffer(std::uint16_t bufferId) { return session_->host.ReadBuffer(bufferId); }
  // The rows of a buffer made with PNG rows of `samples` samples a pixel (3, RGB, or 4, RGBA), where
  // the PNG writer may make the filtered picture of the whole buffer over the picture itself
  // (OutputPicture::pngArea); empty for any other buffer. With 3 the alpha plane is left alone.
  [[nodiscard]] std::span<std::uint8_t> PngArea(std::uint16_t bufferId, int samples);
  // The PNG rows for a picture drawn with this alpha choice: 4 samples when it may keep its alpha.
  [[nodiscard]] int PngSamples(AlphaChoice choice) const;
  // Every pixel 0, alpha too, so that drawing a picture without alpha need not write that plane.
  void ClearBuffer(std::uint16_t bufferId) { static_cast<void>(session_->host.ClearBuffer(bufferId)); }
  bool FreeBuffer(std::uint16_t bufferId) { return session_->host.FreeBuffer(bufferId); }
  // XGETVIDEO of frame k onto destRect of the buffer.
  [[nodiscard]] MaybeFailure Draw(int frame, std::uint16_t bufferId, const host::RECT& destRect);
  // Whether frame k drawn into area of the buffer keeps its alpha, and why.
  // For a colour-mapped frame with 32-bit map entries the host first draws the entries' alpha bytes
  // into area of the buffer's alpha plane (the plug-in leaves it 0), unless alpha is dropped; a
  // failure when it cannot, since the picture would lose its alpha.
  [[nodiscard]] Result<AlphaDecision> Alpha(int frame, std::uint16_t bufferId, const host::RECT& area,
                                            AlphaChoice choice = AlphaChoice::kAuto);

 private:
  Clip() = default;
  [[nodiscard]] static Result<Clip> OpenIn(std::shared_ptr<Session> session, const GlobalOptions& global,
                                           const ClipRequest& request);
  [[nodiscard]] static Result<Clip> Imported(Result<Clip> clip);
  std::string FrameLabel(int frame) const;
  // Frame k's header for what is said of the clip: the one the host read to draw it, if it did;
  // else read now, from the path as it is written first (it opens without a look-up before it).
  std::optional<tga::Header> FrameHeader(int frame) const;
  // Draws the alpha bytes of frame k's colour map into area of the buffer's alpha plane: a copy of
  // the file (read once more, as it was drawn) whose map colours are those bytes, held in memory on
  // a drive of the host's own and drawn by the plug-in as the frame is, so that it is scaled and
  // ordered the same way.
  [[nodiscard]] MaybeFailure DrawMapAlpha(int frame, const tga::Header& drawn, std::uint16_t bufferId,
                                          const host::RECT& area);
  static Failure PluginReason(const std::string& hostPath, std::uint8_t code, const TargaFileResult& file, bool import);

  std::shared_ptr<Session> session_;
  std::string path_;
  std::string hostPath_;
  std::string dosPath_;
  std::string filePath_;  // the file that the DOS path resolves to, as the plug-in opens it
  std::string pluginPath_;
  std::uint16_t fileRef_ = 0;
  // A picture read from standard input ("-"), held on a memory drive of its own as STDIN.TGA.
  std::shared_ptr<const std::vector<std::uint8_t>> standardInput_;
  bool asSequence_ = false;
  host::ImportInfo info_{};
  bool still_ = true;
  int frames_ = 0;
  TargaFileResult file_;
  // The headers of the frames that the host read before drawing them (frame k at k), kept when the
  // first one is.
  std::vector<std::optional<tga::Header>> drawnHeaders_;
};

using win16::MakeRect;

// Fills area of a buffer (clipped to it) with one pixel value.
void FillArea(host::ImageBuffer* buffer, const host::RECT& area, Bgra pixel);

}  // namespace zorvante::cli
