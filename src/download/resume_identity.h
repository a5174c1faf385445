// Beside the resume file "<target>.~P2S" lies "<target>.~P2S.id": what identifies the version of the
// file that the resume file holds (its size, and the Last-Modified and ETag values the server gave for
// it), and whether its data is complete. It is a file of its own so that the resume file's layout stays
// as it is. Written through a temporary name and a rename: a kill leaves the old text or the new one.
#pragma once

#include <cstdint>
#include <string>

struct ResumeIdentity {
    std::int64_t size = -1;
    std::string lastModified;  // the header values as the server sent them; empty when it sent none
    std::string entityTag;
    // Every byte of the data is in place and flushed: only the cut and the rename are left to do.
    bool complete = false;

    // The same version of the file: the same size and the same validators.
    bool SameVersion(const ResumeIdentity& other) const {
        return size == other.size && lastModified == other.lastModified && entityTag == other.entityTag;
    }
};

// tempPath + ".id"
std::string ResumeIdentityPath(const std::string& tempPath);

// False when the file cannot be written (a value with a control character is stored empty).
bool WriteResumeIdentity(const std::string& path, const ResumeIdentity& identity);
// False when the file is missing, no regular file, or not of the form WriteResumeIdentity writes.
bool ReadResumeIdentity(const std::string& path, ResumeIdentity& identity);
void RemoveResumeIdentity(const std::string& path);
