#pragma once
// Which files processes hold open for writing, as far as this system lets the program
// see: the descriptor folders under /proc of the processes it may look into (its
// user's own; every process when it runs as root).
//
// What it cannot tell: a file held by another user's process, by a process of
// another PID namespace (a container) or by a writer on another computer (a network
// share); a file written through a shared memory mapping whose descriptor was closed;
// a writer that closes the file between its writes. Whoever asks must not take a
// "no" for certain.
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace platform {

// A file by device and inode (FileState::device, FileState::inode).
using FileId = std::pair<std::uint64_t, std::uint64_t>;

// Those of `files` that some process it can see holds open for writing (or reading
// and writing). One walk of /proc for all of them.
std::set<FileId> HeldForWriting(const std::vector<FileId>& files);

}  // namespace platform
