// What the installer asks of the operating system and the machine: folders, versions, the registry
// entries of the maker's products, the machine's client sign, .NET presence, shortcuts, and comparing
// texts without regard to case. None of them keeps state or reports to the user or the log;
// each gives its empty or false result on failure.
//
// Paths use '/'. Registry key paths keep '\' (they are shared with the maker's other programs). A brand
// parameter that is empty stands for "Velmora".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"  // TempFolder
#include "platform/registry.h"

// ---- Folders and files ---------------------------------------------------------------------------------

// The machine-wide shared data folder + brand + "/", created when missing (0755). Empty when the
// machine data folder cannot be determined.
std::u16string PublicDocumentsSubFolder(std::u16string_view brand);
// TempFolder() + brand + "/", created when missing; empty without a private temporary folder.
std::u16string TempSubFolder(std::u16string_view brand);
// The executable's folder + "/" + brand + "/", created when missing; empty when the executable's folder
// is unknown.
std::u16string ExeSubFolder(std::u16string_view brand);
// The local data folder of the user who owns the desktop session, without a trailing '/': when the
// installer runs as root through sudo or pkexec, that of the invoking user. Empty when unknown.
std::u16string ShellUserLocalAppData();
// The running executable's full path, and the part after its last '/'.
std::u16string OwnModulePath();
std::u16string OwnFileName();
// True and "major.minor.build.revision" when the file carries the project's version note; false otherwise.
bool FileVersionText(std::u16string_view path, std::u16string& text);
// FileVersionText of OwnModulePath; empty when there is none.
std::u16string OwnFileVersion();
// The text before the last '/'; empty when there is none.
std::u16string ParentFolder(std::u16string_view path);
// True when the path exists and is a folder (symlinks followed).
bool IsDirectory(std::u16string_view path);
// True when the path is a folder afterwards; missing parents are made first, stopping at the first that
// cannot be made. A path without '/' gives false. New folders get mode 0755; made as root, those in the
// desktop user's own places are given to that user (GiveToDesktopUser, folders.h), the rest stay root's.
bool CreateFolderTree(std::u16string_view path);
// True when a new file "kiv.tmp" can be created in the folder (and it is deleted again). The probe never
// follows a symlink of that name nor writes into an existing file. An empty folder gives false.
bool CanWriteFolder(std::u16string_view folder);
// True when the path lies in one of the system's protected folders (see docs/platform.md); case-sensitive.
// Both the path's text (with ".." and doubled '/' taken out) and the folder it leads to count: its
// longest existing part is resolved, so that a link to a protected folder is that folder.
bool IsAdminPath(std::u16string_view path);
// True when the path holds a control character (U+0000 to U+001F, U+007F to U+009F): no folder the
// installer makes or installs into.
bool HasControlCharacters(std::u16string_view path);
// The path lexically normal: doubled '/' and "." dropped, ".." taken back (never above the root), no
// trailing '/' (but for the root itself). Nothing on the disk is looked at.
std::u16string NormalFolderPath(std::u16string_view path);
// The program files folders for 32-bit and for native packages (the same folder here), ending in '/'.
bool ProgramFilesFolders(std::u16string& folder32, std::u16string& nativeFolder);
// Bytes available to the caller on the volume that holds the folder (its nearest existing ancestor when
// the folder does not exist yet); 0 on failure.
std::uint64_t DiskFreeBytes(std::u16string_view folder);
// The mount points of the machine's local disks, each ending in '/', in mount order; returns the count.
int FixedDrives(std::vector<std::u16string>& drives);
// Appends every file in folder (which ends in '/') as folder + name; sub-folders as folder + name + "/"
// when includeFolders is set, and searched the same way when recurse is set. Symlinked folders are
// listed but never entered.
void ListFolder(const std::u16string& folder, std::vector<std::u16string>& files, bool recurse,
                bool includeFolders);
// The part after the last '/' (the whole text without one); without keepExtension, cut before its first '.'.
std::string FileNameOf(std::string_view path, bool keepExtension);

// ---- Operating system ----------------------------------------------------------------------------------

// True when the operating system is 64-bit.
bool IsWow64();
// The embedded web engine's version; "-" without one.
std::u16string IeVersionText();
// "major.minor.build" of the running kernel; empty on failure.
std::string OsVersionText();

// ---- Client sign and the maker's registry ---------------------------------------------------------------

// The machine's client sign: ClientSign of HKCU "Software\<brand>\<brand> Tidewell\", else of that key in
// HKLM, else of HKLM "Software\<brand>\TRN\"; empty when none is readable.
std::u16string ReadClientSign(std::u16string_view brand);
// ReadClientSign, or a new sign written under both HKLM keys (write failures ignored) and returned.
std::u16string GetOrCreateClientSign(std::u16string_view brand);
// Looks through the sub keys of root "Software\<brand>" for the product whose PID is productId and that
// has InstallInfo or InstallDate. True when found; value then holds valueName when that is a non-empty
// string (it is left alone otherwise).
bool FindInstalledProductValue(std::u16string_view brand, std::u16string_view valueName,
                               std::u16string& value, std::uint32_t productId, RegistryHive root);
bool IsProductRegistered(std::u16string_view brand, std::uint32_t productId);
// Version, InstallName, InstallPath of the installed product (HKLM); empty when not found.
std::u16string InstalledProductVersion(std::u16string_view brand, std::uint32_t productId);
std::u16string InstalledProductInstallName(std::u16string_view brand, std::uint32_t productId);
std::u16string InstalledProductInstallPath(std::u16string_view brand, std::uint32_t productId);
// InstallName of the companion product: the 64-bit view first, then the 32-bit one; the first that names
// an existing file wins, else the text read last (possibly empty).
std::u16string CompanionInstallName();
bool IsCompanionInstalled();
// The channel record under HKLM "Software\Trnvox\": the default value is set to channel when it cannot be
// read, then the value named appId (productId when appId is empty) is set to channel.
void WriteTrnvoxValue(std::u16string_view productId, std::u16string_view appId, std::u16string_view channel);
// The default value of HKLM "Software\Trnvox\"; empty when missing.
std::u16string ReadTrnvoxDefault();
// The DWORD under the existing HKCU sub key; 0 when the key or the value is missing.
std::uint32_t ReadUserDword(std::u16string_view subKey, std::u16string_view valueName);
// Sets the DWORD under the HKCU sub key when the key exists; nothing otherwise.
void WriteUserDword(std::u16string_view subKey, std::u16string_view valueName, std::uint32_t value);
// Records the compatibility layer (its first 50 units) for the executable in both HKLM views.
void SetCompatLayer(std::u16string_view layer, std::u16string_view executablePath);

// ---- .NET and child processes --------------------------------------------------------------------------

bool HasDotNet2();
// True when a registered .NET Framework reaches the minimum version ("4.5"); only majors 2, 3 and 4 count.
bool IsDotNetVersionInstalled(std::u16string_view minimumVersion);

inline constexpr std::chrono::milliseconds kRunHiddenBound{20'000};
// Runs the command line (split like the installer's own command line: blanks separate, double quotes
// group, backslashes escape only before a quote) without a terminal, its standard streams on /dev/null,
// and waits for it at most bound; a process still running then is killed with its process group.
// True only when it ended by itself with exit code 0.
bool RunHiddenAndWait(std::u16string_view commandLine, std::chrono::milliseconds bound = kRunHiddenBound);
// RunHiddenAndWait with the .NET shim's error UI switched off for the run; false for an empty command
// line or without .NET 2.
bool RunProbeQuietly(std::u16string_view commandLine);

// ---- Shortcuts -----------------------------------------------------------------------------------------

// Writes "<fileName>.desktop" into the desktop user's desktop folder, starting folder + "/" + fileName in
// folder. True when the shortcut was written.
bool CreateDesktopShortcut(std::u16string_view fileName, std::u16string_view folder);
// Deletes "<OwnFileName>.desktop" from the desktop folder; true when it was deleted.
bool RemoveDesktopShortcut();

// ---- Text ----------------------------------------------------------------------------------------------

// Equal after converting both to upper case by the system's Unicode table (the pure text functions are
// in foundation/text_values.h and foundation/url.h).
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
