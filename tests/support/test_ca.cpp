/*
 * Builds throwaway X.509 certificates with OpenSSL and hands them out as PEM text. Both public
 * makers follow one path: generate a key, fill a certificate through new_cert, set the issuer
 * name, add extensions, sign, then export through memory BIOs. make_server_identity parses the
 * CA's PEM strings back into OpenSSL objects, so a TestCa must have been made before it. A failed
 * key, parse or signature returns the result with its strings still empty, which is what
 * TestCa::ok tests. The serial counter is the only state shared between calls.
 */
#include "support/test_ca.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace zuzi::test {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Atomic, so certificates made on several threads still get different serial numbers. The first
// certificate of the process gets 1000.
std::atomic<long> g_serial{1000};

PkeyPtr new_key() { return PkeyPtr(EVP_EC_gen("P-256")); }

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The BIO keeps ownership of data and adds no terminating NUL, so the text is copied by length
  // before the caller's BioPtr frees it.
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::string cert_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(bio.get());
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context names both certificates because some values are computed from them: "hash" reads
  // the subject's key, "keyid:always" the issuer's key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext != nullptr) {
    // X509_add_ext stores a copy, so ext is still owned here and has to be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

X509Ptr new_cert(EVP_PKEY* key, const std::string& commonName) {
  X509Ptr cert(X509_new());
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), g_serial++);
  // Starting an hour in the past tolerates small clock differences between the two ends.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

TestCa make_test_ca(const std::string& commonName) {
  TestCa ca;
  PkeyPtr key = new_key();
  if (!key) return ca;
  X509Ptr cert = new_cert(key.get(), commonName);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The server certificate's authority key identifier is taken from this one, so the CA needs it.
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  // The signature covers names and extensions, so it comes after all of them.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return ca;
  ca.certificatePem = cert_pem(cert.get());
  ca.privateKeyPem = key_pem(key.get());
  return ca;
}

TlsServerIdentity make_server_identity(const TestCa& ca, const std::vector<std::string>& names) {
  TlsServerIdentity id;
  BioPtr caCertBio(
      BIO_new_mem_buf(ca.certificatePem.data(), static_cast<int>(ca.certificatePem.size())));
  X509Ptr caCert(PEM_read_bio_X509(caCertBio.get(), nullptr, nullptr, nullptr));
  BioPtr caKeyBio(
      BIO_new_mem_buf(ca.privateKeyPem.data(), static_cast<int>(ca.privateKeyPem.size())));
  PkeyPtr caKey(PEM_read_bio_PrivateKey(caKeyBio.get(), nullptr, nullptr, nullptr));
  PkeyPtr key = new_key();
  if (!caCert || !caKey || !key) return id;
  X509Ptr cert = new_cert(key.get(), names.empty() ? "server" : names.front());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
  std::string san;
  for (const std::string& n : names) {
    unsigned char scratch[4];
    bool ip = inet_pton(AF_INET, n.c_str(), scratch) == 1;
    if (!san.empty()) san += ",";
    san += (ip ? "IP:" : "DNS:") + n;
  }
  if (!san.empty()) add_extension(cert.get(), caCert.get(), NID_subject_alt_name, san.c_str());
  add_extension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(cert.get(), caKey.get(), EVP_sha256()) <= 0) return id;
  id.certificateChainPem = cert_pem(cert.get());
  id.privateKeyPem = key_pem(key.get());
  return id;
}

bool write_text_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands first so that the file is closed even after a short write, and its result
  // catches a failed flush.
  return std::fclose(f) == 0 && ok;
}

}  // namespace zuzi::test
