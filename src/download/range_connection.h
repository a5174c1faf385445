// What the owner of a download's connections needs of one of them: a byte range fetched on a thread of
// its own, the counts that any thread may read while it runs, and its outcome. CDownloadBase is the
// connection of the engine.
#pragma once

#include <cstdint>

class IRangeConnection {
  public:
    virtual ~IRangeConnection() = default;

    // Starts fetching [startPosition, startPosition + willDownload) of which the first downloaded bytes
    // are in place; a will-download of 0 starts nothing, -1 asks for everything from startPosition on.
    // The counts below belong to the new range once this has returned.
    virtual bool Start(std::int64_t startPosition, std::int64_t willDownload, std::int64_t downloaded) = 0;
    // Asks the connection's thread to end; Join waits for it.
    virtual void Stop() = 0;
    virtual void Join() = 0;
    // True when the last run ended with its range complete.
    virtual bool Result() const = 0;
    // The server answered a range with the whole file.
    virtual bool RangesRefused() const = 0;
    virtual std::int64_t WillDownload() const = 0;
    // Shrinks the range while the connection runs.
    virtual void SetWillDownload(std::int64_t willDownload) = 0;
    // Bytes of the range written to the file, and bytes received but not written yet.
    virtual std::int64_t Downloaded() const = 0;
    virtual std::int64_t Buffered() const = 0;
};
