#include "download/download_stream.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "foundation/log.h"
#include "foundation/threads.h"
#include "net/curl_request.h"

namespace {

// The TLS records travel through the socket's bounded Send and Receive, never around them.
int SocketWrite(BIO* bio, const char* data, int length) {
    auto* socket = static_cast<CCustomizeSocket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    return socket->Send(data, length) ? length : -1;
}

int SocketRead(BIO* bio, char* buffer, int size) {
    auto* socket = static_cast<CCustomizeSocket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    return socket->Receive(buffer, size);
}

long SocketControl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

int SocketDestroy(BIO* bio) {
    BIO_set_data(bio, nullptr);
    return 1;
}

const BIO_METHOD* SocketMethod() {
    static const BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kiv download socket");
        if (made != nullptr) {
            BIO_meth_set_write(made, &SocketWrite);
            BIO_meth_set_read(made, &SocketRead);
            BIO_meth_set_ctrl(made, &SocketControl);
            BIO_meth_set_create(made, &SocketCreate);
            BIO_meth_set_destroy(made, &SocketDestroy);
        }
        return made;
    }();
    return method;
}

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// One client context per trusted-CA setting: building it reads the certificate store, which is too slow
// to repeat for every range request. A context is safe to share between threads once set up.
std::shared_ptr<SSL_CTX> ClientContext() {
    static std::mutex lock;
    static std::shared_ptr<SSL_CTX> context;
    static std::string contextCaFile;
    const std::string caFile = TrustedCaFile();
    const std::lock_guard<std::mutex> guard(lock);
    if (context && contextCaFile == caFile) {
        return context;
    }
    std::shared_ptr<SSL_CTX> made(SSL_CTX_new(TLS_client_method()), ContextFree{});
    if (!made || SSL_CTX_set_min_proto_version(made.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_default_verify_paths(made.get()) != 1 ||
        (!caFile.empty() && SSL_CTX_load_verify_locations(made.get(), caFile.c_str(), nullptr) != 1)) {
        ERR_clear_error();
        return nullptr;
    }
    SSL_CTX_set_verify(made.get(), SSL_VERIFY_PEER, nullptr);
    // Servers that close after "Connection: Close" often skip the closing alert; the end of the data is
    // then the end of the connection, as it is over plain TCP.
    SSL_CTX_set_options(made.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    context = made;
    contextCaFile = caFile;
    return context;
}

bool IsIpv4Literal(const std::string& host) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, host.c_str(), &parsed) == 1;
}

}  // namespace

void DownloadStream::TlsFree::operator()(ssl_st* tls) const {
    SSL_free(tls);
}

DownloadStream::DownloadStream(SocketWaits waits) : socket_(waits) {}

DownloadStream::~DownloadStream() {
    Close();
}

bool DownloadStream::ConnectAddress(std::uint32_t address, std::uint16_t port) {
    tls_.reset();
    return socket_.ConnectAddress(address, port);
}

bool DownloadStream::Connect(std::u16string_view host, std::uint16_t port) {
    tls_.reset();
    return socket_.Connect(host, port);
}

bool DownloadStream::StartTls(std::string_view hostName) {
    tls_.reset();
    const std::string host(hostName);
    const std::shared_ptr<SSL_CTX> context = ClientContext();
    const BIO_METHOD* method = SocketMethod();
    std::unique_ptr<ssl_st, TlsFree> tls(context && method ? SSL_new(context.get()) : nullptr);
    BIO* bio = tls ? BIO_new(method) : nullptr;
    bool ready = bio != nullptr;
    if (ready) {
        BIO_set_data(bio, &socket_);
        SSL_set_bio(tls.get(), bio, bio);  // the TLS object owns the BIO from here
        // Read ahead: one socket receive can bring several records, which Receive hands over together.
        SSL_set_read_ahead(tls.get(), 1);
        if (IsIpv4Literal(host)) {
            ready = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls.get()), host.c_str()) == 1;
        } else {
            ready = SSL_set_tlsext_host_name(tls.get(), host.c_str()) == 1 &&
                    SSL_set1_host(tls.get(), host.c_str()) == 1;
        }
    }
    if (!ready || SSL_connect(tls.get()) != 1) {
        const long verify = tls ? SSL_get_verify_result(tls.get()) : 0;
        LogError("http download, tls handshake failed! host=[%s], verify=[%ld].", host.c_str(), verify);
        ERR_clear_error();
        tls.reset();
        socket_.Close();
        return false;
    }
    tls_ = std::move(tls);
    return true;
}

int DownloadStream::Close() {
    // No closing alert: it could only wait on a peer that is gone, and the data's end is known already.
    tls_.reset();
    return socket_.Close();
}

int DownloadStream::Receive(char* buffer, int size) {
    if (!tls_) {
        return socket_.Receive(buffer, size);
    }
    if (buffer == nullptr || size < 0) {
        return -1;
    }
    int filled = 0;
    do {
        const int count = SSL_read(tls_.get(), buffer + filled, size - filled);
        if (count <= 0) {
            const int error = SSL_get_error(tls_.get(), count);
            ERR_clear_error();
            if (filled > 0) {
                break;  // hand over what arrived; the next call sees the end or the failure again
            }
            if (error == SSL_ERROR_ZERO_RETURN) {
                Close();
                return 0;
            }
            // The socket closes itself when the peer has gone; a closed connection is an end.
            if (!socket_.IsConnected()) {
                tls_.reset();
                return 0;
            }
            return -1;
        }
        filled += count;
        // Only what is decrypted or already read ahead: another socket wait here would hold data back.
    } while (filled < size && SSL_has_pending(tls_.get()) == 1);
    return filled;
}

bool DownloadStream::Send(const char* data, int length) {
    if (!tls_) {
        return socket_.Send(data, length);
    }
    if (data == nullptr || length < 1) {
        return false;
    }
    const int written = SSL_write(tls_.get(), data, length);
    ERR_clear_error();
    return written == length;
}
