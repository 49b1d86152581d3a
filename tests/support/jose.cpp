/*
 * Wraps the emulator's signing-key calls for tests, turning each error result into a
 * std::runtime_error so callers get a plain value or an exception. Keys from makeKeyPair feed
 * writeJWKS and signJWT, and keyOfKeyFile reads a key back out of a parsed key file document.
 */
#include "support/jose.h"

#include <stdexcept>

#include "idp.h"
#include "util/fs.h"

namespace testsupport {
namespace {

void write(const std::string& path, const std::string& data, mode_t mode) {
  if (auto written = util::writeFile(path, data, mode); !written)
    throw std::runtime_error(written.error().message);
}

}  // namespace

emulator::SigningKey makeKeyPair(emulator::Alg alg, const std::string& kid) {
  auto key = emulator::SigningKey::generate(alg);
  if (!key) throw std::runtime_error(key.error().message);
  return key->withKid(kid);
}

void writeJWKS(const std::string& path, const std::vector<emulator::SigningKey>& keys) {
  nlohmann::json set = nlohmann::json::array();
  for (const auto& key : keys) set.push_back(key.jwk());
  // The set is wrapped as {"keys": [...]}, indented by two and ended with a newline; the file mode
  // is 0644.
  write(path, nlohmann::json{{"keys", set}}.dump(2) + "\n", 0644);
}

std::string signJWT(const emulator::SigningKey& key, const std::string& kid,
                    const nlohmann::json& claims) {
  // The header kid comes from the argument and not from the key's own kid, so a test can sign
  // under a kid that is absent from the key set.
  return key.withKid(kid).sign(claims);
}

emulator::SigningKey keyOfKeyFile(const nlohmann::json& keyFile) {
  // The presence of private_key picks the field pair: private_key with key_id, otherwise key with
  // keyId; at() throws if a chosen field is missing.
  const bool own = keyFile.contains("private_key");
  auto key =
      emulator::SigningKey::fromPEM(keyFile.at(own ? "private_key" : "key").get<std::string>(),
                                    keyFile.at(own ? "key_id" : "keyId").get<std::string>());
  if (!key) throw std::runtime_error(key.error().message);
  return *key;
}

}  // namespace testsupport
