// The package's temporary file "<target>.~P2S": the file's data at its own offsets, then the segment
// records (24 bytes each: start, length, downloaded, 64-bit little-endian) and their count (32-bit
// little-endian) in the last 4 bytes, so that an interrupted download resumes where it stopped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "download/segment_plan.h"

constexpr int kSegmentRecordBytes = 24;
constexpr int kMaxStoredSegments = 63;

// Bytes of the file with count records behind size bytes of data.
constexpr std::int64_t ResumeFileSize(std::int64_t size, int count) {
    return size + std::int64_t{kSegmentRecordBytes} * count + 4;
}

// The records and their count as they lie at the end of the file.
std::string EncodeSegmentRecords(const std::vector<SegmentRecord>& segments);

// Outcome of CreateNullFile.
enum NullFileResult {
    kNullFileCreated = 0,
    kNullFileCreateFailed = 1,
    kNullFileNoSpace = 2,
    kNullFileNoPath = 3,
};

// Makes an empty file at path (an existing one is deleted first, and a symbolic link is never followed)
// and, with a positive size, reserves size bytes of disk for it, so that a full disk shows now rather
// than in the middle of the download. error: the system's error number. A failure leaves no file.
int CreateNullFile(const std::string& path, std::int64_t size, int& error);

// Reads the count and the records behind targetSize bytes of data. Logs what fails and gives false for a
// file that is missing, of another size than the records need, with a count outside 1 to 63, or with
// records that do not fit the file (SegmentsFitFile).
bool ReadSegmentRecords(const std::string& path, std::int64_t targetSize,
                        std::vector<SegmentRecord>& segments);

// Flushes the file's data to the disk first, then writes the records behind targetSize bytes, so that a
// record never counts bytes that a crash could still lose. False when the file is not the size the
// records need, or a step fails.
bool WriteSegmentRecords(const std::string& path, std::int64_t targetSize,
                         const std::vector<SegmentRecord>& segments);
