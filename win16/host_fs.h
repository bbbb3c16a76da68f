// The host file system as the DOS path mapping sees it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace win16::detail {

enum class EntryKind { kMissing, kDirectory, kFile, kOther };  // kFile: a regular file

// The kind of what path names, following symbolic links; a dangling link counts as kOther.
EntryKind KindOf(const std::string& path);
// The name of directory's entry that matches name: name itself when it exists, else the entry equal
// to it ignoring ASCII case (the smallest in byte order when several are). nullopt when none is.
// A folder is read once for all such lookups while it does not change (its listing is kept).
std::optional<std::string> MatchEntry(const std::string& directory, std::string_view name);
// Drops the kept listings (after the process itself made or removed a file).
void ForgetListings();
// How many times a folder has been read for MatchEntry.
std::size_t FolderReads();
std::optional<std::string> CurrentDirectory();

}  // namespace win16::detail
