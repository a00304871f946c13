/*
 * Answers file system calls in memory, with error codes in the manner of Linux, and can build the
 * state a power cut would leave. Calls on a path go through resolve to a Place (folder, name,
 * inode), calls on a descriptor through description to a Description, and both lead to an Inode.
 * An inode stays while it has a name or an open description, and is freed when both counts are
 * zero. Beside its present state each inode keeps what was last flushed: writes change the first,
 * fsync copies it to the second, and afterPowerCut builds a new model from the second.
 */
#include "tests/fs_model/fs_model.h"

#include <algorithm>
#include <cerrno>

namespace fsmodel {

namespace {

// Linux follows at most 40 symbolic links in one lookup (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and a path of slashes alone gives no
// names. Where no slash is left, npos is cut down to the path's size, and the next start lies past
// the end and stops the loop.
std::vector<std::string> namesOf(std::string_view path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace

// The root is its own parent: ".." there stays at the root, and walks upward have a place to end.
// It has no name in any folder, so its link count is set by hand.
Model::Model(Options options) : options_(options) {
  root_ = makeInode(Kind::Folder);
  Inode& root = node(root_);
  root.links = 1;
  root.parent = root_;
}

// The clock is rounded down to a whole step: with a granularity of 10, clock 27 gives 20, so
// changes made at 21 and 27 bear the same stamp. A granularity of zero or less counts as 1, which
// avoids dividing by zero.
std::int64_t Model::now() const {
  const std::int64_t step = std::max<std::int64_t>(options_.clockGranularity, 1);
  return clock_ / step * step;
}

// ctime moves on every change; mtime only when the contents change, which for a folder means its
// entries. A new link or a rename thus moves only the ctime of the file itself.
void Model::touch(Inode& inode, bool modified) {
  inode.ctime = now();
  if (modified) inode.mtime = inode.ctime;
}

// Numbers only count up and are not reused after a file is freed, so a remembered id cannot come
// to mean another file. The new inode has no name yet; callers give it one with linkName.
std::uint64_t Model::makeInode(Kind kind) {
  const std::uint64_t id = nextInode_++;
  Inode& inode = inodes_[id];
  inode.id = id;
  inode.kind = kind;
  inode.mtime = inode.ctime = now();
  return id;
}

// Finds the folder, the last name and the inode the path leads to. A missing last name is no
// error: the Place comes back with inode 0, and the caller either creates the name there or
// answers ENOENT. A missing name earlier in the path is ENOENT at once. `start` is the folder for
// relative paths, with 0 meaning the root, as the model has no current folder.
Model::Place Model::resolve(std::string_view path, bool followLast, int depth,
                            std::uint64_t start) const {
  // A link that names itself would recurse for ever; each link followed adds one to depth until
  // this ends it.
  if (depth > kMaxLinks) return {ELOOP};
  if (path.empty()) return {ENOENT};
  std::uint64_t folder = start ? start : root_;
  if (path.front() == '/') folder = root_;
  const std::vector<std::string> names = namesOf(path);
  // The path was only slashes. The name "." lets rename refuse the root as it refuses any path
  // that ends in a dot.
  if (names.empty()) return {0, node(root_).parent, ".", folder};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Inode& here = node(folder);
    if (here.kind != Kind::Folder) return {ENOTDIR};
    const std::string& name = names[i];
    const bool last = i + 1 == names.size();
    std::uint64_t next = 0;
    if (name == ".") {
      next = folder;
    } else if (name == "..") {
      next = here.parent;
    } else {
      const auto entry = here.entries.find(name);
      if (entry != here.entries.end()) next = entry->second;
    }
    if (last) {
      // The target is looked up from the folder that holds the link, so "/a/l" pointing to "b"
      // leads to "/a/b". The Place is then the target's own: creating through a link whose target
      // is missing makes the file under the target's name, not the link's.
      if (next && node(next).kind == Kind::Link && followLast)
        return resolve(node(next).data, true, depth + 1, folder);
      return {0, folder, name, next};
    }
    if (!next) return {ENOENT};
    // Links in the middle of a path are followed whatever followLast says, and here a missing
    // target is an error, since a further name must be looked up inside it.
    if (node(next).kind == Kind::Link) {
      Place target = resolve(node(next).data, true, depth + 1, folder);
      if (target.error) return target;
      if (!target.inode) return {ENOENT};
      next = target.inode;
    }
    folder = next;
  }
  return {ENOENT};
}

// An actor met for the first time is added with no descriptors, so actors need no setting up. An
// unknown descriptor gives null, which the callers answer with EBADF.
Model::Description* Model::description(int actor, int fd) {
  auto& fds = actors_[actor].fds;
  const auto found = fds.find(fd);
  return found == fds.end() ? nullptr : found->second.get();
}

// Uses find where the other overload uses the subscript, since a const call may not add an actor.
const Model::Description* Model::description(int actor, int fd) const {
  const auto a = actors_.find(actor);
  if (a == actors_.end()) return nullptr;
  const auto found = a->second.fds.find(fd);
  return found == a->second.fds.end() ? nullptr : found->second.get();
}

// The name must be free, because an entry already there would be overwritten without its inode
// losing a link; callers check this first. The inode's ctime is left alone: a new one is freshly
// stamped, and link() stamps an old one itself.
void Model::linkName(std::uint64_t folder, const std::string& name, std::uint64_t inode) {
  node(folder).entries[name] = inode;
  ++node(inode).links;
  if (node(inode).kind == Kind::Folder) node(inode).parent = folder;
  touch(node(folder), true);
}

// The name must exist, as at() throws otherwise. The inode's number is read before the entry goes,
// and dropLink comes last because it may free the inode.
void Model::dropName(std::uint64_t folder, const std::string& name) {
  const std::uint64_t inode = node(folder).entries.at(name);
  node(folder).entries.erase(name);
  touch(node(folder), true);
  dropLink(inode);
}

// freeIfUnused may erase the inode, after which `file` refers to nothing, so the count and the
// stamp have to be changed before it.
void Model::dropLink(std::uint64_t inode) {
  Inode& file = node(inode);
  --file.links;
  touch(file, false);
  freeIfUnused(inode);
}

// A file without a name lives, blocks and all, until its last open
// description is closed.
void Model::freeIfUnused(std::uint64_t inode) {
  const Inode& file = node(inode);
  if (file.links == 0 && file.openDescriptions == 0 && inode != root_) inodes_.erase(inode);
}

// A folder counts as inside itself. The walk goes up by parent and ends at the root, so each
// folder's parent must be kept right whenever it is moved.
bool Model::inside(std::uint64_t folder, std::uint64_t ancestor) const {
  for (std::uint64_t at = folder;; at = node(at).parent) {
    if (at == ancestor) return true;
    if (at == root_) return false;
  }
}

std::uint64_t Model::blocksOf(const Inode& inode) const {
  return static_cast<std::uint64_t>(
      std::count(inode.allocated.begin(), inode.allocated.end(), true));
}

// Holes cost nothing, while a file that has lost its name but is still open keeps its blocks in
// the sum.
std::uint64_t Model::usedBlocks() const {
  std::uint64_t used = 0;
  for (const auto& [id, inode] : inodes_) used += blocksOf(inode);
  return used;
}

// Stops at zero rather than wrapping round: a power cut can bring back flushed blocks whose room
// was used again since, so use may exceed the capacity. With 100 blocks of 4096 bytes and 98 in
// use, the answer is 8192.
std::uint64_t Model::freeBytes() const {
  const std::uint64_t used = usedBlocks();
  const std::uint64_t free = used < options_.capacityBlocks ? options_.capacityBlocks - used : 0;
  return free * options_.blockSize;
}

bool Model::openForWriting(std::uint64_t inode) const {
  for (const auto& [number, actor] : actors_)
    for (const auto& [fd, d] : actor.fds)
      if (d->inode == inode && d->write) return true;
  return false;
}

// Every read lease on the file starts breaking, its holder told once.
// True when one is held or breaking: the caller must wait (the model
// answers as for O_NONBLOCK).
bool Model::breakLeases(std::uint64_t inode) {
  bool held = false;
  for (const auto& [number, actor] : actors_)
    for (const auto& [fd, d] : actor.fds) {
      if (d->inode != inode || !d->lease) continue;
      held = true;
      // The lease stays set while it breaks, so later callers are refused too, but the flag keeps
      // the holder from being told again.
      if (!d->leaseBreaking) {
        d->leaseBreaking = true;
        breaks_.push_back({number, fd, inode});
      }
    }
  return held;
}

// Plays the end of the time a holder has to give up a lease. Only leases already breaking are
// taken away; after that the open or truncate that was refused can succeed.
void Model::expireLeaseBreaks() {
  for (auto& [number, actor] : actors_)
    for (auto& [fd, d] : actor.fds)
      if (d->leaseBreaking) d->lease = d->leaseBreaking = false;
}

Result Model::open(int actor, std::string_view path, unsigned flags) {
  const unsigned access = flags & kAccessMode;
  if (access == kAccessMode) return {EINVAL};
  // Without kCreate, kExclusive has no effect. With both, a link at the last name is not followed,
  // so even one whose target is missing counts as existing and gives EEXIST.
  const bool exclusive = (flags & kCreate) && (flags & kExclusive);
  const Place place = resolve(path, !exclusive && !(flags & kNoFollow));
  if (place.error) return {place.error};
  std::uint64_t inode = place.inode;
  if (inode) {
    if (exclusive) return {EEXIST};
    const Inode& found = node(inode);
    if (found.kind == Kind::Link) return {ELOOP};  // O_NOFOLLOW
    if (found.kind == Kind::Folder && (access != kReadOnly || (flags & kCreate))) return {EISDIR};
    if (found.kind == Kind::Folder && (flags & kTruncate)) return {EISDIR};
    // The open checks the leases by its access mode; the truncation that
    // follows for O_TRUNC goes through notify_change, which breaks only
    // NFS delegations, not leases.
    if (access != kReadOnly && breakLeases(inode)) return {EWOULDBLOCK};
    if (flags & kTruncate) {
      Inode& file = node(inode);
      resize(file, 0);
      touch(file, true);
    }
  } else {
    if (!(flags & kCreate)) return {ENOENT};
    if (node(place.folder).kind != Kind::Folder) return {ENOTDIR};
    inode = makeInode(Kind::File);
    linkName(place.folder, place.name, inode);
  }
  auto d = std::make_shared<Description>();
  d->inode = inode;
  d->read = access != kWriteOnly;
  d->write = access != kReadOnly;
  // Counted once for each open; this keeps the inode when its last name is removed, until
  // closeDescription takes the count back.
  ++node(inode).openDescriptions;
  auto& fds = actors_[actor].fds;
  // The lowest free number from 3 up, 0 to 2 being the standard streams: with 3 and 5 in use the
  // next is 4. Each actor has its own numbers.
  int fd = 3;
  while (fds.count(fd)) ++fd;
  fds.emplace(fd, std::move(d));
  return {0, fd};
}

void Model::closeDescription(const std::shared_ptr<Description>& d) {
  Inode& file = node(d->inode);
  --file.openDescriptions;
  freeIfUnused(d->inode);
}

Result Model::close(int actor, int fd) {
  auto& a = actors_[actor];
  const auto found = a.fds.find(fd);
  if (found == a.fds.end()) return {EBADF};
  // This second owner keeps the description alive after its table entry is erased, as
  // closeDescription still needs its inode.
  const std::shared_ptr<Description> d = found->second;
  a.fds.erase(found);
  // Otherwise the next open to be given this number could continue a split write meant for the
  // file closed here.
  a.splitWrites.erase(fd);
  closeDescription(d);
  return {};
}

Result Model::pread(int actor, int fd, std::int64_t offset, std::size_t size, std::string& out) {
  out.clear();
  const Description* d = description(actor, fd);
  if (!d || !d->read) return {EBADF};
  const Inode& file = node(d->inode);
  if (file.kind == Kind::Folder) return {EISDIR};
  if (offset < 0) return {EINVAL};
  const auto from = static_cast<std::uint64_t>(offset);
  // Reading at or past the end succeeds with nothing in `out`. Near the end substr cuts the count:
  // 5 bytes asked for at offset 8 of a 10-byte file give 2.
  if (from < file.data.size()) out = file.data.substr(from, size);
  return {0, static_cast<std::int64_t>(out.size())};
}

// Growing adds zeros but leaves the block map alone, so the added part is a hole and costs no room
// until it is written.
void Model::resize(Inode& file, std::uint64_t size) {
  const std::uint64_t block = options_.blockSize;
  if (size < file.data.size()) {
    // Blocks wholly past the end are freed; the last one keeps its tail,
    // zeroed, as data.
    file.data.resize(size);
    // Rounds up to whole blocks: with blocks of 4096, a size of 5000 keeps 2. The min keeps the
    // map from growing when the file already ended in a hole.
    file.allocated.resize(
        std::min<std::uint64_t>(file.allocated.size(), (size + block - 1) / block));
  } else {
    file.data.resize(size, '\0');
  }
}

// Works out first how many bytes there is room for, then writes just those. With 4096-byte blocks,
// one free block and an empty file, 6000 bytes at offset 1000 touch blocks 0 and 1: block 0 takes
// the free one, block 1 finds none, and 4096 - 1000 = 3096 bytes are written. If not even the
// first block can be had, nothing changes and the answer is ENOSPC.
Result Model::writeAt(Description& d, std::int64_t offset, std::string_view data) {
  if (!d.write) return {EBADF};
  if (offset < 0) return {EINVAL};
  if (data.empty()) return {};
  Inode& file = node(d.inode);
  const std::uint64_t block = options_.blockSize;
  const auto from = static_cast<std::uint64_t>(offset);
  // The blocks the write would fill that are holes now; only as many as
  // fit are written, the count then short.
  std::uint64_t free = freeBytes() / block;
  std::uint64_t fits = data.size();
  for (std::uint64_t b = from / block; b * block < from + data.size(); ++b) {
    // Writing over a block that is already allocated takes no room, so it succeeds on a full disk.
    if (b < file.allocated.size() && file.allocated[b]) continue;
    if (free == 0) {
      fits = std::max(b * block, from) - from;
      break;
    }
    --free;
  }
  if (fits == 0) return {ENOSPC};
  // A write past the end fills the gap with zeros; blocks that lie wholly in the gap stay
  // unallocated, so they are holes.
  if (file.data.size() < from + fits) file.data.resize(from + fits, '\0');
  std::copy_n(data.begin(), fits, file.data.begin() + static_cast<std::ptrdiff_t>(from));
  const std::uint64_t end = (from + fits + block - 1) / block;
  if (file.allocated.size() < end) file.allocated.resize(end, false);
  for (std::uint64_t b = from / block; b < end; ++b) file.allocated[b] = true;
  touch(file, true);
  return {0, static_cast<std::int64_t>(fits)};
}

Result Model::pwrite(int actor, int fd, std::int64_t offset, std::string_view data) {
  Description* d = description(actor, fd);
  if (!d) return {EBADF};
  if (d->write && node(d->inode).kind != Kind::File) return {EISDIR};
  return writeAt(*d, offset, data);
}

// Only stores a copy of the data; the writing is left to continueSplitWrite, so other calls can
// come between the pieces. The piece size is rounded up: 10 bytes in 4 pieces go as 3, 3, 3 and 1.
// Rounding can also give fewer pieces than asked for: 10 bytes in 6 go as five pairs. A descriptor
// has at most one split write at a time.
Result Model::startSplitWrite(int actor, int fd, std::int64_t offset, std::string_view data,
                              int pieces) {
  const Description* d = description(actor, fd);
  if (!d || !d->write) return {EBADF};
  auto& writes = actors_[actor].splitWrites;
  if (writes.count(fd) || pieces < 1 || offset < 0) return {EINVAL};
  const std::size_t piece =
      (data.size() + static_cast<std::size_t>(pieces) - 1) / static_cast<std::size_t>(pieces);
  writes[fd] = {offset, std::string(data), 0, std::max<std::size_t>(piece, 1)};
  return {};
}

// Moves on by the count actually written, so after a short write the next piece starts at the
// first byte left out. An error, a count of zero or the last byte ends the split write, and a
// further call then gives EINVAL.
Result Model::continueSplitWrite(int actor, int fd) {
  auto& writes = actors_[actor].splitWrites;
  const auto found = writes.find(fd);
  if (found == writes.end()) return {EINVAL};
  SplitWrite& w = found->second;
  const std::string_view rest = std::string_view(w.data).substr(w.done, w.piece);
  const Result result = pwrite(actor, fd, w.offset + static_cast<std::int64_t>(w.done), rest);
  if (result.ok()) w.done += static_cast<std::size_t>(result.value);
  if (!result.ok() || result.value == 0 || w.done >= w.data.size()) writes.erase(found);
  return result;
}

bool Model::splitWriteUnderWay(int actor, int fd) const {
  const auto a = actors_.find(actor);
  return a != actors_.end() && a->second.splitWrites.count(fd);
}

// Needs no lease check: setLease refuses while a description may write, and an open for writing is
// refused while a lease is held, so a writable description and a lease do not meet on one file.
Result Model::ftruncate(int actor, int fd, std::int64_t size) {
  Description* d = description(actor, fd);
  if (!d) return {EBADF};
  if (!d->write || node(d->inode).kind != Kind::File) return {EINVAL};
  if (size < 0) return {EINVAL};
  Inode& file = node(d->inode);
  resize(file, static_cast<std::uint64_t>(size));
  touch(file, true);
  return {};
}

Result Model::truncate(std::string_view path, std::int64_t size) {
  const Place place = resolve(path, true);
  if (place.error) return {place.error};
  if (!place.inode) return {ENOENT};
  Inode& file = node(place.inode);
  if (file.kind == Kind::Folder) return {EISDIR};
  if (size < 0) return {EINVAL};
  // Comes after the other checks, so a call that fails anyway does not start a break, and before
  // resize, so a refused call changes nothing.
  if (breakLeases(place.inode)) return {EWOULDBLOCK};
  resize(file, static_cast<std::uint64_t>(size));
  touch(file, true);
  return {};
}

// Flushes this one inode. A file's name belongs to its folder's entries, so a new file outlasts a
// power cut only if each folder on the way to it was flushed as well.
Result Model::fsync(int actor, int fd) {
  const Description* d = description(actor, fd);
  if (!d) return {EBADF};
  Inode& inode = node(d->inode);
  inode.flushedData = inode.data;
  inode.flushedAllocated = inode.allocated;
  inode.flushedEntries = inode.entries;
  return {};
}

// fdatasync flushes what reading the data back needs (the length
// included), which for the model is all that fsync keeps.
Result Model::fdatasync(int actor, int fd) {
  return fsync(actor, fd);
}

Result Model::rename(std::string_view from, std::string_view to, unsigned flags) {
  if ((flags & kNoReplace) && (flags & kExchange)) return {EINVAL};
  // Both folders are looked up before either last name.
  const Place source = resolve(from, false);
  if (source.error) return {source.error};
  const Place target = resolve(to, false);
  if (target.error) return {target.error};
  if (!source.inode) return {ENOENT};
  if (source.name == "." || source.name == ".." || target.name == "." || target.name == "..")
    return {EBUSY};
  if ((flags & kExchange) && !target.inode) return {ENOENT};
  if ((flags & kNoReplace) && target.inode) return {EEXIST};
  const Inode& moved = node(source.inode);
  // A folder cannot go inside itself; nor, for an exchange, the other way.
  if (moved.kind == Kind::Folder && inside(target.folder, source.inode)) return {EINVAL};
  // The target holds the source somewhere below it, as in renaming "/a/b/c" to "/a/b". Exchanging
  // them would put a folder inside itself; replacing would need the target to be empty.
  if (target.inode && node(target.inode).kind == Kind::Folder &&
      inside(source.folder, target.inode))
    return {(flags & kExchange) ? EINVAL : ENOTEMPTY};
  // Two names of one file: POSIX has this succeed and leave both names. It must come before the
  // replacing below, which would otherwise drop one of them.
  if (source.inode == target.inode) return {};
  // Only the two entries swap, so link counts stay as they are. A folder that changes places needs
  // its parent set anew, or ".." and inside() would go the old way.
  if (flags & kExchange) {
    node(source.folder).entries[source.name] = target.inode;
    node(target.folder).entries[target.name] = source.inode;
    if (node(target.inode).kind == Kind::Folder) node(target.inode).parent = source.folder;
    if (moved.kind == Kind::Folder) node(source.inode).parent = target.folder;
    touch(node(source.inode), false);
    touch(node(target.inode), false);
    touch(node(source.folder), true);
    touch(node(target.folder), true);
    return {};
  }
  if (target.inode) {
    const Inode& replaced = node(target.inode);
    if (moved.kind == Kind::Folder && replaced.kind != Kind::Folder) return {ENOTDIR};
    if (moved.kind != Kind::Folder && replaced.kind == Kind::Folder) return {EISDIR};
    if (replaced.kind == Kind::Folder && !replaced.entries.empty())
      return {options_.renameOverFullFolder};
    // If the replaced file is still open somewhere it lives on without this name. `replaced` may
    // be gone after this call and is not used again.
    dropName(target.folder, target.name);
  }
  // The name moves, so the link count stays the same and neither linkName nor dropName is used. No
  // other call can run between the steps, so callers see the target change from the old file to
  // the new one at once.
  const std::uint64_t inode = source.inode;
  node(source.folder).entries.erase(source.name);
  touch(node(source.folder), true);
  node(target.folder).entries[target.name] = inode;
  if (node(inode).kind == Kind::Folder) node(inode).parent = target.folder;
  touch(node(target.folder), true);
  touch(node(inode), false);
  return {};
}

// Removes a link itself, not its target. Descriptors already open on the file go on working.
Result Model::unlink(std::string_view path) {
  const Place place = resolve(path, false);
  if (place.error) return {place.error};
  if (!place.inode) return {ENOENT};
  if (node(place.inode).kind == Kind::Folder) return {EISDIR};
  dropName(place.folder, place.name);
  return {};
}

Result Model::mkdir(std::string_view path) {
  const Place place = resolve(path, false);
  if (place.error) return {place.error};
  if (place.inode) return {EEXIST};
  const std::uint64_t inode = makeInode(Kind::Folder);
  linkName(place.folder, place.name, inode);
  return {};
}

Result Model::rmdir(std::string_view path) {
  const Place place = resolve(path, false);
  if (place.error) return {place.error};
  if (!place.inode) return {ENOENT};
  // Tested before the name, because "/" comes back from resolve as "." and would otherwise give
  // EINVAL.
  if (place.inode == root_) return {EBUSY};
  if (place.name == ".") return {EINVAL};
  if (node(place.inode).kind != Kind::Folder) return {ENOTDIR};
  if (!node(place.inode).entries.empty()) return {ENOTEMPTY};
  dropName(place.folder, place.name);
  return {};
}

Result Model::link(std::string_view from, std::string_view to) {
  // Not followed, so linking to a symbolic link gives that link a second name.
  const Place source = resolve(from, false);
  if (source.error) return {source.error};
  if (!source.inode) return {ENOENT};
  const Place target = resolve(to, false);
  if (target.error) return {target.error};
  if (target.inode) return {EEXIST};
  if (node(source.inode).kind == Kind::Folder) return {EPERM};
  linkName(target.folder, target.name, source.inode);
  touch(node(source.inode), false);
  return {};
}

Result Model::symlink(std::string_view target, std::string_view path) {
  const Place place = resolve(path, false);
  if (place.error) return {place.error};
  if (place.inode) return {EEXIST};
  const std::uint64_t inode = makeInode(Kind::Link);
  // The target is stored as text without being looked up: it may not exist, and a relative one is
  // read from the link's folder each time it is followed.
  node(inode).data = std::string(target);
  linkName(place.folder, place.name, inode);
  return {};
}

namespace {
Stat statOf(std::uint64_t id, Kind kind, std::uint64_t size, std::uint32_t links,
            std::int64_t mtime, std::int64_t ctime) {
  return {id, kind, size, links, mtime, ctime};
}
}  // namespace

Result Model::stat(std::string_view path, Stat& out) const {
  const Place place = resolve(path, true);
  if (place.error) return {place.error};
  if (!place.inode) return {ENOENT};
  const Inode& i = node(place.inode);
  out = statOf(i.id, i.kind, i.data.size(), i.links, i.mtime, i.ctime);
  return {};
}

Result Model::lstat(std::string_view path, Stat& out) const {
  const Place place = resolve(path, false);
  if (place.error) return {place.error};
  if (!place.inode) return {ENOENT};
  const Inode& i = node(place.inode);
  out = statOf(i.id, i.kind, i.data.size(), i.links, i.mtime, i.ctime);
  return {};
}

// Goes by the descriptor, so it still answers after the file has lost its last name, with a link
// count of 0.
Result Model::fstat(int actor, int fd, Stat& out) const {
  const Description* d = description(actor, fd);
  if (!d) return {EBADF};
  const Inode& i = node(d->inode);
  out = statOf(i.id, i.kind, i.data.size(), i.links, i.mtime, i.ctime);
  return {};
}

Result Model::readlink(std::string_view path, std::string& out) const {
  const Place place = resolve(path, false);
  if (place.error) return {place.error};
  if (!place.inode) return {ENOENT};
  if (node(place.inode).kind != Kind::Link) return {EINVAL};
  out = node(place.inode).data;
  return {0, static_cast<std::int64_t>(out.size())};
}

Result Model::list(std::string_view path, std::vector<std::string>& out) const {
  out.clear();
  const Place place = resolve(path, true);
  if (place.error) return {place.error};
  if (!place.inode) return {ENOENT};
  if (node(place.inode).kind != Kind::Folder) return {ENOTDIR};
  // "." and ".." are worked out by resolve and are not stored as entries, so they are not listed.
  for (const auto& [name, inode] : node(place.inode).entries) out.push_back(name);
  return {};
}

Result Model::seekData(int actor, int fd, std::int64_t offset) const {
  const Description* d = description(actor, fd);
  if (!d) return {EBADF};
  const Inode& file = node(d->inode);
  if (offset < 0) return {EINVAL};
  const auto size = static_cast<std::int64_t>(file.data.size());
  if (offset >= size) return {ENXIO};
  const std::int64_t block = options_.blockSize;
  // Starts with the block that holds the offset. With blocks of 4096, a size of 12288 and offset
  // 5000, the answer is 5000 if block 1 is allocated, and 8192 if only block 2 is. The max keeps
  // the answer from lying before the offset.
  for (std::int64_t b = offset / block; b * block < size; ++b)
    if (static_cast<std::size_t>(b) < file.allocated.size() &&
        file.allocated[static_cast<std::size_t>(b)])
      return {0, std::max(b * block, offset)};
  return {ENXIO};
}

Result Model::seekHole(int actor, int fd, std::int64_t offset) const {
  const Description* d = description(actor, fd);
  if (!d) return {EBADF};
  const Inode& file = node(d->inode);
  if (offset < 0) return {EINVAL};
  const auto size = static_cast<std::int64_t>(file.data.size());
  if (offset >= size) return {ENXIO};
  const std::int64_t block = options_.blockSize;
  // A block past the end of the map counts as a hole just as one marked false does, since growing
  // a file does not lengthen the map.
  for (std::int64_t b = offset / block; b * block < size; ++b)
    if (static_cast<std::size_t>(b) >= file.allocated.size() ||
        !file.allocated[static_cast<std::size_t>(b)])
      return {0, std::max(b * block, offset)};
  return {0, size};  // the end of a file counts as a hole
}

Result Model::punchHole(int actor, int fd, std::int64_t offset, std::int64_t length) {
  Description* d = description(actor, fd);
  if (!d || !d->write) return {EBADF};
  if (offset < 0 || length <= 0) return {EINVAL};
  Inode& file = node(d->inode);
  if (file.kind != Kind::File) return {ENODEV};
  const auto from = static_cast<std::uint64_t>(offset);
  const std::uint64_t end = from + static_cast<std::uint64_t>(length);
  // The bytes within the file read as zeros; a block wholly inside the
  // range is freed even where it reaches past the end.
  if (from < file.data.size())
    std::fill(file.data.begin() + static_cast<std::ptrdiff_t>(from),
              file.data.begin() +
                  static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(end, file.data.size())),
              '\0');
  // The first block is rounded up, so one only partly in the range stays allocated. With blocks of
  // 4096, punching 8000 bytes at 1000 ends at 9000 and frees block 1 alone. If the file is 8500
  // long and punchFreesLastBlock is set, block 2 goes too, since the range reaches past the file's
  // end. The file's size does not change.
  const std::uint64_t block = options_.blockSize;
  const std::uint64_t size = file.data.size();
  for (std::uint64_t b = (from + block - 1) / block; b < file.allocated.size(); ++b) {
    const bool whole = (b + 1) * block <= end;
    const bool last =
        options_.punchFreesLastBlock && b * block < size && end > size && (b + 1) * block > size;
    // Once a block reaches past the range without being the file's last, no later one can qualify,
    // so the loop may stop.
    if (!whole && !last) break;
    file.allocated[b] = false;
  }
  touch(file, true);
  return {};
}

Result Model::setLease(int actor, int fd, bool read) {
  Description* d = description(actor, fd);
  if (!d) return {EBADF};
  if (node(d->inode).kind != Kind::File) return {EINVAL};
  if (!read) {
    if (!d->lease) return {EAGAIN};
    // Giving up a breaking lease is also how a holder answers the break: the open that was refused
    // finds no lease when tried again.
    d->lease = d->leaseBreaking = false;
    return {};
  }
  // Refused while any description, this one included, may write.
  if (openForWriting(d->inode)) return {EAGAIN};
  for (const auto& [number, actorState] : actors_)
    for (const auto& [otherFd, other] : actorState.fds)
      if (other.get() != d && other->inode == d->inode && other->leaseBreaking) return {EAGAIN};
  // Taken again while it breaks, the lease stays breaking: the call
  // answers 0 and F_GETLEASE still F_UNLCK (seen on Linux 6.18).
  d->lease = true;
  return {};
}

Result Model::getLease(int actor, int fd) const {
  const Description* d = description(actor, fd);
  if (!d) return {EBADF};
  // A breaking lease reads as 0, so the holder can learn of the break by asking, although others
  // are still held off.
  return {0, d->lease && !d->leaseBreaking ? 1 : 0};
}

// A claim belongs to the description, so two opens by the same actor stand against each other like
// those of two actors. Shared claims go together, an exclusive one stands alone, and a refused
// call answers at once instead of waiting.
Result Model::flock(int actor, int fd, Claim claim) {
  Description* d = description(actor, fd);
  if (!d) return {EBADF};
  if (claim == Claim::Unlock) {
    d->claim.reset();
    return {};
  }
  if (d->claim == claim) return {};
  // A claim changed from shared to exclusive or back is given up first,
  // and stays given up when the new one is refused (flock(2): conversion
  // is not atomic).
  d->claim.reset();
  for (const auto& [number, actorState] : actors_)
    for (const auto& [otherFd, other] : actorState.fds)
      if (other.get() != d && other->inode == d->inode && other->claim &&
          (claim == Claim::Exclusive || *other->claim == Claim::Exclusive))
        return {EWOULDBLOCK};
  d->claim = claim;
  return {};
}

// Makes the present state the one a power cut would leave, so that what a test sets up beforehand
// is not lost in it.
void Model::markAllFlushed() {
  for (auto& [id, inode] : inodes_) {
    inode.flushedData = inode.data;
    inode.flushedAllocated = inode.allocated;
    inode.flushedEntries = inode.entries;
  }
}

// Leaves this model as it is, so one run can be cut at many points. Open descriptors, leases and
// claims are not carried over. Folders are flushed one by one, so a file moved from A to B is
// found in both if only B was flushed since, and in neither if only A was.
Model Model::afterPowerCut() const {
  Model cut(options_);
  cut.clock_ = clock_;
  // Numbers go on from here, so a file made after the cut cannot take the id of one from before
  // it.
  cut.nextInode_ = nextInode_;
  cut.inodes_.clear();
  // The names reachable from the root through flushed folders.
  std::vector<std::uint64_t> folders{root_};
  std::map<std::uint64_t, std::uint32_t> links;
  while (!folders.empty()) {
    const std::uint64_t id = folders.back();
    folders.pop_back();
    // Already rebuilt, having been reached by another flushed name.
    if (cut.inodes_.count(id)) continue;
    Inode copy = node(id);
    copy.entries = copy.flushedEntries;
    copy.openDescriptions = 0;
    for (auto entry = copy.entries.begin(); entry != copy.entries.end();) {
      // A name flushed for a file that is gone even from the disk's view
      // cannot be: the model drops it.
      if (!inodes_.count(entry->second)) {
        entry = copy.entries.erase(entry);
        continue;
      }
      ++links[entry->second];
      if (node(entry->second).kind == Kind::Folder) {
        folders.push_back(entry->second);
      } else if (!cut.inodes_.count(entry->second)) {
        // A file whose name was flushed but whose data was not comes back empty. The copy is made
        // at the first name found; further names only add to the count.
        Inode file = node(entry->second);
        file.data = file.flushedData;
        file.allocated = file.flushedAllocated;
        // Nobody has the file open after the cut; a count left over would keep it from being freed
        // when its last name goes.
        file.openDescriptions = 0;
        cut.inodes_[file.id] = file;
      }
      ++entry;
    }
    cut.inodes_[id] = copy;
  }
  // Files take the number of names that survived, which can differ from the count before the cut.
  // A folder has one, as elsewhere in the model, and the root keeps its own.
  for (auto& [id, inode] : cut.inodes_)
    if (inode.kind != Kind::Folder || id == root_) {
      if (id != root_) inode.links = links[id];
    } else {
      inode.links = 1;
    }
  cut.root_ = root_;
  return cut;
}

}  // namespace fsmodel
