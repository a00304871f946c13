// What the POSIX file services of this folder share: the system's error as
// a failure, the calls retried on EINTR, and the open files' descriptors.
// For files/*_posix.cpp only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "files/file.h"

namespace files {

struct InputFile::Impl {
  int fd = -1;
};

struct OutputFile::Impl {
  int fd = -1;
};

// The failure for the system's error number `error`, and for errno now.
FileFailure failureFor(int error);
Status failed();
// A file system without extended attributes, or without this one.
bool unsupported(int error);
// An error that says the kernel cannot copy this pair of files this way.
bool notHere(int error);
// errno now as NotSupportedHere where notHere() says so, else as failed().
Status failedOrNotHere();

// errno now, for a call that reads a file at a place (a seek for data or a
// hole, a read, the kernel's copy): ENXIO says the place lies past the
// file's end, which only a file cut short meanwhile gives, as
// ShortenedMeanwhile; else as failed(), or with `orNotHere` as
// failedOrNotHere().
Status failedAtPlace(bool orNotHere = false);

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
Status readAtOffset(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                    std::size_t& got);
Status sizeOf(int fd, std::uint64_t& out);
// The failure for something that is not a regular file.
Status notRegular(const struct stat& st);
FileId idOf(const struct stat& st);
FileStamp stampFrom(const struct stat& st);
int openRetrying(const char* path, int flags, mode_t mode = 0);
void ignoreFileSizeSignal();
int closeFd(int fd);

}  // namespace files
