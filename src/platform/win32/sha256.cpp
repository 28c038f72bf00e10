/*
 * Computes a SHA-256 digest incrementally with the BCrypt hash API and returns it as 64 lowercase
 * hex characters. The constructor opens the provider and a hash object whose working memory lives
 * in State. Any failure sets a sticky flag that turns later updates into no-ops and makes
 * finishHex fail. Each object gives one digest, since finishHex marks it finished.
 */
#include "platform/sha256.h"

#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <algorithm>
#include <vector>

namespace tarnwick::platform {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // BCryptCreateHash works in this memory in place, so it must stay alive until the hash is
  // destroyed.
  std::vector<UCHAR> object;
  bool failed = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  State& s = *state_;
  if (BCryptOpenAlgorithmProvider(&s.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
    s.algorithm = nullptr;
    s.failed = true;
    return;
  }
  DWORD objectLength = 0;
  ULONG written = 0;
  if (BCryptGetProperty(s.algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength), sizeof objectLength,
                        &written, 0) < 0) {
    s.failed = true;
    return;
  }
  s.object.resize(objectLength);
  if (BCryptCreateHash(s.algorithm, &s.hash, s.object.data(), objectLength, nullptr, 0, 0) < 0) {
    s.hash = nullptr;
    s.failed = true;
  }
}

Sha256::~Sha256() {
  // The hash is destroyed first, then its provider is closed.
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
  if (state_->algorithm != nullptr) BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

void Sha256::update(std::string_view bytes) {
  while (!state_->failed && !bytes.empty()) {
    // Data goes in pieces of at most 1 GiB because the length is a ULONG; for example, 3 GiB takes
    // three calls.
    ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (BCryptHashData(state_->hash, data, piece, 0) < 0) state_->failed = true;
    bytes.remove_prefix(piece);
  }
}

base::Result<std::string> Sha256::finishHex() {
  UCHAR digest[32];
  if (state_->failed || BCryptFinishHash(state_->hash, digest, sizeof digest, 0) < 0) {
    state_->failed = true;
    return base::fail("sha256: BCrypt failed");
  }
  state_->failed = true;
  // Each byte gives its high nibble, then its low one; for example, 0xa7 gives "a7".
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (UCHAR byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0f]);
  }
  return hex;
}

}  // namespace tarnwick::platform
