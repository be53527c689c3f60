// A fresh temporary folder per test, removed afterwards.
#pragma once
#include "win/handles/handles.h"

#include <filesystem>
#include <fstream>
#include <string>

// Creates an empty folder named from the process id and a counter, writes files into it on request
// and deletes it with its content on destruction.
class TempFolder {
 public:
  TempFolder() {
    static int n = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("zncipher_" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(++n));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    // The error code overload reports a failed removal without throwing from the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};
