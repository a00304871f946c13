// velmora-cli's command line: the command, the images and the options, or
// the usage error that says what is wrong with them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cli {

// An entry chosen on the command line: by its index from 0, or by its label
// as the window shows it.
struct Choice {
  std::optional<std::size_t> index;
  std::optional<std::string> label;
};

struct Command {
  enum Kind { Help, Version, Types, Sizes, Show, Patch, Check } kind = Help;
  std::vector<std::string> images;
  Choice type, size;
  bool crc = false;
  bool dryRun = false;
  // Patch also an image whose stored code names no size of ppsize.cfg.
  bool anyCode = false;
  bool json = false;
  std::string configDir;  // empty: the current folder
};

// Parses the arguments after the program's name; a usage error is its
// one-line message.
std::variant<Command, std::string> parse(const std::vector<std::string>& args);

// The help text, with the exit statuses.
std::string helpText();

}  // namespace cli
