#pragma once
// Files of the clinic: written whole or not at all, read with a bound.
#include <cstddef>
#include <string>

namespace clinic {

// Creates a folder and its missing parents, each new one private to the
// user (0700 on POSIX). False with a message.
bool CreatePrivateFolders(const std::string& path, std::string& error);
// Makes a folder and everything in it private to the user: folders 0700,
// files 0600 (POSIX; on Windows the data folder lies in the user's own
// profile). Links are not followed.
void MakePrivateTree(const std::string& path);

// Writes `text` through the programs' output writer (a temporary file in the
// same folder, synced, renamed over `path`), creating the folder first. False
// with a message.
bool WriteFileAtomic(const std::string& path, const std::string& text, std::string& error);
// Reads a whole file of at most max_bytes. False with a message.
bool ReadSmallFile(const std::string& path, size_t max_bytes, std::string& text, std::string& error);
// Flushes a written file (and a folder's entries) to the disk; best effort
// for folders.
bool SyncFile(const std::string& path, std::string& error);
void SyncFolder(const std::string& path);

}  // namespace clinic
