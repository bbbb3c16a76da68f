// What a Targa file says of itself, carried into the PNG files drawn from it as image tools carry
// it: the image ID and the extension area's comments as Comment, its author as Author, its software
// as Software (tEXt chunks), and its date stamp as the time chunk (tIME) and Creation Time.
#pragma once

#include <vector>

#include "png_writer.h"
#include "zorvante/targa_file.h"

namespace zorvante::cli {

// The chunks for a file as the host read it (none when it could not be read). Texts that a PNG
// text chunk cannot hold (a zero byte) and a date stamp that is no date are left out.
[[nodiscard]] std::vector<PngChunk> FileTextChunks(const TargaFileResult& file);

}  // namespace zorvante::cli
