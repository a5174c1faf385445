// One download connection: fetches one byte range of the package on a thread of its own and writes it at
// its place in the package's temporary file. CDownloadBase holds the state and the steps that do not
// depend on the protocol (file, thread, attempts, the receive-and-save loop, progress); CDownloadHttp
// (download_http.h) adds the HTTP requests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/download_events.h"
#include "download/download_stream.h"
#include "download/engine_settings.h"
#include "download/range_connection.h"
#include "download/sized_thread.h"
#include "foundation/safe_file.h"
#include "foundation/url.h"
#include "net/customize_socket.h"
#include "net/proxy_settings.h"
#include "net/stop_event.h"

class HostResolver;

// Called after every write to the file: (connection index, bytes of the range written so far, bytes
// just written, user data). On the connection's thread.
using DownloadProgressCallback = void (*)(int index, std::int64_t downloaded, std::int64_t written,
                                          void* userData);

class CDownloadBase : public IRangeConnection {
  public:
    static constexpr std::size_t kThreadStack = 8u << 20;
    // How far a low-priority connection lowers its threads (nice steps): enough that a thread at the
    // normal priority gets most of a processor they share.
    static constexpr int kLowPrioritySteps = 10;
    static constexpr int kReceiveBlock = 20'480;
    // The most bytes a response head may take; a server that sends more without ending its head is
    // refused instead of filling memory.
    static constexpr std::size_t kMaxHeadBytes = 65'536;
    // Received data is gathered here and written in large blocks: as soon as it holds kSaveThreshold
    // bytes, so that one more receive always fits.
    static constexpr int kSaveBufferSize = 409'600;
    static constexpr int kSaveThreshold = 368'640;
    static constexpr char16_t kDefaultUserAgent[] =
        u"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)";

    explicit CDownloadBase(ConnectionTimings timings = {});
    // Stops the connection and waits for its thread (at most the socket's bound for the call it is in),
    // then gives back its address and closes everything.
    ~CDownloadBase() override;
    CDownloadBase(const CDownloadBase&) = delete;
    CDownloadBase& operator=(const CDownloadBase&) = delete;

    // Connects to an address of the host from the resolver (least used first), or to the host by name
    // when the resolver has none; over TLS for https. When the process's proxy decision names a proxy
    // for the host: to the proxy, and for https through a CONNECT tunnel with TLS to the host inside.
    virtual bool ConnectHost();
    // Sets the range and starts the connection thread. A will-download of 0 marks the connection finished
    // without starting anything; -1 asks for everything from startPosition on. False when the thread
    // cannot be made, or the connection is still running, or when called from its own thread.
    bool Start(std::int64_t startPosition, std::int64_t willDownload, std::int64_t downloaded) override;
    virtual bool GetRemoteSiteInfo();
    // One attempt: opens the file and connects.
    virtual bool Download();
    // Writes first (the body bytes that came with the answer's head), then receives and saves until the
    // range is complete, the peer ends, the connection stops or turns too slow.
    virtual bool ReceiveAndSave(const char* first, int firstCount);

    // Trims the URL and takes host, port and path from it. False for an empty URL or one without a '/'
    // after its host.
    bool SetUrl(std::u16string_view url);
    // The same for a URL its owner has read already (url trimmed, target its reading).
    void SetTarget(std::u16string_view url, ParsedUrl target);
    void SetSavePath(std::u16string path) { savePath_ = std::move(path); }
    // Header values; one that holds a control character is ignored (it would split the request).
    void SetReferer(std::u16string_view referer);
    void SetCookie(std::u16string_view cookie);
    void SetUserAgent(std::u16string_view userAgent);
    void SetUserName(std::u16string_view userName);
    void SetPassword(std::u16string_view password);
    void SetIndex(int index) { index_ = index; }
    void SetOwner(IDownloadConnectionOwner* owner) { owner_ = owner; }
    void SetTaskId(int taskId) { taskId_ = taskId; }
    void SetProgressCallback(DownloadProgressCallback callback, void* userData);
    void SetSingleConnection(bool single) { single_.store(single); }
    // The connection's threads run at a lower scheduling priority than the rest of the process: while
    // the package's MD5 is computed as it arrives, that one thread is the download's critical path, and
    // several receiving threads must not crowd it out of the processors.
    void SetLowPriority(bool low) { lowPriority_.store(low); }
    // The process's resolver unless set; it must outlive the connection.
    void SetHostResolver(HostResolver& resolver) { resolver_ = &resolver; }

    // Asks the connection to stop; every wait of its thread ends at the next check.
    void Stop() override { stop_.Set(); }
    // Waits for the connection thread, when there is one. Not from the thread itself.
    void Join() override;
    bool IsRunning() const { return running_.load(); }
    // The outcome of the last run: true when the range is complete.
    bool Result() const override { return result_.load(); }

    // The package's size as the task knows it: every answer of this connection must be of a file of that
    // size. Set before Start; -1 when unknown.
    void SetTargetSize(std::int64_t size) { targetSize_.store(size); }
    // The Last-Modified and ETag values of the file version the task downloads, as the server sent them:
    // an answer of this connection that gives other ones is of another version. Empty: not compared.
    // Set before Start.
    void SetFileValidators(std::u16string lastModified, std::u16string entityTag);

    // Read by the owner while the thread runs.
    std::int64_t WillDownload() const override { return willDownload_.load(); }
    // Shrinks (or sets) the range's length while the connection runs; reported as kEventWillDownload.
    void SetWillDownload(std::int64_t willDownload) override;
    std::int64_t Downloaded() const override { return downloaded_.load(); }
    std::int64_t Buffered() const override { return buffered_.load(); }
    std::int64_t StartPosition() const { return startPosition_.load(); }
    std::int64_t TargetSize() const { return targetSize_.load(); }
    std::int64_t LastModified() const { return lastModified_.load(); }
    bool SupportsRanges() const { return supportsRanges_.load(); }
    // The site check's answer said the file is empty (a length of 0, or the range "*/0").
    bool EmptyFile() const { return emptyFile_.load(); }
    // A range was answered with the whole file: the connection stopped, its range is not served.
    bool RangesRefused() const override { return rangesRefused_.load(); }
    // The proxy refused the credentials, or the proxy named cannot be used: asking again cannot help.
    bool ProxyRefused() const { return proxyRefused_.load(); }
    // A redirect led back to an address this run (or site check) had asked already: the server sends
    // its clients round in a circle, and asking again only goes round it again.
    bool RedirectLoop() const { return redirectLoop_.load(); }
    // The run's redirects are spent (a loop, or more hops than kMaxRedirects): no try of this run asks
    // again.
    bool RedirectsEnded() const { return redirectLoop_.load() || redirectsSpent_.load(); }
    int Index() const { return index_; }
    int TaskId() const { return taskId_; }

    // Read by the owner only while the thread does not run.
    const std::u16string& Url() const { return url_; }
    const std::u16string& RedirectedUrl() const { return redirectedUrl_; }
    // The reading of the URL, and of the redirected one (empty parts when there is none).
    const ParsedUrl& Target() const { return target_; }
    const ParsedUrl& RedirectedTarget() const { return redirectedTarget_; }
    const std::u16string& UserName() const { return userName_; }
    const std::u16string& Password() const { return password_; }
    // The last element of the URL's path, as reported in kEventFileName. It comes from the server's
    // redirects too: "", "." and ".." are possible and are no file name.
    const std::u16string& FileName() const { return fileName_; }
    // The Last-Modified and ETag values of the site check's answer; empty when it gave none.
    const std::u16string& LastModifiedText() const { return lastModifiedText_; }
    const std::u16string& EntityTag() const { return entityTag_; }

  protected:
    // Opens (or creates) the temporary file; writes go to start position + downloaded.
    bool PrepareFile();
    // Writes at the range's current end; the new downloaded count, -1 when the write fails.
    std::int64_t WriteData(const char* data, std::int64_t count);
    void Notify(int code, std::int64_t value, std::u16string_view name = {}, std::string_view text = {});
    // Gives back the address taken for the current connection.
    void ReleaseAddress();
    // Reads an answer's head (to its blank line) into received, within the head deadline and the head
    // size bound; the end of the head in received, npos after a failure (logged with what).
    std::size_t ReceiveHead(std::string& received, const char* what);
    // Redirects are counted per run of the connection (Start) and per site check, not per request, so
    // that retries do not follow a chain again and again. ResetRedirects starts the count.
    void ResetRedirects();
    // Counts a redirect to target; false (logged) when it is one too many or leads to an address asked
    // before in the count. Only on the thread that sends the requests.
    bool CountRedirect(const std::u16string& target);
    // Stops the thread and waits for it; every destructor of the tree calls it first, so that the thread
    // never runs a function of a part already destroyed.
    void Shutdown();
    HostResolver& Resolver() const;

    ConnectionTimings timings_;
    int index_ = -1;
    IDownloadConnectionOwner* owner_ = nullptr;
    int taskId_ = -1;
    UniqueFd file_;
    StopEvent stop_;
    DownloadStream stream_;
    // A connection made but not yet used for a request: the next request goes out on it.
    bool fresh_ = false;
    // The proxy the current connection goes through; nothing for a direct connection.
    std::optional<ProxyServer> proxy_;
    std::atomic<bool> proxyRefused_{false};
    std::atomic<bool> redirectLoop_{false};
    std::atomic<bool> redirectsSpent_{false};
    int redirectsFollowed_ = 0;
    std::vector<std::u16string> askedUrls_;  // of the current count, the one asked first included
    std::uint32_t acquiredAddress_ = 0;
    std::u16string acquiredHost_;

    std::u16string url_;
    std::u16string redirectedUrl_;
    std::u16string savePath_;
    DownloadProgressCallback progress_ = nullptr;
    void* progressData_ = nullptr;
    std::atomic<bool> supportsRanges_{false};
    std::atomic<std::int64_t> lastModified_{-1};
    std::atomic<std::int64_t> targetSize_{-1};
    std::atomic<std::int64_t> startPosition_{-1};
    std::atomic<std::int64_t> willDownload_{-1};
    std::atomic<std::int64_t> buffered_{0};
    std::atomic<std::int64_t> downloaded_{0};
    std::u16string referer_;
    std::u16string cookie_;
    std::u16string userAgent_ = kDefaultUserAgent;
    std::u16string userName_;
    std::u16string password_;
    ParsedUrl target_;
    ParsedUrl redirectedTarget_;
    std::u16string fileName_;
    std::u16string lastModifiedText_;
    std::u16string entityTag_;
    std::u16string expectedLastModified_;
    std::u16string expectedEntityTag_;
    std::atomic<bool> single_{false};
    std::atomic<bool> lowPriority_{false};
    std::atomic<bool> emptyFile_{false};
    std::atomic<bool> rangesRefused_{false};
    // The body bytes that the current answer says it holds (its Content-Length, or its Content-Range's
    // span); -1 when it does not say. An answer of unknown size is complete only when it holds them all.
    std::int64_t answerLength_ = -1;
    std::atomic<bool> result_{false};
    std::atomic<bool> running_{false};

  private:
    void RunThread();
    bool ConnectThroughProxy();

    HostResolver* resolver_ = nullptr;
    SizedThread thread_;
};
