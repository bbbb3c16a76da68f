// The stand-in host: owns HostGlobals, the file type table, file records, image buffers and the
// memory manager, exports the nine services as module ZORVANTE, and records every service call.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/services.h"
#include "tga/header.h"
#include "win16/module.h"
#include "zorvante/image.h"
#include "zorvante/memory.h"

namespace zorvante {

struct HostOptions {
  std::uint16_t stripWidth = host::kMaxPicture;  // pixels the strip's rows must hold at 4 bytes each
  std::int16_t freeFileHandles = 20;
  bool moving = false;
  // Every service call is kept in calls(), for a caller that looks at them (the tests, the fuzz
  // road); the program does not.
  bool logCalls = true;
};

// The arguments of a service call, each as a number (pointers as addresses). No service takes
// more than six; they are held in place, so that logging a call allocates nothing.
class CallArgs {
 public:
  static constexpr std::size_t kMost = 6;
  using const_iterator = const std::int64_t*;
  using iterator = const_iterator;

  CallArgs() = default;
  CallArgs(std::initializer_list<std::int64_t> values) : size_(std::min(values.size(), kMost)) {
    std::copy_n(values.begin(), size_, values_.begin());
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::int64_t operator[](std::size_t i) const { return values_[i]; }
  const_iterator begin() const { return values_.data(); }
  const_iterator end() const { return values_.data() + size_; }
  friend bool operator==(const CallArgs& args, std::span<const std::int64_t> values) {
    return std::ranges::equal(args, values);
  }

 private:
  std::array<std::int64_t, kMost> values_{};
  std::size_t size_ = 0;
};

struct ServiceCall {
  host::Service service;
  CallArgs args;
  std::int64_t result;
  // HostCopyRect: the rectangles as they were passed (zero when a pointer was null).
  host::RECT sourceRect{};
  host::RECT destinationRect{};
};

// Registers the module ZORVANTE with its service exports, once per process; the Host constructor
// does so. Its exports run on Host::Current().
win16::HMODULE RegisterHostModule();

class Host {
 public:
  explicit Host(const HostOptions& options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The host whose services the ZORVANTE exports reach; at most one exists at a time.
  static Host* Current();

  Memory& memory();
  host::HostGlobals& globals();

  // The file type table, built from an "XREF" resource (16-bit 0, count - 1, 14-byte entries).
  // False when xref is not such a table, or (outOfMemory then set) its block cannot be had.
  bool SetFileTypes(std::span<const std::uint8_t> xref, bool* outOfMemory = nullptr);

  // A file record for a DOS path and a type code; gives the fileRef (1 or more), 0 when the path
  // does not fit a FileSpec or memory runs out.
  std::uint16_t AddFile(const std::string& dosPath, std::uint32_t fileType);
  bool RemoveFile(std::uint16_t fileRef);  // frees its record and its image record
  host::HostFileRecord* FileRecord(std::uint16_t fileRef);
  // The block that imageRecord names (the plug-in's TargaImage), null until imported.
  void* ImageRecord(std::uint16_t fileRef);

  std::uint16_t stripId() const;
  // Lays the strip out for pictures like this one, inside the block it has: for an uncompressed
  // true-colour picture rows of exactly 3 x width bytes and alpha rows of width bytes, as long as a
  // destination buffer's of that width, so that HostCopyRect moves each band into a destination of
  // that width in one piece a plane; for any other picture, or one the block cannot hold so, the
  // layout for every picture (stripWidth pixels at 4 bytes each, rows kept off 4 KB aliasing). A
  // speed choice only: either layout holds the picture.
  void FitStrip(const tga::Header& picture);
  // Before XGETVIDEO draws the picture of fileRef at time: keeps the strip's layout when it holds
  // that picture (rows of at least 3 x its width bytes, alpha rows of at least its width), else
  // gives the strip the layout for every picture. A still's width is the one its import answered;
  // a sequence frame's is read from the header of the frame's own file, opened by its DOS path as
  // the plug-in opens it. A picture whose width cannot be found gets the layout for every picture.
  // Gives the header of the frame's file when one was read so (a sequence frame drawn into a strip
  // fitted to the clip), for a caller that wants to know it without reading the file again.
  std::optional<tga::Header> HoldInStrip(std::uint16_t fileRef, std::int32_t time);
  // Gives the strip the layout for every picture; false when it has it already.
  bool WidenStrip();
  // Gives the memory of the strip's planes back to the system, for a host that draws nothing for a
  // while (a picture drawn, and written out next): their bytes are zeros again, as a new strip's,
  // and the strip keeps its layout for the next fetch. Nothing while a fetch runs.
  void ReleaseStrip();
  // Around one XGETVIDEO into destBufferId onto destRect (FetchFrame): while it runs, a band that
  // the plug-in draws without writing the strip's read area, one to one into a destination whose
  // rows are the strip's, may be drawn straight into its place in the destination. Between the
  // plug-in's calls of HostCopyRect the strip's handle then names a record inside the destination's
  // block, placed so that the strip's converted rows are the destination's rows of the next band
  // (above the band before for a picture drawn from the foot of destRect, below it for one drawn
  // from the head), and the copy of that band moves nothing. Every other service call, and
  // EndFetch, puts the strip back on its own block and the destination's bytes under the record
  // back. Never in moving mode, nor for a picture that may have alpha (alphaDrawn, from
  // MayDrawAlpha) into a destination larger than the caches keep (its bands drawn in place write
  // the destination's alpha rows themselves).
  void BeginFetch(std::uint16_t destBufferId, const host::RECT& destRect, bool alphaDrawn = true);
  // Whether XGETVIDEO may write alpha for the picture of fileRef: its pixels are deeper than 24
  // bits, by the header of the frame's file when the caller has it (HoldInStrip), else by the
  // depth a still's import answered; true when neither is known.
  bool MayDrawAlpha(std::uint16_t fileRef, const std::optional<tga::Header>& header);
  void EndFetch();
  // Before a service call: the strip back on its own block, but for HostGetImageBuffer (the
  // plug-in takes the strip's address after it, to pass to HostCopyRect) and HostCopyRect.
  void BeginService(host::Service service);
  // A destination buffer of any size; 0 when it cannot be held.
  std::uint16_t CreateBuffer(std::uint16_t width, std::uint16_t height);
  // One laid out as a writer of the picture wants it (BufferShape's rows); 0 when it cannot be held.
  std::uint16_t CreateBuffer(const BufferShape& shape);
  bool FreeBuffer(std::uint16_t bufferId);
  // Sets every pixel of a destination buffer to 0, alpha too; false for the strip or no buffer.
  // The host then knows its alpha to be 0, and its copies of pictures without alpha need not
  // write that plane, until the buffer is handed out by Buffer(); an alpha plane known to be 0 is
  // not written again (so a picture without alpha never touches its memory).
  bool ClearBuffer(std::uint16_t bufferId);
  // The buffer, to read or to write: the host no longer takes anything as known of its alpha.
  host::ImageBuffer* Buffer(std::uint16_t bufferId);
  // The buffer, to read; what the host knows of its alpha holds.
  const host::ImageBuffer* ReadBuffer(std::uint16_t bufferId);
  // The buffer, to write its pixel plane alone (the bytes its rows hold past the pixels included);
  // what the host knows of its alpha holds.
  host::ImageBuffer* PixelBuffer(std::uint16_t bufferId);

  // Service calls the plug-in made, in order (none unless HostOptions::logCalls).
  const std::vector<ServiceCall>& calls() const;
  void ClearCalls();

  // HostOpenFile fails for the n-th call from now (0 = the next), once.
  void FailOpenAt(std::optional<std::uint32_t> n);
  int openFiles() const;  // files opened by HostOpenFile and not yet closed

  // The services behind the ZORVANTE exports. The exports add the call log and, in moving mode,
  // the moves of EndService.
  // Copies between two of this host's buffers (at their present addresses); -1 for anything else.
  std::int16_t CopyBufferRect(const host::ImageBuffer* source, host::ImageBuffer* destination,
                              const host::RECT* sourceRect, const host::RECT* destinationRect);
  host::HostHandle FileRecordHandle(std::uint16_t fileRef);
  // The file of the record's fileSpec, for reading, at byte 0; -1 when it cannot be opened.
  std::int16_t OpenFile(std::uint16_t fileRef);
  // Closes the last file that OpenFile opened for fileRef; -1 when none is open.
  std::int16_t CloseFile(std::uint16_t fileRef);
  host::HostHandle BufferHandle(std::uint16_t bufferId);
  // Whether finished service calls are logged (HostOptions::logCalls).
  bool logsCalls() const;
  // Logs a finished service call; in moving mode every handle block then moves.
  void EndService(ServiceCall call);
  // A service that failed by an exception (memory running out) answers the plug-in with its
  // failure value, as nothing may unwind through the plug-in's frames; the exception is kept here
  // and raised again by the host once the plug-in's call has returned (TakeServiceFailure).
  void HoldServiceFailure(std::exception_ptr failure);
  std::exception_ptr TakeServiceFailure();

 private:
  bool StripHas(const BufferShape& shape);
  // The width of the picture XGETVIDEO draws for fileRef at time; nothing when it cannot be found.
  // A sequence frame's header, read from its file, goes to header.
  std::optional<std::uint16_t> PictureWidth(std::uint16_t fileRef, std::int32_t time,
                                            std::optional<tga::Header>& header);
  // Lays out the strip's block as shape; false when the block cannot hold it.
  bool LayOutStrip(const BufferShape& shape);
  // The strip's handle back on the strip's block; the record that stood in for it, or null.
  const host::ImageBuffer* Withdraw();
  // After a copy from the strip into a destination buffer, whose band's plane row 16 landed on
  // planeRow (BandPlaneRow): the strip placed for the next band.
  void PlaceNextBand(host::ImageBuffer* destination, std::uint16_t destinationId, const host::RECT& sourceRect,
                     const host::RECT& destinationRect, std::optional<int> planeRow, bool alphaClear);

  struct State;
  State* state_;
};

}  // namespace zorvante
