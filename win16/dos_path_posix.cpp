#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <unordered_map>

#include "host_fs.h"

namespace win16::detail {
namespace {

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Join(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldCase(c);
  return folded;
}

// A folder's entries by their names in one letter case, each to the smallest of the names that fold
// to it (in byte order), and the folder's modification time when it was read.
struct Listing {
  timespec modified{};
  std::unordered_map<std::string, std::string> names;
};

// A folder's listing is read once and kept while the folder's modification time stays. A folder
// changed within kRacyNanoseconds of its reading may have changed again unseen (its time has that
// granularity), so such a listing is read again on its next use.
constexpr std::int64_t kRacyNanoseconds = 50'000'000;
constexpr std::int64_t kNanosecondsASecond = 1'000'000'000;

std::unordered_map<std::string, Listing> listings;
std::size_t folderReads = 0;

std::int64_t Nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * kNanosecondsASecond + t.tv_nsec; }
bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

const Listing* ListingOf(const std::string& directory) {
  struct stat folder {};
  if (stat(directory.c_str(), &folder) != 0) return nullptr;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto kept = listings.find(directory);
  if (kept != listings.end() && Same(kept->second.modified, folder.st_mtim)) return &kept->second;

  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
  if (!dir) return nullptr;
  ++folderReads;
  Listing listing;
  listing.modified = folder.st_mtim;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    auto [slot, added] = listing.names.try_emplace(Folded(candidate), candidate);
    if (!added && candidate < slot->second) slot->second = std::string(candidate);
  }
  // A listing read too soon after the folder changed is not kept past this lookup.
  if (Nanoseconds(now) - Nanoseconds(folder.st_mtim) < kRacyNanoseconds) listing.modified = timespec{-1, 0};
  return &(listings[directory] = std::move(listing));
}

}  // namespace

EntryKind KindOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return EntryKind::kDirectory;
    return S_ISREG(info.st_mode) ? EntryKind::kFile : EntryKind::kOther;
  }
  if (lstat(path.c_str(), &info) == 0) return EntryKind::kOther;
  return EntryKind::kMissing;
}

std::optional<std::string> MatchEntry(const std::string& directory, std::string_view name) {
  struct stat info {};
  if (lstat(Join(directory, name).c_str(), &info) == 0) return std::string(name);
  if (errno != ENOENT) return std::string(name);
  const Listing* listing = ListingOf(directory);
  if (listing == nullptr) return std::nullopt;
  const auto found = listing->names.find(Folded(name));
  if (found == listing->names.end()) return std::nullopt;
  return found->second;
}

void ForgetListings() { listings.clear(); }

std::size_t FolderReads() { return folderReads; }

std::optional<std::string> CurrentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

}  // namespace win16::detail
