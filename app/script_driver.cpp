/*
 * Runs the tool without a screen from a text script, one user action per line, and answers with
 * one JSON object per line. runScript hooks a Driver to the headless backend and then hands
 * control to runVelmora; from there the backend asks the Driver for the next action, which is
 * carried out on the controls of the global Form1. Message boxes and refused dialog answers are
 * printed from callbacks, so they appear among the answers in the order they happen. The form must
 * therefore exist before the first action is read.
 */
#include "app/script_driver.h"

#include <filesystem>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "app/startup.h"
#include "base/display_text.h"
#include "base/number_text.h"
#include "base/path_text.h"
#include "base/unicode.h"
#include "ui/Unit1.h"
#include "window/application.h"
#include "window/headless/headless_backend.h"

using json = nlohmann::ordered_json;

namespace {

const char* boxKindName(BoxKind kind) {
  switch (kind) {
    case BoxKind::Error:
      return "error";
    case BoxKind::Information:
      return "information";
    case BoxKind::Exception:
      return "exception";
  }
  return "";
}

// A control's own state, then what a screen reader says of it.
json controlState(const TControl& control, json state) {
  // The JSON type keeps insertion order, so these two keys follow the control's own ones in the
  // output.
  state["name"] = displayText(control.AccessibleName);
  state["description"] = displayText(control.AccessibleDescription);
  return state;
}

json listState(const TListControl& list, const LabelValueTable& table) {
  // Made an array explicitly, so that an empty list prints as [] and not as null.
  json items = json::array();
  for (const std::string& item : list.Items.all()) items.push_back(displayText(item));
  return {{"enabled", list.Enabled()},
          {"index", list.ItemIndex()},
          {"items", items},
          {"values", table.values()}};
}

json formState(const std::string& title) {
  const TForm1& f = *Form1;
  json combo = listState(*f.ComboBox1, poolSizeTable);
  combo["text"] = f.ComboBox1->Text();
  auto enabled = [](const TControl& c) { return controlState(c, {{"enabled", c.Enabled()}}); };
  return {{"title", title},
          {"caption", displayText(f.Caption)},
          {"Edit1", controlState(*f.Edit1, {{"text", displayText(f.Edit1->Text())},
                                            {"enabled", f.Edit1->Enabled()}})},
          {"ListBox1", controlState(*f.ListBox1, listState(*f.ListBox1, firmwareTypeTable))},
          {"ComboBox1", controlState(*f.ComboBox1, combo)},
          {"CheckBox1", controlState(*f.CheckBox1, {{"enabled", f.CheckBox1->Enabled()},
                                                    {"checked", f.CheckBox1->Checked()}})},
          {"Button1", enabled(*f.Button1)},
          {"Button2", enabled(*f.Button2)},
          {"Button3", enabled(*f.Button3)}};
}

// A dropped file's name as the desktop hands it over: full. An empty one
// stands for something dropped that is not a local file (a web link).
std::string fullPath(const std::string& path) {
  // Must stay empty: a path made out of it would pass for a local file.
  if (path.empty()) return path;
  std::error_code ec;
  // Resolved against the current folder at the time of the drop: in /home/u/fw, demo.nb0 becomes
  // /home/u/fw/demo.nb0. If that fails, the name goes on as written.
  std::filesystem::path full = std::filesystem::absolute(pathFromText(path), ec);
  return ec ? path : textFromPath(full);
}

// Holds both streams by reference, so they must outlive it.
class Driver {
 public:
  Driver(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  void print(const json& line) {
    // Indent -1 keeps the object on one line, and bytes that are not valid UTF-8 are replaced,
    // where the default handler would throw.
    out_ << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    // Flushed at once, so that a program driving the tool through a pipe can read the answer
    // before it sends the next action.
    out_.flush();
  }

  // One user action; false when the input ended or could not be understood.
  bool step() {
    std::string line;
    while (std::getline(in_, line)) {
      // Done before the test for an empty line, so that a blank line with a Windows line end is
      // skipped too.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      return perform(line);
    }
    return false;
  }

  HeadlessBackend backend;
  // step() returns false both at the end of the input and for an unknown action; this flag lets
  // runScript tell them apart.
  bool unknownAction = false;

 private:
  bool perform(const std::string& line) {
    // Only the first space separates: "load my image.nb0" gives the action "load" and the argument
    // "my image.nb0".
    const std::size_t space = line.find(' ');
    const std::string action = line.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    TForm1& f = *Form1;

    // Returns true, so the script goes on: a refusal is a result to report, not an error in the
    // script.
    auto refuse = [&](const TControl& control) {
      print({{"refused", action}, {"control", control.Name}});
      return true;
    };
    // Entries count from 0: in a list of three, "2" is the last and "3" prints the error. The
    // action is then dropped and the script goes on.
    auto index = [&](const TListControl& list) -> std::optional<int> {
      const std::optional<std::size_t> i = parseIndex(arg);
      if (!i || *i >= static_cast<std::size_t>(list.Items.Count())) {
        print({{"error", "no such entry"}, {"line", line}});
        return std::nullopt;
      }
      return static_cast<int>(*i);
    };

    if (action == "load" || action == "load-cancel") {
      if (!f.Button1->Enabled()) return refuse(*f.Button1);
      // Set before the click that needs it, and only once the button is known to be enabled. No
      // value stands for a cancelled dialog.
      backend.answerDialog(action == "load" ? std::optional<std::string>(arg) : std::nullopt);
      f.Button1->userClick();
    } else if (action == "select-type") {
      if (!f.ListBox1->Enabled()) return refuse(*f.ListBox1);
      if (std::optional<int> i = index(*f.ListBox1)) f.ListBox1->userSelect(*i);
    } else if (action == "choose-size") {
      if (!f.ComboBox1->Enabled()) return refuse(*f.ComboBox1);
      if (std::optional<int> j = index(*f.ComboBox1)) f.ComboBox1->userChoose(*j);
    } else if (action == "type-size") {
      if (!f.ComboBox1->Enabled()) return refuse(*f.ComboBox1);
      // Selects the whole field first, so that the typed text replaces the old. Typing goes by
      // code point, which makes a Cyrillic letter one keystroke although it is two bytes in UTF-8.
      f.ComboBox1->userSetSelection(0, f.ComboBox1->field().size());
      for (char32_t c : toUtf32(arg)) f.ComboBox1->userType(c);
    } else if (action == "backspace") {
      if (!f.ComboBox1->userBackspace()) return refuse(*f.ComboBox1);
    } else if (action == "tick" || action == "untick") {
      if (!f.CheckBox1->Enabled()) return refuse(*f.CheckBox1);
      // Toggles only when the box differs from what is asked, so "tick" on a ticked box changes
      // nothing.
      if (f.CheckBox1->Checked() != (action == "tick")) f.CheckBox1->userToggle();
    } else if (action == "patch") {
      if (!f.Button2->userClick()) return refuse(*f.Button2);
    } else if (action == "exit") {
      if (!f.Button3->userClick()) return refuse(*f.Button3);
    } else if (action == "drop" || action == "drop-many") {
      std::vector<std::string> files;
      if (action == "drop") {
        files.push_back(fullPath(arg));
      } else {
        std::optional<int> count = parseIndex(arg);
        if (!count || *count < 0) {
          print({{"error", "no such count"}, {"line", line}});
          return true;
        }
        std::string path;
        // These lines are names, not actions: an empty one or one starting with # counts as a file
        // here. If the input ends early, the names read so far are dropped.
        for (int i = 0; i < *count && std::getline(in_, path); ++i) {
          if (!path.empty() && path.back() == '\r') path.pop_back();
          files.push_back(fullPath(path));
        }
      }
      if (!f.userDropFiles(files)) print({{"refused", action}});
    } else if (action == "close") {
      f.Close();
    } else if (action == "state") {
      print({{"state", formState(title())}});
    } else {
      print({{"error", "unknown action"}, {"line", line}});
      unknownAction = true;
      return false;
    }
    return true;
  }

  static std::string title() { return displayText(Application->Title); }

  std::istream& in_;
  std::ostream& out_;
};

}  // namespace

// Returns the tool's own exit code, or 2 after an unknown action.
int runScript(std::istream& in, std::ostream& out, const std::string& executablePath) {
  Driver driver(in, out);
  driver.backend.onBox = [&](const HeadlessBackend::Box& box) {
    driver.print({{"box", boxKindName(box.kind)},
                  {"caption", displayText(box.caption)},
                  {"text", displayText(box.text)}});
  };
  driver.backend.onRefused = [&](const std::string& path, const std::string& reason) {
    driver.print({{"dialog", "refused"}, {"path", displayText(path)}, {"reason", reason}});
  };
  // The callbacks hold references to `driver`, which lives until this function returns and so
  // outlasts the run.
  driver.backend.setStep([&](TForm&) { return driver.step(); });
  int exitCode = runVelmora(driver.backend, executablePath);
  // No "end" line is printed in this case, so output without one shows that the script was not
  // understood.
  if (driver.unknownAction) return 2;
  driver.print({{"end", {{"exit_code", exitCode}}}});
  return exitCode;
}
