// What the launcher decides before it starts the window: the folder the
// tool must work in. The tool reads fwtypes.cfg and ppsize.cfg from the
// folder it starts in and ignores its command line, so the desktop starts it
// through the launcher. Given a file (the file manager's "Open with
// Velmora"), it works in that file's folder, where users keep the two files
// beside their images. Without one (the menu), in the current folder when
// that holds both files, and otherwise in the user's own copy of the
// example that comes with the tool, made once, so that a new user sees a
// window that can load and patch its demo image.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "files/status.h"

namespace launcher {

// The folder of the file named `file`, exactly as named: everything before
// its last slash (on Windows also a backslash), "/" for a file in the root,
// "." for a bare name. Nothing is trimmed, a line break at the end of a
// folder's name included.
std::string folderOfFile(const std::string& file);

// Where the user's own data lives by the XDG rule: $XDG_DATA_HOME when it is
// an absolute path, else .local/share in the home folder. Empty when
// neither is known. Either argument may be null.
std::filesystem::path userDataFolder(const char* xdgDataHome, const char* home);

// Makes `copy` a copy of the files in `example`, unless a folder of that
// name is there already, which is then left exactly as it is. The files are
// copied into a folder of another name beside it, flushed and renamed into
// place, so that `copy` is never half there; the folders above it are made
// as needed. On failure, `where` names the folder or file that failed.
files::Status makeOwnCopy(const std::filesystem::path& example, const std::filesystem::path& copy,
                          std::filesystem::path& where);
// Makes the folder the tool must start in the current one: given an image,
// its folder; without one, the current folder when it holds both
// configuration files, else the user's own copy of `example` at `ownCopy`
// (made first), or, where no such place is known (`ownCopy` empty), a
// refusal that names `homeVariable`. Returns the message for the user when
// it cannot, nothing when the current folder is set.
std::optional<std::string> enterStartFolder(const std::optional<std::string>& image,
                                            const std::filesystem::path& example,
                                            const std::filesystem::path& ownCopy,
                                            const std::string& homeVariable);

// A folder that a start in the making holds while it copies; a start killed
// meanwhile leaves it behind, and makeOwnCopy removes such leftovers beside
// `copy` that no running start holds (where the file system cannot lock,
// none). The other failures of makeOwnCopy: AlreadyExists with `where` =
// `copy` when a file or a link that leads nowhere stands where the folder
// belongs.

}  // namespace launcher
