/*
 * Turns the arguments into a Command or a one-line usage error, in two passes. The first sorts the
 * arguments into the command's word, images and options without knowing the command, so options
 * may stand before or after the word. The second looks the word up and checks that what was
 * gathered fits it. The first error found ends the parse. Labels and indexes are only stored here,
 * not looked up in any list.
 */
#include "cli/command_line.h"

#include <map>

#include "base/number_text.h"
#include "cli/cli_text.h"

namespace cli {

namespace {

// What the words of the command line say before the command is known: the
// command's word, the options and the images.
struct Words {
  // Its kind stays at the default Help until parse sets it from the word or the options.
  Command command;
  std::optional<std::string> word;
  bool wantsHelp = false;
  bool wantsVersion = false;
};

// One of the options that take a value, given `value`.
std::optional<std::string> takeValue(Command& c, const std::string& name,
                                     const std::string& value) {
  // "--config" lands on c.size here, which does no harm only because its branch is tested first.
  // Were the chosen-twice test moved above it, "--size X --config D" would be refused.
  Choice& choice = name.rfind("--type", 0) == 0 ? c.type : c.size;
  if (name == "--config") {
    if (value.empty()) return text::cli::kEmptyConfig;
    // A repeated --config is accepted, and the last one counts.
    c.configDir = value;
  } else if (choice.index || choice.label) {
    return text::cli::kChosenTwice;
  } else if (name.size() > 7 && name.substr(name.size() - 6) == "-index") {
    choice.index = parseIndex(value);
    if (!choice.index) return text::cli::notAnIndex(name);
  } else {
    choice.label = value;
  }
  return std::nullopt;
}

std::variant<Words, std::string> readWords(const std::vector<std::string>& args) {
  Words w;
  Command& c = w.command;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument and a lone "-" count as words, not options; after "--" so does whatever
    // follows, which lets an image's name begin with a dash.
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      if (!w.word) {
        // The first word is the command wherever it stands: "a.bin patch" takes a.bin as the
        // command.
        w.word = a;
      } else {
        c.images.push_back(a);
      }
      continue;
    }
    // "--name=value" or "--name value".
    std::string name = a;
    std::optional<std::string> inlineValue;
    // Split at the first "=", so "--type=a=b" gives the label "a=b". Only a double dash is split:
    // "-h=1" stays whole and is unknown.
    if (const std::size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      inlineValue = a.substr(eq + 1);
    }
    // A flag given a value, such as "--json=1", fails this and ends as an unknown option.
    const bool bare = !inlineValue;
    if (name == "--") {
      optionsEnded = true;
    } else if ((name == "--help" || name == "-h") && bare) {
      w.wantsHelp = true;
    } else if (name == "--version" && bare) {
      w.wantsVersion = true;
    } else if (name == "--json" && bare) {
      c.json = true;
    } else if (name == "--crc" && bare) {
      c.crc = true;
    } else if (name == "--dry-run" && bare) {
      c.dryRun = true;
    } else if (name == "--any-code" && bare) {
      c.anyCode = true;
    } else if (name == "--config" || name == "--type" || name == "--size" ||
               name == "--type-index" || name == "--size-index") {
      if (!inlineValue && i + 1 >= args.size()) return text::cli::missingValue(name);
      // The next argument is taken whatever it looks like: "--type --json" makes "--json" the
      // label. The ++i keeps it from being read again as an option or image.
      const std::string value = inlineValue ? *inlineValue : args[++i];
      if (std::optional<std::string> error = takeValue(c, name, value)) return *error;
    } else {
      return text::cli::unknownOption(a);
    }
  }
  return w;
}

// Whether the images and options given fit the command `word`.
std::optional<std::string> fitsCommand(const Command& c, const std::string& word) {
  const bool hasType = c.type.index || c.type.label;
  const bool hasSize = c.size.index || c.size.label;
  switch (c.kind) {
    case Command::Types:
    case Command::Sizes:
    case Command::Help:
      if (!c.images.empty()) return text::cli::takesNoFiles(word);
      if (hasType || hasSize || c.crc || c.dryRun) return text::cli::takesNoOptions(word);
      break;
    case Command::Show:
      if (c.images.size() != 1) return text::cli::kShowOneImage;
      if (hasSize || c.crc || c.dryRun) return text::cli::kShowTypeOnly;
      break;
    case Command::Patch:
      if (c.images.empty()) return text::cli::kPatchNeedsImage;
      if (!hasType) return text::cli::kPatchNeedsType;
      if (!hasSize) return text::cli::kPatchNeedsSize;
      break;
    case Command::Check:
      if (c.images.empty()) return text::cli::kCheckNeedsImage;
      if (hasType || hasSize || c.crc || c.dryRun) return text::cli::takesNoOptions(word);
      break;
    // Never reached from parse, which returns for --version before this check.
    case Command::Version:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::variant<Command, std::string> parse(const std::vector<std::string>& args) {
  std::variant<Words, std::string> read = readWords(args);
  if (const std::string* error = std::get_if<std::string>(&read)) return *error;
  Words& w = std::get<Words>(read);
  Command& c = w.command;
  // Tested before the word, so "--help" works with no command or an unknown one. An unknown option
  // still wins, since readWords has already failed on it.
  if (w.wantsHelp || w.wantsVersion) {
    c.kind = w.wantsHelp ? Command::Help : Command::Version;
    return c;
  }
  if (!w.word) return text::cli::kNoCommand;
  static const std::map<std::string, Command::Kind> kinds = {
      {"types", Command::Types}, {"sizes", Command::Sizes}, {"show", Command::Show},
      {"patch", Command::Patch}, {"check", Command::Check}, {"help", Command::Help}};
  const auto kind = kinds.find(*w.word);
  if (kind == kinds.end()) return text::cli::unknownCommand(*w.word);
  c.kind = kind->second;
  if (std::optional<std::string> error = fitsCommand(c, *w.word)) return *error;
  return c;
}

std::string helpText() {
  return text::cli::kHelp;
}

}  // namespace cli
