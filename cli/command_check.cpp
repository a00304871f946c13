// check: each image against the checksum file beside it, read whole, its
// CRC compared with the eight digits the file holds. Nothing is written.
#include <ostream>

#include "base/failure_text.h"
#include "base/path_text.h"
#include "cli/cli_text.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/records.h"
#include "cli/terminal_text.h"
#include "image/checksum.h"

namespace cli {

namespace {

// The record's "outcome" says which case it was, in words a script matches.
struct Verdict {
  int status;
  const char* outcome;
  std::string message;
};

// One image: its own CRC, then the checksum file's.
Verdict checkOne(const std::string& image, json& line) {
  // The image first: a folder or a missing file is said as such, whatever
  // its name.
  std::uint32_t crc = 0;
  const files::Status read = checksumOfFile(pathFromText(image), crc);
  if (!read)
    return {kUnchanged, "image unreadable",
            std::string(text::kReadError) + " (" + read.reason() + ")"};
  const std::optional<std::string> crcName = checksumNameOf(image);
  if (!crcName) return {kUnchanged, "no name", text::cli::kCheckNoName};
  line["crc"] = formatChecksum(crc);
  const StoredChecksum stored = readChecksumFile(image);
  switch (stored.kind) {
    case StoredChecksum::Kind::Missing:
      return {kUnchanged, "no checksum file", text::cli::checkMissing(*crcName)};
    case StoredChecksum::Kind::LinkToNothing:
      return {kUnchanged, "no checksum file",
              text::cli::checkLinkToNothing(*crcName, stored.linkTarget)};
    case StoredChecksum::Kind::Unreadable:
      return {kUnchanged, "checksum file unreadable",
              text::cli::checkUnreadable(*crcName, text::fileReason(*stored.cause))};
    case StoredChecksum::Kind::Malformed:
      return {kUnchanged, "checksum file malformed", text::cli::checkMalformed(*crcName)};
    case StoredChecksum::Kind::NoName:
      return {kUnchanged, "no name", text::cli::kCheckNoName};
    case StoredChecksum::Kind::Found:
      break;
  }
  line["stored"] = formatChecksum(stored.value);
  if (stored.value == crc)
    return {kDone, "agrees", text::cli::checkAgrees(*crcName, formatChecksum(crc))};
  return {kUnchanged, "differs",
          text::cli::checkDiffers(*crcName, formatChecksum(crc), formatChecksum(stored.value))};
}

}  // namespace

int check(const Command& c, std::ostream& out, std::ostream& err) {
  int status = kDone;
  for (std::size_t i = 0; i < c.images.size(); ++i) {
    if (interrupted) {
      reportNotStarted(c.images, i, text::cli::kCheckNotStarted, c.json,
                       {{"outcome", "not started"}, {"crc", nullptr}, {"stored", nullptr}}, out,
                       err);
      say(err, std::string("velmora-cli: ") + text::cli::kInterrupted);
      return worse(status, kInterrupted);
    }
    if (!out || !err) return worse(status, kOutputFailed);
    const std::string& image = c.images[i];
    json line =
        imageRecord(image, kDone, "", {{"outcome", ""}, {"crc", nullptr}, {"stored", nullptr}});
    const Verdict verdict = checkOne(image, line);
    line["outcome"] = verdict.outcome;
    reportImage(image, line, verdict.status, verdict.message, c.json, out, err);
    status = worse(status, verdict.status);
  }
  return status;
}

}  // namespace cli
