#pragma once
// Reaching files inside a repository folder without ever following a symbolic
// link: the folder may come from someone else, and a planted link must not turn a
// write or a removal towards files outside it. The root is opened by its path (the
// user chose it); everything below it is reached relative to folder descriptors.
// Internal to the storage module.
//
// Every function answers an errno (0 for success) instead of throwing; a symbolic
// link where a folder or file should be answers ELOOP.

#include "platform/files/FileDescriptor.hpp"

#include <span>
#include <string>
#include <vector>

namespace tandrel::FolderWalk {

// Opens the root folder.
int openRoot(const std::string& rootPath, FileDescriptor& folder);

// Opens the folder at `components` below `root` (the root itself for none).
int openFolder(int root, std::span<const std::string> components, FileDescriptor& folder);

// Like openFolder, creating missing folders (mode 700, the owner's alone). For each folder it
// creates, a descriptor of its parent is added to `createdParents` (when given), so the new entry
// can be made durable later.
int makeFolder(int root, std::span<const std::string> components, FileDescriptor& folder,
               std::vector<FileDescriptor>* createdParents = nullptr);

// Opens `name` in `folder` with `flags` (O_NOFOLLOW and O_CLOEXEC added), retrying
// while interrupted.
int openFile(int folder, const std::string& name, int flags, FileDescriptor& file,
             unsigned mode = 0);

// Flushes a folder's entries to stable storage; failures are of no consequence.
void syncFolder(int folder);

}  // namespace tandrel::FolderWalk
