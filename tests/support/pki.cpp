/*
 * Builds a throw-away P-256 certificate authority and a server certificate signed by it with
 * OpenSSL, and returns both as PEM text. newCert fills the fields the two certificates share,
 * addExt adds v3 extensions with the CA as issuer context, and toPEM serialises each object
 * through a memory BIO. Every OpenSSL object is freed once its PEM strings exist, so the returned
 * TestPKI holds only strings.
 */
#include "support/pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace testsupport {
namespace {

// Writes obj with the given PEM writer into a memory BIO, then copies the BIO's bytes into a
// string before freeing it, because the data pointer belongs to the BIO.
std::string toPEM(int (*write)(BIO*, const void*), const void* obj) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio, obj);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The issuer and subject in the context let the "hash" subject key identifier and the "keyid"
  // authority key identifier be computed from the right certificates.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("cannot make certificate extension " + std::to_string(nid));
  // X509_add_ext adds a copy, so the local extension is freed straight after.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* newCert(EVP_PKEY* key, const char* cn, long serial) {
  X509* cert = X509_new();
  // Version field 2 marks an X.509 v3 certificate, the version that carries extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour before now to a day after, so a verifier whose clock is slightly behind
  // still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  return cert;
}

}  // namespace

TestPKI makePKI(const char* serverNames) {
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  X509* ca = newCert(caKey, "rizevev test CA", 1);
  // Self-signed: the CA names itself as issuer and is signed with its own key below.
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  addExt(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  addExt(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(ca, ca, NID_subject_key_identifier, "hash");
  X509_sign(ca, caKey, EVP_sha256());

  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = newCert(key, "localhost", 2);
  X509_set_issuer_name(cert, X509_get_subject_name(ca));
  addExt(cert, ca, NID_basic_constraints, "CA:FALSE");
  addExt(cert, ca, NID_subject_alt_name, serverNames);
  addExt(cert, ca, NID_ext_key_usage, "serverAuth");
  addExt(cert, ca, NID_authority_key_identifier, "keyid");
  // Signed with the CA's key rather than its own, which chains the server certificate to the CA.
  X509_sign(cert, caKey, EVP_sha256());

  auto writeCert = [](BIO* b, const void* x) { return PEM_write_bio_X509(b, (X509*)x); };
  auto writeKey = [](BIO* b, const void* k) {
    return PEM_write_bio_PrivateKey(b, (EVP_PKEY*)k, nullptr, nullptr, 0, nullptr, nullptr);
  };
  // Both private keys are written unencrypted: no cipher and no passphrase.
  TestPKI pki{{toPEM(writeCert, ca), toPEM(writeKey, caKey)},
              {toPEM(writeCert, cert), toPEM(writeKey, key)}};
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(caKey);
  return pki;
}

}  // namespace testsupport
