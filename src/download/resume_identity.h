// Beside the resume file "<target>.~P2S" lies "<target>.~P2S.id": what identifies the version of the
// file that the resume file holds (its size, and the Last-Modified and ETag values the server gave for
// it), and whether its data is complete. It is a file of its own so that the resume file's layout stays
// as it is. Written through a temporary name and a rename: a kill leaves the old text or the new one.
//
// It also ties itself to the one temporary file it was written for (its inode number), and the complete
// mark to the state that file was in when the mark was set (its size and modification time): local state
// that does not belong together, planted or left from another download, is never resumed or finished.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

struct ResumeIdentity {
    std::int64_t size = -1;
    std::string lastModified;  // the header values as the server sent them; empty when it sent none
    std::string entityTag;
    // Every byte of the data is in place and flushed: only the cut and the rename are left to do.
    bool complete = false;
    // The temporary file's inode number; none when not recorded (an identity of an older engine).
    std::optional<std::uint64_t> fileInode;
    // With the complete mark: the temporary file's size and modification time (nanoseconds since the
    // epoch) when the mark was set; -1 when not recorded.
    std::int64_t markedSize = -1;
    std::int64_t markedMtimeNs = -1;

    // The same version of the file: the same size and the same validators.
    bool SameVersion(const ResumeIdentity& other) const {
        return size == other.size && lastModified == other.lastModified && entityTag == other.entityTag;
    }
};

// The modification time of a file's status in nanoseconds since the epoch.
std::int64_t ModificationNs(const struct stat& info);

// The temporary file described by info is the one this identity was written for: one link only, and the
// inode recorded.
bool IdentityOwnsFile(const ResumeIdentity& identity, const struct stat& info);

// The complete mark holds for the temporary file described by info: set, and the file still of the size
// and modification time recorded with it, or of the package's size with that time (the cut that follows
// the mark keeps the time).
bool CompleteMarkHolds(const ResumeIdentity& identity, const struct stat& info);

// Sets the complete mark for the temporary file described by info, as it is now.
void MarkComplete(ResumeIdentity& identity, const struct stat& info);

// tempPath + ".id"
std::string ResumeIdentityPath(const std::string& tempPath);

// False when the file cannot be written (a value with a control character is stored empty).
bool WriteResumeIdentity(const std::string& path, const ResumeIdentity& identity);
// False when the file is missing, no regular file, or not of the form WriteResumeIdentity writes. The
// lines of the inode and of the marked state may be missing (they read as none and -1).
bool ReadResumeIdentity(const std::string& path, ResumeIdentity& identity);
void RemoveResumeIdentity(const std::string& path);
