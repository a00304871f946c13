// The file calls the copy engine makes on one image and its copy, behind one
// small interface. Production uses it as it is: each call goes to the file
// services. A test overrides what it needs, so that the engine meets, on
// cue, a count that lies, a read that hands back zeros, the k-th call
// failing or a thread that the system will not start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "files/file.h"
#include "files/kernel_copy.h"

class CopyFiles {
 public:
  CopyFiles(files::InputFile& image, files::OutputFile& copy) : image_(image), copy_(copy) {}
  virtual ~CopyFiles() = default;
  CopyFiles(const CopyFiles&) = delete;
  CopyFiles& operator=(const CopyFiles&) = delete;

  virtual files::Status imageSize(std::uint64_t& out) { return image_.size(out); }
  // Called from several threads at once.
  virtual files::Status readImage(std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                                  std::size_t& got) {
    return image_.readAt(offset, buffer, size, got);
  }
  virtual void expectSequentialRead() { image_.expectSequentialRead(); }
  // Where the image's and the copy's first `length` bytes hold data
  // (files::InputFile::dataRanges).
  virtual files::Status imageData(std::uint64_t length, std::vector<files::ByteRange>& out) {
    return image_.dataRanges(length, out);
  }
  virtual files::Status copyData(std::uint64_t length, std::vector<files::ByteRange>& out) {
    return copy_.dataRanges(length, out);
  }
  virtual files::Status setCopyLength(std::uint64_t length) { return copy_.setLength(length); }

  virtual files::Status copySize(std::uint64_t& out) { return copy_.size(out); }
  // Called from several threads at once.
  virtual files::Status readCopy(std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                                 std::size_t& got) {
    return copy_.readAt(offset, buffer, size, got);
  }
  virtual files::Status writeCopy(std::uint64_t offset, const std::uint8_t* buffer,
                                  std::size_t size) {
    return copy_.writeAt(offset, buffer, size);
  }
  virtual files::Status emptyCopy() { return copy_.truncate(); }

  virtual files::Status clone() { return files::cloneInto(image_, copy_); }
  // The maps of both files (files::extentsOf), after their data are on the
  // disk.
  virtual files::Status imageExtents(std::uint64_t length, std::vector<files::Extent>& out) {
    return files::extentsOf(image_, length, out);
  }
  virtual files::Status copyExtents(std::uint64_t length, std::vector<files::Extent>& out) {
    return files::extentsOf(copy_, length, out);
  }

  // Throws std::system_error where the system will not start a thread.
  virtual std::thread startThread(std::function<void()> body) {
    return std::thread(std::move(body));
  }

 protected:
  files::InputFile& image_;
  files::OutputFile& copy_;
};
