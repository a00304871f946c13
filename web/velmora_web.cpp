// The core as the page calls it: the configuration from the two files'
// bytes, fed a piece at a time, the size an image holds from the two bytes at its type's offset,
// the code's bytes, the checksum streamed a piece at a time, the size
// field's completion, and the core's words for what failed. The page reads
// and writes the files; nothing here knows of a path.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/completion.h"
#include "base/crc32.h"
#include "base/display_text.h"
#include "base/failure.h"
#include "base/failure_text.h"
#include "base/unicode.h"
#include "config/configuration.h"
#include "image/checksum.h"
#include "image/stored_code.h"
#include "workflow/control_rules.h"

using emscripten::val;

namespace {

std::span<const std::uint8_t> bytesOf(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

val entries(const std::vector<std::string>& labels, const LabelValueTable& values) {
  val list = val::array();
  for (std::size_t i = 0; i < labels.size() && i < values.size(); ++i) {
    val entry = val::object();
    entry.set("label", displayText(labels[i]));
    entry.set("value", values.value(i));
    list.call<void>("push", entry);
  }
  return list;
}

// One configuration file, fed a piece at a time as the page reads it, as
// the native loader reads a file: memory bounded by one line, the entries
// above a bad line kept, the window's words for it.
class TableLoad {
 public:
  explicit TableLoad(const std::string& fileName)
      : reader_(
            fileName, [this](const std::string& label) { labels_.push_back(label); }, table_) {}
  // False once nothing after these bytes counts.
  bool feed(const std::string& bytes) { return reader_.feed(bytes); }
  // The file has ended.
  void finish() { reader_.finish(); }
  val loaded() const { return entries(labels_, table_); }
  std::string failure() const {
    return reader_.failure() ? text::configFailure(*reader_.failure()) : std::string();
  }

 private:
  std::vector<std::string> labels_;
  LabelValueTable table_;
  TableReader reader_;
};

// The bytes at a type's offset (fewer than two past the image's end) and
// the sizes' codes: {kind: "found" | "none" | "unreadable", size, text}.
val storedSize(const std::string& atOffset, const val& codes) {
  const StoredSize stored =
      storedSizeIn(bytesOf(atOffset), 0, emscripten::vecFromJSArray<std::uint32_t>(codes));
  val result = val::object();
  switch (stored.kind) {
    case StoredSize::Kind::Found:
      result.set("kind", std::string("found"));
      result.set("size", static_cast<int>(stored.size));
      result.set("text", std::string());
      break;
    case StoredSize::Kind::NoSuchSize:
      result.set("kind", std::string("none"));
      result.set("text", std::string(text::kWrongSize));
      break;
    case StoredSize::Kind::Unreadable:
    case StoredSize::Kind::PastEnd:
      result.set("kind", std::string("unreadable"));
      result.set("text", std::string(text::kReadError));
      break;
  }
  return result;
}

// The two bytes a code is stored as, low first; only its low 16 bits.
val codeBytes(std::uint32_t code) {
  val bytes = val::array();
  bytes.call<void>("push", code & 0xFF);
  bytes.call<void>("push", (code >> 8) & 0xFF);
  return bytes;
}

// The checksum from `checksum` over the next piece of the image.
std::uint32_t checksumUpdate(std::uint32_t checksum, const std::string& piece) {
  return updateChecksum(checksum, reinterpret_cast<const std::uint8_t*>(piece.data()),
                        piece.size());
}

std::string checksumText(std::uint32_t checksum) {
  return formatChecksum(checksum);
}

// The checksum file's name beside an image of this name; "" where the name
// has no dot.
std::string checksumName(const std::string& imageName) {
  return checksumNameOf(imageName).value_or(std::string());
}

std::optional<PatchStep> stepNamed(const std::string& name) {
  if (name == "findImage") return PatchStep::FindImage;
  if (name == "openImage") return PatchStep::OpenImage;
  if (name == "offsetPastEnd") return PatchStep::OffsetPastEnd;
  if (name == "readImage") return PatchStep::ReadImage;
  if (name == "writeImage") return PatchStep::WriteTemp;
  if (name == "replaceImage") return PatchStep::ReplaceImage;
  if (name == "checkChecksumFile") return PatchStep::CheckChecksumFile;
  if (name == "checksumFile") return PatchStep::ChecksumFile;
  return std::nullopt;
}

std::optional<FileError> errorNamed(const std::string& name) {
  if (name == "notFound") return FileError::NotFound;
  if (name == "accessDenied") return FileError::AccessDenied;
  if (name == "diskFull") return FileError::DiskFull;
  if (name == "quotaExceeded") return FileError::QuotaExceeded;
  if (name == "imageChanged") return FileError::ImageChangedMeanwhile;
  if (name == "imageReplaced") return FileError::ImageReplacedMeanwhile;
  if (name == "noChecksumName") return FileError::NoChecksumName;
  if (name == "isAFolder") return FileError::IsAFolder;
  if (name == "held") return FileError::HeldByAnotherProgram;
  return std::nullopt;
}

PatchFailure failureOf(const std::string& step, const std::string& cause,
                       const std::string& detail) {
  PatchFailure failure;
  failure.step = stepNamed(step).value_or(PatchStep::ReplaceImage);
  if (const std::optional<FileError> error = errorNamed(cause)) {
    failure.cause = FileFailure{*error, 0, {}};
  } else if (cause == "notReadable") {
    // What Chromium says of a File whose file changed after it was taken.
    failure.cause = FileFailure{FileError::Other, 0,
                                "файл изменился после того, как его выбрали, или стал недоступен"};
  } else if (!cause.empty()) {
    failure.cause = FileFailure{FileError::Other, 0, "браузер сообщил об ошибке " + cause};
  }
  failure.detail = detail;
  return failure;
}

// The error box of a Patch that left the image as it was, and of one that
// replaced it but left something undone: the window's words.
std::string patchNotDone(const std::string& step, const std::string& cause,
                         const std::string& detail) {
  return text::patchNotDone(failureOf(step, cause, detail));
}

// `old`: what became of an older checksum file of `detail`'s name, "",
// "removed" or "left".
std::string patchPartlyDone(const std::string& step, const std::string& cause,
                            const std::string& detail, const std::string& old) {
  PatchFailure failure = failureOf(step, cause, detail);
  if (old == "removed") failure.oldChecksum = OldChecksum::Removed;
  if (old == "left") failure.oldChecksum = OldChecksum::Left;
  return text::patchPartlyDone(failure);
}

// The size field as the page's input shows it: {text, start, end, index},
// the highlight in UTF-16 units as the input counts them.
CompletingField fieldFrom(const val& shown) {
  const std::u16string text = shown["text"].as<std::u16string>();
  const std::size_t start = codePoints(text, shown["start"].as<std::size_t>());
  const std::size_t end = codePoints(text, shown["end"].as<std::size_t>());
  return {fromUtf16(text), start, end > start ? end - start : 0, shown["index"].as<int>()};
}

val shownField(const CompletingField& field) {
  val shown = val::object();
  shown.set("text", utf16FromUtf8(toUtf8(field.text)));
  shown.set("start", utf16Units(field.text, field.selStart));
  shown.set("end", utf16Units(field.text, field.selStart + field.selLength));
  shown.set("index", field.index);
  return shown;
}

std::vector<std::u32string> labelsFrom(const val& labels) {
  std::vector<std::u32string> out;
  for (const std::u16string& label : emscripten::vecFromJSArray<std::u16string>(labels))
    out.push_back(fromUtf16(label));
  return out;
}

// What a key typed into the size field (one character, or an input
// method's several, each in turn) and Backspace make of it, and an entry
// chosen from its list or from code.
val sizeTyped(const val& shown, const std::u16string& typed, const val& labels) {
  CompletingField field = fieldFrom(shown);
  const std::vector<std::u32string> entries = labelsFrom(labels);
  for (char32_t c : fromUtf16(typed)) field = typedInto(field, c, entries);
  return shownField(field);
}

val sizeBackspaced(const val& shown) {
  return shownField(backspacedIn(fieldFrom(shown)));
}

val sizeChosen(int index, const val& labels, bool highlighted) {
  return shownField(chosenIn(index, labelsFrom(labels), highlighted));
}

std::string coreText(const std::string& name) {
  if (name == "configMissing") return text::kConfigMissing;
  if (name == "readError") return text::kReadError;
  if (name == "wrongSize") return text::kWrongSize;
  if (name == "patchDone") return text::kPatchDone;
  if (name == "imageUnchanged") return text::kImageUnchanged;
  return {};
}

}  // namespace

EMSCRIPTEN_BINDINGS(velmora) {
  emscripten::value_object<WorkflowState>("WorkflowState")
      .field("listEnabled", &WorkflowState::listEnabled)
      .field("listIndex", &WorkflowState::listIndex)
      .field("comboEnabled", &WorkflowState::comboEnabled)
      .field("comboIndex", &WorkflowState::comboIndex)
      .field("checkEnabled", &WorkflowState::checkEnabled)
      .field("checked", &WorkflowState::checked)
      .field("patchEnabled", &WorkflowState::patchEnabled)
      .field("patching", &WorkflowState::patching);
  emscripten::function("rulesInitial", &ControlRules::initial);
  emscripten::function("rulesLoaded", &ControlRules::loaded);
  emscripten::function("rulesTypeSelected", &ControlRules::typeSelected);
  emscripten::function("rulesSizeFound", &ControlRules::sizeFound);
  emscripten::function("rulesImageFailed", &ControlRules::imageFailed);
  emscripten::function("rulesPatchStarted", &ControlRules::patchStarted);
  emscripten::function("rulesPatchEnded", &ControlRules::patchEnded);
  emscripten::class_<TableLoad>("TableLoad")
      .constructor<std::string>()
      .function("feed", &TableLoad::feed)
      .function("finish", &TableLoad::finish)
      .function("loaded", &TableLoad::loaded)
      .function("failure", &TableLoad::failure);
  emscripten::function("exceptionText", &withFullStop);
  emscripten::function("storedSize", &storedSize);
  emscripten::function("codeBytes", &codeBytes);
  emscripten::function("checksumUpdate", &checksumUpdate);
  emscripten::function("checksumText", &checksumText);
  emscripten::function("checksumName", &checksumName);
  emscripten::function("patchNotDone", &patchNotDone);
  emscripten::function("patchPartlyDone", &patchPartlyDone);
  emscripten::function("coreText", &coreText);
  emscripten::function("sizeTyped", &sizeTyped);
  emscripten::function("sizeBackspaced", &sizeBackspaced);
  emscripten::function("sizeChosen", &sizeChosen);
}
