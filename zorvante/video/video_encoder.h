// A video file written through the video libraries (libavformat, libavcodec, libswscale): frames of
// 8-bit RGB or RGBA samples are turned into the codec's pixel format (VideoConverter, which the
// workers run) and encoded, in frame order, into a container written through an output file of the
// program's own (VideoWriter), so that it is whole under its name or not there at all.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "output.h"
#include "output_file.h"
#include "status.h"
#include "video_plan.h"

namespace zorvante::video {

using cli::Failure;
using cli::MaybeFailure;
using cli::Result;

// Turns pictures of the plan's drawn size (3 or 4 samples a pixel, top row first) into the bytes of
// one frame in the plan's pixel format and written size: the planes one after another, rows packed.
// A picture without alpha given to a plan with alpha is written opaque.
class VideoConverter {
 public:
  [[nodiscard]] static Result<VideoConverter> Make(const cli::VideoPlan& plan);
  VideoConverter(VideoConverter&&) noexcept;
  VideoConverter& operator=(VideoConverter&&) noexcept;
  ~VideoConverter();

  // The bytes of one frame.
  [[nodiscard]] std::size_t FrameBytes() const;
  // Converts the picture into out, which holds FrameBytes().
  [[nodiscard]] MaybeFailure Convert(const cli::OutputPicture& picture, std::span<std::uint8_t> out);
  // Converts an opaque picture of the drawn size read in place: 3 bytes a pixel (blue, green, red),
  // the top row at top and each row rowStep bytes after the one above it (negative for a plane
  // held bottom-up), into out, which holds FrameBytes().
  [[nodiscard]] MaybeFailure ConvertBgr(const std::uint8_t* top, int rowStep, std::span<std::uint8_t> out);

 private:
  struct State;
  explicit VideoConverter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Frames passed from the workers to the program without a copy through a pipe: a block of memory
// shared by every process of the run, made before the workers are, one slot a frame being drawn.
// A run draws at most `slots` frames ahead of the first one not yet taken, so frame k's slot
// (k modulo slots) is free by the time a worker gets frame k.
class FrameSlots {
 public:
  [[nodiscard]] static Result<FrameSlots> Make(std::size_t frameBytes, int slots);
  FrameSlots(FrameSlots&& other) noexcept;
  FrameSlots& operator=(FrameSlots&&) = delete;
  FrameSlots(const FrameSlots&) = delete;
  FrameSlots& operator=(const FrameSlots&) = delete;
  ~FrameSlots();

  [[nodiscard]] std::span<std::uint8_t> Slot(int frame) const;

 private:
  FrameSlots(std::uint8_t* memory, std::size_t frameBytes, int slots)
      : memory_(memory), frameBytes_(frameBytes), slots_(slots) {}
  std::uint8_t* memory_;
  std::size_t frameBytes_;
  int slots_;
};

// The encoder and the container, writing into file (a temporary file until committed).
class VideoWriter {
 public:
  // Whether the video libraries have the plan's encoder, before anything is made.
  [[nodiscard]] static MaybeFailure Check(const cli::VideoPlan& plan);
  [[nodiscard]] static Result<VideoWriter> Open(const cli::VideoPlan& plan, cli::FrameRate rate, cli::OutputFile& file);
  VideoWriter(VideoWriter&&) noexcept;
  VideoWriter& operator=(VideoWriter&&) noexcept;
  ~VideoWriter();

  // Encodes the next frame (bytes from VideoConverter::Convert).
  [[nodiscard]] MaybeFailure Write(std::span<const std::uint8_t> frame);
  // Drains the encoder and writes the container's end; the file is then ready to be committed.
  [[nodiscard]] MaybeFailure Finish();

 private:
  struct State;
  explicit VideoWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zorvante::video
