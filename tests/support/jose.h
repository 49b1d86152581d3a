// Signed tokens for tests, made with the emulator's own JOSE code: key pairs, key set files,
// JWTs with any header kid and claims, and service-account key files.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "jwt.h"

namespace testsupport {

// A fresh key pair under `kid`: RSA-2048 for RS256, P-256 for ES256. Throws on failure.
emulator::SigningKey makeKeyPair(emulator::Alg alg, const std::string& kid);

// Writes a JWKS document ({"keys":[...]}) with the public key of each key, under its kid.
void writeJWKS(const std::string& path, const std::vector<emulator::SigningKey>& keys);

// A compact JWS of `claims`, header {"alg":<the key's>,"kid":kid,"typ":"JWT"}.
std::string signJWT(const emulator::SigningKey& key, const std::string& kid,
                    const nlohmann::json& claims);

// The signing key of a key file document of any type (its private_key under its key_id, or
// its key under its keyId). Throws on failure.
emulator::SigningKey keyOfKeyFile(const nlohmann::json& keyFile);

}  // namespace testsupport
