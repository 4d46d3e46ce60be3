// A certificate authority made at test time, and server identities signed by it,
// for TLS tests against the scripted server. Keys are P-256, valid for one day.
#pragma once

#include <string>
#include <vector>

#include "support/scripted_server.h"

namespace zuzi::test {

struct TestCa {
  std::string certificatePem;
  std::string privateKeyPem;
  bool ok() const { return !certificatePem.empty(); }
};

// A new self-signed CA named commonName.
TestCa make_test_ca(const std::string& commonName = "zuzi test CA");

// A server certificate for the given DNS names (and IPv4 literals, given as such),
// signed by ca. The chain holds the server certificate only.
TlsServerIdentity make_server_identity(const TestCa& ca, const std::vector<std::string>& names);

// Writes text to path; false on failure.
bool write_text_file(const std::string& path, const std::string& text);

}  // namespace zuzi::test
