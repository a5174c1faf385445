// Folders the installer works in.
#pragma once

#include <string>

// The process's private temporary folder, with a trailing '/': $TMPDIR (else /tmp) + "/kiv-<uid>/".
// Created with mode 0700 when missing. Refused (empty result) when that name is a symlink, not a folder,
// owned by another user or open to others, so nothing predictable is ever written into a shared folder.
std::u16string TempFolder();

// Creates the folder and every missing parent (mode 0700 for new folders): the installer's own folders.
// True when it exists as a folder afterwards. (CreateFolderTree makes folders that others may read.)
bool CreatePrivateFolderTree(const std::string& path);

// Makes the folder at path (mode 0700) when missing; true when it is then a folder of this user that
// nobody else may use: never a symlink, another user's folder or one open to others. Its parent must exist.
bool MakePrivateFolder(const std::string& path);

// The same with the given mode (before the umask) for new folders. When the process runs as root, every
// new folder gets the owner of the folder it was made in, so that what an elevated installer makes in a
// user's home stays that user's.
bool CreateFolderTreeWithMode(const std::string& path, unsigned mode);

// When the process runs as root: gives the file or folder at path (never a symlink's target) the owner
// of the folder that holds it. Nothing otherwise.
void AdoptParentOwner(const std::string& path);

// OwnModulePath in UTF-8: the full path of the running executable; empty when it cannot be read.
std::string OwnModulePathUtf8();
