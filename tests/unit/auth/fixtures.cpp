/*
 * Test helpers built on OpenSSL: RSA and P-256 keys exported as JWK or PEM, and JWS compact tokens
 * signed with RSA, RSA-PSS, ECDSA or HMAC. TestProvider is an httplib server on a loopback port
 * that answers discovery, JWKS, authorize and token requests from its own thread. The handlers and
 * the test thread share the PKCE challenge, the last token form and two counters, all behind
 * mutex_. A flow must call /authorize before /token, since the token endpoint checks the code
 * verifier against the challenge that authorize stored.
 */
#include "fixtures.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "auth/jose.h"
#include "util/base64.h"

namespace authtest {
namespace {

std::string digestSHA256(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), length);
}

// Gives the big-endian bytes of a big-number key parameter at minimal length, as BN_bn2bin writes
// them; an exponent of 65537 comes out as three bytes.
std::string bnParam(EVP_PKEY* pkey, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(pkey, name, &bn);
  std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

// Chosen by suffix only: RS384, PS384 and ES384 give SHA-384, the 512 forms give SHA-512, and
// anything else, an empty alg included, gives SHA-256.
const EVP_MD* digestFor(const std::string& alg) {
  if (alg.ends_with("384")) return EVP_sha384();
  if (alg.ends_with("512")) return EVP_sha512();
  return EVP_sha256();
}

// DER ECDSA signature to the JWS r||s form.
std::string rawECDSA(const std::string& der, size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  // r and s are each left-padded to size bytes, so 32 for P-256 gives 64 bytes. DER drops leading
  // zeros and so varies in length.
  std::string out(2 * size, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(out.data()),
               static_cast<int>(size));
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(out.data()) + size,
               static_cast<int>(size));
  ECDSA_SIG_free(sig);
  return out;
}

}  // namespace

// The RSA branch exports n and e. Any other key is read as EC, whose public point comes
// uncompressed: one format byte, then X, then Y.
json TestKey::jwk() const {
  if (EVP_PKEY_is_a(pkey.get(), "RSA")) {
    return {{"kty", "RSA"},
            {"kid", kid},
            {"use", "sig"},
            {"n", b64(bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_N))},
            {"e", b64(bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_E))}};
  }
  unsigned char point[133];
  size_t length = 0;
  EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                  &length);
  // For P-256 the length is 65, so size is (65 - 1) / 2 = 32, and the bytes after the format byte
  // split into x and y. The 133-byte buffer fits P-521's 1 + 2 × 66.
  size_t size = (length - 1) / 2;
  std::string bytes(reinterpret_cast<char*>(point) + 1, length - 1);
  return {{"kty", "EC"},
          {"kid", kid},
          {"use", "sig"},
          {"crv", "P-256"},
          {"x", b64(bytes.substr(0, size))},
          {"y", b64(bytes.substr(size))}};
}

std::string TestKey::publicPEM() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, pkey.get());
  char* data = nullptr;
  // data points into the BIO's own buffer, so it is copied into the string before BIO_free.
  long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

TestKey rsaKey(const std::string& kid) {
  return {std::shared_ptr<EVP_PKEY>(EVP_RSA_gen(2048), EVP_PKEY_free), kid};
}

TestKey ecKey(const std::string& kid) {
  return {std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), EVP_PKEY_free), kid};
}

std::string b64(const std::string& data) { return util::base64URLEncode(data); }

// The header is serialized exactly as given, so a test can put any alg and kid in it. The alg
// picks only the digest, the PSS padding and the r||s conversion; the key decides the signature
// type.
std::string signToken(const json& header, const json& claims, const TestKey& key) {
  std::string alg = header.value("alg", "");
  std::string input = b64(header.dump()) + "." + b64(claims.dump());
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_DigestSignInit(md, &pctx, digestFor(alg), nullptr, key.pkey.get());
  if (alg.starts_with("PS")) {
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    // The salt is as long as the digest, 32 bytes for PS256.
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
  }
  size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  // The first call, with a null buffer, yields an upper bound on the length. The second writes the
  // signature and sets the real length, which resize keeps; DER ECDSA signatures can be shorter
  // than the bound.
  EVP_DigestSign(md, nullptr, &length, data, input.size());
  std::string signature(length, '\0');
  EVP_DigestSign(md, reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                 input.size());
  signature.resize(length);
  EVP_MD_CTX_free(md);
  if (alg.starts_with("ES")) signature = rawECDSA(signature, 32);
  return input + "." + b64(signature);
}

// Always HMAC-SHA256, whatever the header says, keyed with the raw bytes of secret, so a test can
// key it with a PEM text.
std::string hmacToken(const json& header, const json& claims, const std::string& secret) {
  std::string input = b64(header.dump()) + "." + b64(claims.dump());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &length);
  return input + "." + b64(std::string(reinterpret_cast<char*>(out), length));
}

std::string atHash(const std::string& accessToken) {
  return b64(digestSHA256(accessToken).substr(0, 16));
}

long long nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TestProvider::TestProvider() : key(rsaKey("provider-key")) {
  // Binding first fixes the port, so issuer is known before the handlers that read it are
  // registered and before the server thread starts.
  int port = server_.bind_to_any_port("127.0.0.1");
  issuer = "http://127.0.0.1:" + std::to_string(port);
  server_.Get("/.well-known/openid-configuration", [this](const auto&, auto& res) {
    json doc = {{"issuer", issuer},
                {"authorization_endpoint", issuer + "/authorize"},
                {"token_endpoint", issuer + "/token"},
                {"jwks_uri", issuer + "/keys"}};
    res.set_content(doc.dump(), "application/json");
  });
  server_.Get("/keys", [this](const auto&, auto& res) {
    res.set_content(json{{"keys", {key.jwk()}}}.dump(), "application/json");
  });
  server_.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      challenge_ = req.get_param_value("code_challenge");
    }
    // Approval is automatic: the code is always good-code, and state is echoed back unchanged.
    res.set_redirect(req.get_param_value("redirect_uri") +
                     "?code=good-code&state=" + req.get_param_value("state"));
  });
  server_.Post("/token", [this](const auto& req, auto& res) { answerToken(req, res); });
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Returning before the accept loop runs could let the destructor's stop() come too early to end
  // it.
  waitUntilRunning(server_);
}

TestProvider::~TestProvider() {
  // stop() has to come first, since join() alone would wait forever on the listen loop.
  server_.stop();
  thread_.join();
}

json TestProvider::idClaims(const std::string& accessToken) const {
  json claims = {{"iss", issuer},
                 {"aud", clientID},
                 {"sub", "user-123"},
                 {"email", email},
                 {"exp", nowSeconds() + 3600},
                 {"iat", nowSeconds()},
                 {"at_hash", atHash(accessToken)}};
  // A JSON merge patch: a null in idTokenOverrides removes that claim, and any other value
  // replaces or adds it.
  claims.merge_patch(idTokenOverrides);
  return claims;
}

void TestProvider::answerToken(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  // Every request is recorded and counted, failed ones included.
  lastForm_ = req.body;
  ++tokenRequests_;
  std::string grant = req.get_param_value("grant_type");
  bool granted = false;
  bool withRefresh = true;
  if (grant == "authorization_code") {
    // The PKCE check: base64url of SHA-256 of the verifier must equal the challenge that
    // /authorize stored.
    granted = req.get_param_value("code") == "good-code" &&
              req.get_param_value("client_id") == clientID &&
              b64(digestSHA256(req.get_param_value("code_verifier"))) == challenge_;
  } else if (grant == "refresh_token") {
    granted = req.get_param_value("refresh_token") == validRefreshToken;
    // Without rotation, the response to a refresh carries no refresh_token.
    withRefresh = rotateRefreshToken;
  }
  // An unknown grant_type also ends here, as invalid_grant.
  if (!granted) {
    res.status = 400;
    res.set_content(R"({"error":"invalid_grant","error_description":"not valid"})",
                    "application/json");
    return;
  }
  std::string access = "access-" + std::to_string(++issued_);
  json body = {
      {"access_token", access},
      {"token_type", "Bearer"},
      {"expires_in", 3600},
      {"id_token", signToken({{"alg", "RS256"}, {"kid", key.kid}}, idClaims(access), key)}};
  // issued_ counts grants, so the first yields access-1 and refresh-2. A test that refreshes with
  // an issued token must set validRefreshToken to it, since the default refresh-1 is never issued.
  if (withRefresh) body["refresh_token"] = "refresh-" + std::to_string(issued_ + 1);
  res.set_content(body.dump(), "application/json");
}

std::string TestProvider::lastTokenForm() const {
  std::lock_guard lock(mutex_);
  return lastForm_;
}

int TestProvider::tokenRequests() const {
  std::lock_guard lock(mutex_);
  return tokenRequests_;
}

std::string TestProvider::issuedAccessToken() const {
  std::lock_guard lock(mutex_);
  // Rebuilt from the counter, so it reads access-0 before any grant.
  return "access-" + std::to_string(issued_);
}

httplib::Result httpGet(const std::string& url) {
  // The base is everything before the first slash after the scheme; a URL with no path is fetched
  // at "/".
  size_t hostStart = url.find("://") + 3;
  size_t pathStart = url.find('/', hostStart);
  httplib::Client client(url.substr(0, pathStart));
  client.set_url_encode(false);  // send the URL as a browser would, already encoded
  return client.Get(pathStart == std::string::npos ? "/" : url.substr(pathStart));
}

void waitUntilRunning(const httplib::Server& server) {
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace authtest
