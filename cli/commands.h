// velmora-cli's commands, one file each: data on `out`, what happened on
// `err`; each returns its exit status.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <vector>

#include "cli/command_line.h"
#include "cli/tables.h"
#include "image/patch.h"

namespace cli {

// Set (from a signal handler) when the user presses Ctrl-C: the image being
// patched is finished, old or new, and no other is started.
extern std::atomic<bool> interrupted;

// Whether standard error is a terminal, and how wide it is now (0 where
// that is not known).
struct Terminal {
  bool isTerminal = false;
  std::function<std::size_t()> columns;
};

// types and sizes: one line an entry.
int listTable(const std::vector<Entry>& entries, bool types, bool asJson, std::ostream& out);
// show: the code and size an image holds for one type, or for each.
int show(const Command& c, const Tables& t, std::ostream& out, std::ostream& err);
// patch: each image as the window's Patch does it, or what it would do.
// `atMoment` is handed to each image's Patch; only tests set it.
int patch(const Command& c, const Tables& t, std::ostream& out, std::ostream& err,
          const Terminal& terminal, const std::function<void(PatchMoment)>& atMoment = {});
// check: each image against the checksum file beside it.
int check(const Command& c, std::ostream& out, std::ostream& err);

}  // namespace cli
