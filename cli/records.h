// The JSON lines of --json: one object a line, one shape for every image of
// a command, whatever became of it, so that a script reads the same keys
// on success and on failure.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/tables.h"

namespace cli {

using json = nlohmann::ordered_json;

// An entry of a table: its index, its label as text and as bytes.
json entryJson(const Entry& e);

// The record of one image: its name as text and as bytes, the status and
// the message, then the command's own keys with their values until set.
json imageRecord(const std::string& image, int status, const std::string& message,
                 std::initializer_list<std::pair<const char*, json>> ownKeys);

// One line, flushed as it is written: a script reads each as it comes.
void print(std::ostream& out, const json& line);

// Says what became of one image: "IMAGE: MESSAGE" on standard error, and
// with --json its record, the status and the message set, on standard
// output.
void reportImage(const std::string& image, json& record, int status, const std::string& message,
                 bool asJson, std::ostream& out, std::ostream& err);

// After Ctrl-C: each image from `from` on named as not started, so that a
// script knows what to do again, with its record for --json.
void reportNotStarted(const std::vector<std::string>& images, std::size_t from, const char* message,
                      bool asJson, std::initializer_list<std::pair<const char*, json>> ownKeys,
                      std::ostream& out, std::ostream& err);

}  // namespace cli
