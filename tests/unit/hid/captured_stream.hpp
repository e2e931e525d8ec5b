#pragma once
// A FILE* whose contents a test reads back once the writer is done. Not thread-safe to read while written.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillmote {

class CapturedStream {
 public:
  CapturedStream() : file_(open_memstream(&buffer_, &size_)) {}
  ~CapturedStream() {
    close();
    std::free(buffer_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* file() const { return file_; }

  // Everything written so far, including what was not flushed; closes the stream.
  std::string text() {
    close();
    return std::string(buffer_, size_);
  }

 private:
  void close() {
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
    }
  }

  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace quillmote
