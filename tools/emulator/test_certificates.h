// A throwaway certificate authority and a server certificate signed by it, for tests that run the
// emulator's hosts over https: the server certificate names localhost and 127.0.0.1 to 127.0.0.10, so
// every loopback address the emulator uses verifies against the authority.
#pragma once

#include <string>

struct TestCertificates {
    // PEM files in the folder: the authority's certificate (for CURLOPT_CAINFO), the server's
    // certificate and its private key (for the scenario's "tls" member).
    std::string caFile;
    std::string certFile;
    std::string keyFile;
};

// Writes ca.pem, server.pem and server.key into the folder (a TempDir). False with the reason.
bool MakeTestCertificates(const std::string& folder, TestCertificates& files, std::string* error = nullptr);
