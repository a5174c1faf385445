// Folders the installer works in.
#pragma once

#include <string>

// The process's private temporary folder, with a trailing '/': $TMPDIR (else /tmp) + "/kiv-<uid>/",
// created with mode 0700 when missing. When that name is taken by anything else (a symlink, a file, a
// folder of another user or one open to others), a fresh private folder "kiv-<uid>-XXXXXX" made beside
// it with mkdtemp, the same for the rest of the process's run. Empty only when neither can be had: then
// nothing is to be written, and the installer does not start.
std::u16string TempFolder();

// Creates the folder and every missing parent (mode 0700 for new folders): the installer's own folders.
// True when it exists as a folder afterwards. (CreateFolderTree makes folders that others may read.)
bool CreatePrivateFolderTree(const std::string& path);

// True when path is a folder of this user that nobody else may use: never a symlink, another user's
// folder or one open to others.
bool IsPrivateFolder(const std::string& path);

// Makes the folder at path (mode 0700) when missing; true when it is then a folder of this user that
// nobody else may use: never a symlink, another user's folder or one open to others. Its parent must exist.
bool MakePrivateFolder(const std::string& path);

// The same with the given mode (before the umask) for new folders. When the process runs as root for a
// desktop user, the new folders that belong to that user (GiveToDesktopUser) are given to them; every
// other new folder is root's, whoever owns the folder it was made in.
bool CreateFolderTreeWithMode(const std::string& path, unsigned mode);

// When the process runs as root for a desktop user (sudo, pkexec): gives the file or folder at path
// (never a symlink's target) to that user when it is one of their own places: at or below their local
// data folder or their desktop, or a folder on the way there inside their home. Nothing otherwise: what
// root keeps for itself (the machine's registry store, the temporary and package folders, programs) stays
// root's even when a caller's KIV_SYSTEM_ROOT or TMPDIR put it into a user's folder.
void GiveToDesktopUser(const std::string& path);

// OwnModulePath in UTF-8: the full path of the running executable; empty when it cannot be read.
std::string OwnModulePathUtf8();
