/*
 * Computes SHA-256 digests through libcrypto functions bound at run time. cryptoLibrary loads and
 * binds them once per process, and every Sha256 shares that result. Each Sha256 owns one digest
 * context: construct it, call update any number of times, then finishHex once. After any libcrypto
 * failure, further updates are ignored and finishHex returns an error.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include "platform/linux/shared_library.h"

namespace tarnwick::platform {
namespace {

// Names the library by its run-time soname, so only that major version is accepted.
constexpr const char* kCryptoLibrary = "libcrypto.so.3";

// The libcrypto functions a digest needs, taken from the library at the first digest: only
// downloads are checked, and a start without one should not map three megabytes for it.
struct Crypto {
  decltype(&EVP_MD_CTX_new) newContext = nullptr;
  decltype(&EVP_MD_CTX_free) freeContext = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) digestInit = nullptr;
  decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
  decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
};

base::Result<Crypto> loadCrypto() {
  auto library = SharedLibrary::open(kCryptoLibrary);
  if (!library) return base::fail(library.error());
  Crypto crypto;
  // The error returned is the first failed bind, if any.
  auto bound = allBound({
      library->bind(crypto.newContext, "EVP_MD_CTX_new"),
      library->bind(crypto.freeContext, "EVP_MD_CTX_free"),
      library->bind(crypto.sha256, "EVP_sha256"),
      library->bind(crypto.digestInit, "EVP_DigestInit_ex"),
      library->bind(crypto.digestUpdate, "EVP_DigestUpdate"),
      library->bind(crypto.digestFinal, "EVP_DigestFinal_ex"),
  });
  if (!bound) return base::fail(bound.error());
  return crypto;
}

// Loaded once per process; a library that cannot be loaded fails every digest alike.
const base::Result<Crypto>& cryptoLibrary() {
  // A function-local static is initialised once even when called from several threads, so the
  // library is opened once.
  static const base::Result<Crypto> loaded = loadCrypto();
  return loaded;
}

}  // namespace

// failed marks a context that can no longer produce a valid digest; crypto stays null when the
// library did not load.
struct Sha256::State {
  const Crypto* crypto = nullptr;
  EVP_MD_CTX* context = nullptr;
  bool failed = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const base::Result<Crypto>& loaded = cryptoLibrary();
  if (!loaded) {
    state_->failed = true;
    return;
  }
  const Crypto& crypto = *loaded;
  state_->crypto = &crypto;
  state_->context = crypto.newContext();
  // The context is created and started with SHA-256 here, so update can feed bytes straight away.
  state_->failed = state_->context == nullptr || crypto.digestInit(state_->context, crypto.sha256(), nullptr) != 1;
}

Sha256::~Sha256() {
  // A context exists only when the library loaded, so crypto is non-null whenever it is freed.
  if (state_->context != nullptr) state_->crypto->freeContext(state_->context);
}

void Sha256::update(std::string_view bytes) {
  // Empty input is skipped without calling into libcrypto.
  if (state_->failed || bytes.empty()) return;
  if (state_->crypto->digestUpdate(state_->context, bytes.data(), bytes.size()) != 1) state_->failed = true;
}

base::Result<std::string> Sha256::finishHex() {
  // Checked first so that a library that failed to load gives its loader reason rather than the
  // generic failure.
  if (const base::Result<Crypto>& loaded = cryptoLibrary(); !loaded) {
    return base::fail("sha256 needs libcrypto: " + loaded.error().text());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A SHA-256 digest is 32 bytes; any other length is treated as a failure.
  if (state_->failed || state_->crypto->digestFinal(state_->context, digest, &length) != 1 || length != 32) {
    state_->failed = true;
    return base::fail("sha256: libcrypto failed");
  }
  // The context has been finalised, so further updates are ignored and a second finishHex fails.
  state_->failed = true;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each byte becomes two lowercase hex digits, high half first: 0xa7 gives "a7", for 64
  // characters in all.
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

}  // namespace tarnwick::platform
