// patch: each image of a batch as the window's Patch does it, or with
// --dry-run what it would do, refused in the same words.
#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <tuple>

#include "base/failure_text.h"
#include "base/path_text.h"
#include "cli/cli_text.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/records.h"
#include "cli/terminal_text.h"
#include "files/file.h"
#include "image/checksum.h"
#include "image/patch.h"
#include "image/stored_code.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

// The same file named twice, however, is patched once. Decided as the
// batch reaches each name: a name that now holds a file this batch
// produced, or one it already tried and left, is that attempt again, with
// its status. A hard link to an image patched before still holds the old
// file, and is patched too.
class FilesSeen {
 public:
  using Identity = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

  // The file the name holds now; none for a device, never resolved (that
  // alone may open it), or where it cannot be known.
  static std::optional<Identity> of(const std::string& image) {
    if (files::namesADevice(pathFromText(image))) return std::nullopt;
    std::error_code ec;
    const fs::path real = fs::canonical(pathFromText(image), ec);
    const std::optional<files::FileId> id = ec ? std::nullopt : files::entryId(real);
    if (!id) return std::nullopt;
    return Identity{id->device, id->inode, id->inodeHigh};
  }
  // The status of the attempt that left this file, if one did.
  std::optional<int> outcomeOf(const std::optional<Identity>& file) const {
    const auto found = file ? outcomes_.find(*file) : outcomes_.end();
    if (found == outcomes_.end()) return std::nullopt;
    return found->second;
  }
  void remember(const std::optional<Identity>& file, int outcome) {
    if (file) outcomes_[*file] = outcome;
  }

 private:
  std::map<Identity, int> outcomes_;
};

// One shape for every image, whatever happened to it. A dry run knows the
// code and size it would write before it looks at the image; what the image
// holds is filled in once it has been read.
json patchRecord(const std::string& image, bool dryRun, const Entry& pool) {
  json line =
      imageRecord(image, kDone, "", {{"way", nullptr}, {"crc", nullptr}, {"skipped", false}});
  if (dryRun) {
    line["dry_run"] = true;
    line["old_code"] = nullptr;
    line["old_size"] = nullptr;
    line["new_code"] = pool.value & 0xFFFF;
    line["new_size"] = entryJson(pool);
  }
  return line;
}

// The code a refusal names ("0x0777"), as a number.
std::optional<std::uint16_t> codeNamed(const std::string& detail) {
  std::uint16_t code = 0;
  const char* end = detail.data() + detail.size();
  if (detail.rfind("0x", 0) != 0) return std::nullopt;
  const auto [stop, ec] = std::from_chars(detail.data() + 2, end, code, 16);
  if (ec != std::errc() || stop != end) return std::nullopt;
  return code;
}

// One batch: the type and size chosen, the files seen so far and the
// batch's status.
class Batch {
 public:
  Batch(const Command& c, const Tables& t, const Entry& fw, const Entry& pool, std::ostream& out,
        std::ostream& err, const Terminal& terminal,
        const std::function<void(PatchMoment)>& atMoment)
      : c_(c),
        t_(t),
        fw_(fw),
        pool_(pool),
        out_(out),
        err_(err),
        terminal_(terminal),
        atMoment_(atMoment) {}

  int run() {
    for (std::size_t i = 0; i < c_.images.size(); ++i) {
      if (interrupted) {
        reportNotStarted(c_.images, i, text::cli::kNotStarted, c_.json,
                         {{"way", nullptr}, {"crc", nullptr}, {"skipped", false}}, out_, err_);
        break;
      }
      // Nobody reads any more (a broken pipe) or nothing can be written: as
      // after Ctrl-C, no other image is started.
      if (!out_ || !err_) {
        status_ = worse(status_, kOutputFailed);
        break;
      }
      patchOne(c_.images[i]);
    }
    if (interrupted) {
      say(err_, std::string("velmora-cli: ") + text::cli::kInterrupted);
      status_ = worse(status_, kInterrupted);
    }
    return status_;
  }

 private:
  int report(const std::string& image, json& line, int outcome, const std::string& message) {
    reportImage(image, line, outcome, message, c_.json, out_, err_);
    status_ = worse(status_, outcome);
    return outcome;
  }

  void patchOne(const std::string& image) {
    json line = patchRecord(image, c_.dryRun, pool_);
    const std::optional<FilesSeen::Identity> before = FilesSeen::of(image);
    if (const std::optional<int> earlier = seen_.outcomeOf(before)) {
      line["skipped"] = true;
      report(image, line, *earlier, text::cli::kRepeatedImage);
      return;
    }
    PatchJob job;
    job.imagePath = image;
    job.copy.offset = fw_.value;
    job.copy.code = pool_.value;
    job.copy.checksum = c_.crc;
    // The window lets Patch run only on an image whose code names a size;
    // over a folder of mixed firmware the same holds here, checked by the
    // Patch itself on the image it copies.
    if (!c_.anyCode) job.overwritableCodes = t_.sizeCodes();
    job.atMoment = atMoment_;
    // What the real run refuses before it writes anything, refused by the
    // dry run in the same words.
    if (std::optional<PatchFailure> refused = checkPatch(job)) {
      seen_.remember(before, refuse(image, line, *refused));
      return;
    }
    // Read once more by name for the dry run's line, and so that with
    // --any-code an image with no code to read is still refused.
    const StoredSize stored = storedSizeOf(image, fw_.value, t_.sizeCodes());
    if (stored.kind == StoredSize::Kind::Unreadable || stored.kind == StoredSize::Kind::PastEnd) {
      const PatchStep step = stored.kind == StoredSize::Kind::PastEnd ? PatchStep::OffsetPastEnd
                                                                      : PatchStep::ReadImage;
      const PatchFailure unread{step, std::nullopt, {}, {}, {}};
      seen_.remember(before, report(image, line, kUnchanged, text::patchNotDone(unread)));
      return;
    }
    const Entry* old = t_.sizeFound(stored);
    if (c_.dryRun) line["old_code"] = stored.code;
    if (!old && !c_.anyCode) {
      seen_.remember(before, report(image, line, kNoSuchSize,
                                    text::cli::noSuchSizeStored(hex(stored.code, 4))));
      return;
    }
    if (c_.dryRun) {
      predict(image, line, stored.code, old);
      seen_.remember(before, kDone);
      return;
    }
    const PatchResult result = replace(job, image);
    if (result.copied) line["way"] = copyWayName(result.way);
    // What a script reads is what is on the disk: the checksum file's
    // content whenever it was written, also when a later step failed.
    if (result.checksumWritten) line["crc"] = formatChecksum(result.checksum);
    const int outcome =
        !result.failure   ? report(image, line, kDone, text::kPatchDone)
        : result.replaced ? report(image, line, kPartlyDone, text::patchPartlyDone(*result.failure))
                          : refuse(image, line, *result.failure);
    // The file this attempt left under the name: the new one, or the old.
    seen_.remember(result.replaced ? FilesSeen::of(image) : before, outcome);
  }

  // A Patch that left the image as it was; one whose code names no size is
  // said as the code read before it would be.
  int refuse(const std::string& image, json& line, const PatchFailure& failure) {
    if (failure.step == PatchStep::StoredCodeNamesNoSize) {
      if (c_.dryRun) {
        if (const std::optional<std::uint16_t> code = codeNamed(failure.detail))
          line["old_code"] = *code;
      }
      return report(image, line, kNoSuchSize, text::cli::noSuchSizeStored(failure.detail));
    }
    return report(image, line, kUnchanged, text::patchNotDone(failure));
  }

  // The dry run's line: the code and size the image holds, and those it
  // would hold; what it would do is said on standard error as any image's
  // outcome is, with --json in the record.
  void predict(const std::string& image, json& line, std::uint16_t code, const Entry* old) {
    const std::uint32_t next = pool_.value & 0xFFFF;
    line["old_code"] = code;
    line["old_size"] = old ? entryJson(*old) : json(nullptr);
    if (!c_.json)
      out_ << forTerminal(image) << '\t' << hex(code, 4) << ' ' << (old ? cell(old->label) : "-")
           << " -> " << hex(next, 4) << ' ' << cell(pool_.label) << '\n';
    report(image, line, kDone, code == next ? text::cli::kSameSize : text::cli::kWouldPatch);
  }

  // The Patch itself, with the progress line on a terminal.
  PatchResult replace(PatchJob& job, const std::string& image) {
    std::optional<ProgressLine> progress;
    if (terminal_.isTerminal && !c_.json) {
      progress.emplace(err_, image, terminal_.columns);
      job.copy.progress = [&](std::uint64_t copied, std::uint64_t length) {
        progress->update(copied, length);
      };
    }
    return patchImage(job);
  }

  const Command& c_;
  const Tables& t_;
  const Entry& fw_;
  const Entry& pool_;
  std::ostream& out_;
  std::ostream& err_;
  const Terminal& terminal_;
  const std::function<void(PatchMoment)>& atMoment_;
  FilesSeen seen_;
  int status_ = kDone;
};

}  // namespace

int patch(const Command& c, const Tables& t, std::ostream& out, std::ostream& err,
          const Terminal& terminal, const std::function<void(PatchMoment)>& atMoment) {
  auto type = resolve(c.type, t.types, text::cli::kOfTypes, "--type");
  auto size = resolve(c.size, t.sizes, text::cli::kOfSizes, "--size");
  for (auto* error : {std::get_if<std::string>(&type), std::get_if<std::string>(&size)}) {
    if (error) {
      say(err, "velmora-cli: " + *error);
      return kUsage;
    }
  }
  return Batch(c, t, std::get<Entry>(type), std::get<Entry>(size), out, err, terminal, atMoment)
      .run();
}

}  // namespace cli
