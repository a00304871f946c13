// The launcher's texts, in Russian: why Velmora was not started.
#pragma once

#include <string>

#include "base/failure.h"

namespace text {

std::string launchFolderFailed(const std::string& folder, const FileFailure& failure);
std::string exampleCopyFailed(const std::string& copy, const std::string& where,
                              const FileFailure& failure);
std::string launchFailed(const std::string& program, const FileFailure& failure);

}  // namespace text
