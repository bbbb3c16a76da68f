// A fresh directory under the system's temporary directory, removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace win16_test {

// Lives as long as the object: the constructor makes the directory and the destructor removes it.
// A TMPDIR that is unset or empty gives way to /tmp.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/win16-test-XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer with its own
    // terminating null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary directory";
    // Symbolic links are resolved here, so path() can be compared with other resolved paths.
    path_ = std::filesystem::weakly_canonical(buffer.data()).string();
  }
  ~TempDir() {
    // The overload with an error code reports a failed removal without throwing, as a destructor
    // must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the directory while the first object still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  void MakeDirs(const std::string& relative) const { std::filesystem::create_directories(*this / relative); }

  // Replaces an existing file; the parent directory must exist already. The mode is set by chmod
  // after the close, so the umask does not alter it.
  void Write(const std::string& relative, const std::vector<std::uint8_t>& bytes, mode_t mode = 0644) const {
    const std::string file = *this / relative;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    chmod(file.c_str(), mode);
  }

  std::vector<std::uint8_t> Read(const std::string& relative) const {
    std::ifstream in(*this / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  bool Exists(const std::string& relative) const { return std::filesystem::exists(*this / relative); }

 private:
  std::string path_;
};

// Bytes 0, 1, 2, ... wrapping at 251, so that no two nearby offsets hold the same byte.
inline std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

}  // namespace win16_test
