/*
 * Turns a loaded configuration into lists of entries and finds single entries in them. loadTables
 * pairs labels with values, or says the failure and returns nothing, even if some entries had
 * loaded. The lists keep the files' order, so an entry's index is its position, which resolve and
 * sizeFound both rely on. Text meant for the user goes through displayText, and cell also escapes
 * what could upset a terminal.
 */
#include "cli/tables.h"

#include <filesystem>

#include "base/display_text.h"
#include "base/failure_text.h"
#include "base/number_text.h"
#include "base/path_text.h"
#include "cli/cli_text.h"
#include "cli/terminal_text.h"
#include "config/configuration.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

std::string quoted(const Entry& e) {
  return std::to_string(e.index) + " «" + displayText(e.label) + "»";
}

// Pairs the two lists by position and stops at the shorter one, so a label without a value makes
// no entry.
std::vector<Entry> entries(const std::vector<std::string>& labels, const LabelValueTable& values) {
  std::vector<Entry> out;
  for (std::size_t i = 0; i < labels.size() && i < values.size(); ++i)
    out.push_back({i, labels[i], values.value(i)});
  return out;
}

// Why the configuration did not load. The window's words name neither the
// file nor the line; in a terminal both help.
std::string failureText(const std::string& dir, const fs::path& folder,
                        const ConfigFailure& failure) {
  std::string message = text::configFailure(failure);
  if (failure.kind == ConfigError::LineTooLong) return message;
  // The current folder's file by its name alone, as the loader names it.
  const std::string shown = dir.empty() ? failure.file : textFromPath(folder / failure.file);
  return text::cli::configLineError(shown, failure.line, message);
}

}  // namespace

std::optional<Tables> loadTables(const std::string& dir, std::ostream& err) {
  const fs::path folder = pathFromText(dir.empty() ? "." : dir);
  const ConfigurationLoad configuration = loadConfiguration(folder);
  if (const std::optional<ConfigFailure>& failure = configuration.failure) {
    if (failure->kind == ConfigError::Missing) {
      // Named as given, or as the current folder really is.
      std::error_code ec;
      // The error_code overload does not throw; if the current folder cannot be found out, the
      // path "." is shown.
      fs::path shown = dir.empty() ? fs::current_path(ec) : folder;
      if (ec) shown = folder;
      say(err, "velmora-cli: " + withFullStop(text::configMissingIn(textFromPath(shown))));
    } else {
      say(err, "velmora-cli: " + withFullStop(failureText(dir, folder, *failure)));
    }
    return std::nullopt;
  }
  const Configuration& loaded = configuration.loaded;
  return Tables{entries(loaded.typeLabels, loaded.types), entries(loaded.sizeLabels, loaded.sizes)};
}

// An index takes precedence over a label, and without an index the label must be set. With three
// entries, index 2 is the last accepted and 3 gives the error that lists them all.
std::variant<Entry, std::string> resolve(const Choice& choice, const std::vector<Entry>& entries,
                                         const char* what, const char* option) {
  auto all = [&](const std::vector<const Entry*>& shown) {
    std::string list;
    for (const Entry* e : shown) list += (list.empty() ? "" : ", ") + quoted(*e);
    return list.empty() ? std::string(text::cli::kEmptyList) : list;
  };
  std::vector<const Entry*> every;
  every.reserve(entries.size());
  for (const Entry& e : entries) every.push_back(&e);
  if (choice.index) {
    if (*choice.index < entries.size()) return entries[*choice.index];
    return text::cli::noSuchIndex(what, *choice.index, all(every));
  }
  std::vector<const Entry*> matches;
  // Labels are compared as they are displayed, so two that differ only in bytes displayText does
  // not tell apart both match. That is ambiguous, and the message then points to the option's
  // "-index" form.
  for (const Entry& e : entries)
    if (displayText(e.label) == *choice.label) matches.push_back(&e);
  if (matches.size() == 1) return *matches.front();
  if (matches.empty()) {
    return text::cli::noSuchLabel(what, *choice.label, all(every));
  }
  return text::cli::ambiguousLabel(*choice.label, all(matches), std::string(option) + "-index");
}

std::vector<std::uint32_t> Tables::sizeCodes() const {
  std::vector<std::uint32_t> codes;
  codes.reserve(sizes.size());
  for (const Entry& s : sizes) codes.push_back(s.value);
  return codes;
}

const Entry* Tables::sizeFound(const StoredSize& stored) const {
  return stored.kind == StoredSize::Kind::Found ? &sizes[stored.size] : nullptr;
}

std::string hex(std::uint32_t value, int digits) {
  return "0x" + hexDigits(value, digits);
}

std::string cell(const std::string& label) {
  return forTerminal(displayText(label));
}

}  // namespace cli
