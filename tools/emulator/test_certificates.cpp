/*
 * Builds a self-signed authority and a server certificate that the authority signs, then writes
 * both certificates and the server's key as PEM files. MakeTestCertificates makes two P-256 keys
 * and builds the authority first, because the server certificate takes the authority's subject as
 * its issuer name and the authority's key to sign. Each helper returns null or false on the first
 * OpenSSL call that fails. Every OpenSSL object is held in a unique_ptr whose Free deleter calls
 * the matching free function on each return path.
 */
#include "emulator/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>

namespace {

// One overload per OpenSSL type, so each unique_ptr alias picks the free function that matches its
// pointer type.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;

// Parses the extension from its config text in a context that names both issuer and subject;
// "hash" and "keyid:always" read their key identifiers from there. False when the text does not
// parse or the extension cannot be added.
bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // With no config database, values cannot refer to named config sections.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const std::unique_ptr<X509_EXTENSION, Free> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, const_cast<char*>(value)));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// A certificate for the key with the common name, signed by the issuer (itself when issuer is null).
Certificate MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey) {
    Certificate certificate(X509_new());
    std::uint64_t serial = 0;
    // The serial comes from 64 random bits; it fails with a null certificate when the random
    // source does.
    if (!certificate || RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof(serial)) != 1) {
        return nullptr;
    }
    X509* self = certificate.get();
    X509_NAME* subject = X509_get_subject_name(self);
    // Version 2 means X.509 v3, since the field counts from zero. The serial is shifted right by
    // one so it fits a non-negative int64. Validity runs from an hour before now to 604800 seconds
    // (seven days) after it. The issuer name is the issuer's subject, or the certificate's own
    // subject when it is self-signed.
    const bool ok =
        X509_set_version(self, 2) == 1 &&
        ASN1_INTEGER_set_int64(X509_get_serialNumber(self), static_cast<std::int64_t>(serial >> 1)) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(self), -3600) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(self), 7L * 24 * 3600) != nullptr &&
        X509_set_pubkey(self, key) == 1 &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) == 1 &&
        X509_set_issuer_name(self, issuer != nullptr ? X509_get_subject_name(issuer) : subject) == 1;
    if (!ok) {
        return nullptr;
    }
    // The signer fills the context's issuer slot, so the authority key identifier of the server
    // certificate is taken from the authority.
    X509* signer = issuer != nullptr ? issuer : self;
    const bool extended =
        issuer == nullptr
            ? AddExtension(self, signer, NID_basic_constraints, "critical,CA:TRUE") &&
                  AddExtension(self, signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                  AddExtension(self, signer, NID_subject_key_identifier, "hash")
            : AddExtension(self, signer, NID_basic_constraints, "critical,CA:FALSE") &&
                  AddExtension(self, signer, NID_key_usage, "critical,digitalSignature") &&
                  AddExtension(self, signer, NID_ext_key_usage, "serverAuth") &&
                  AddExtension(self, signer, NID_subject_alt_name,
                               "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3,IP:127.0.0.4,"
                               "IP:127.0.0.5,IP:127.0.0.6,IP:127.0.0.7,IP:127.0.0.8,IP:127.0.0.9,"
                               "IP:127.0.0.10") &&
                  AddExtension(self, signer, NID_authority_key_identifier, "keyid:always");
    // Signs with SHA-256 using the issuer's key, or the certificate's own key when it is
    // self-signed; X509_sign returns 0 on failure.
    if (!extended || X509_sign(self, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
        return nullptr;
    }
    return certificate;
}

// False when the file cannot be opened for writing or the PEM write fails.
bool WriteCertificate(const std::string& path, X509* certificate) {
    const std::unique_ptr<BIO, Free> file(BIO_new_file(path.c_str(), "w"));
    return file && PEM_write_bio_X509(file.get(), certificate) == 1;
}

// The mode is narrowed to 0600 before any key bytes are written. The key is written without a
// cipher, so the file holds it in the clear.
bool WriteKey(const std::string& path, EVP_PKEY* key) {
    const std::unique_ptr<BIO, Free> file(BIO_new_file(path.c_str(), "w"));
    return file && ::chmod(path.c_str(), 0600) == 0 &&
           PEM_write_bio_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

}  // namespace

bool MakeTestCertificates(const std::string& folder, TestCertificates& files, std::string* error) {
    // Elliptic-curve keys: generated in about a millisecond, where RSA would slow every test down.
    const Key authorityKey(EVP_EC_gen("P-256"));
    const Key serverKey(EVP_EC_gen("P-256"));
    // Either key failing stops everything before any file is touched.
    if (!authorityKey || !serverKey) {
        if (error != nullptr) {
            *error = "key generation failed";
        }
        return false;
    }
    const Certificate authority =
        MakeCertificate(authorityKey.get(), "KIV throwaway test CA", nullptr, nullptr);
    // The server certificate is attempted only when the authority exists; otherwise it stays null
    // and the write step fails.
    const Certificate server =
        authority ? MakeCertificate(serverKey.get(), "localhost", authority.get(), authorityKey.get())
                  : nullptr;
    // The paths are filled in even when a later step fails.
    files.caFile = folder + "/ca.pem";
    files.certFile = folder + "/server.pem";
    files.keyFile = folder + "/server.key";
    // The steps short-circuit in order, so a failure leaves any earlier files in the folder.
    const bool written = authority && server && WriteCertificate(files.caFile, authority.get()) &&
                         WriteCertificate(files.certFile, server.get()) &&
                         WriteKey(files.keyFile, serverKey.get());
    if (!written && error != nullptr) {
        *error = "cannot make or write the test certificates in " + folder;
    }
    return written;
}
