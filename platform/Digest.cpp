/*
 * Computes SHA-256 digests with one OpenSSL context per object, which start prepares, update feeds
 * in call order and finish reads out and prepares again.
 */
#include "platform/Digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace platform {

namespace {

[[noreturn]] void unavailable() { throw std::runtime_error("SHA-256 is not available from OpenSSL"); }

}  // namespace

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const noexcept { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) unavailable();
  start();
}

Sha256::~Sha256() = default;

void Sha256::start() {
  if (EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) unavailable();
}

Sha256& Sha256::update(std::span<const std::uint8_t> bytes) {
  // An empty span may have a null data pointer, so it is not passed to OpenSSL and leaves the
  // digest as it is.
  if (!bytes.empty() && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) unavailable();
  return *this;
}

Sha256& Sha256::update(std::string_view bytes) {
  return update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256& Sha256::update(std::uint8_t byte) { return update(std::span(&byte, 1)); }

Sha256::Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != kSize) unavailable();
  // A finalised context takes no more data until it is initialised again.
  start();
  return digest;
}

// The temporary lives until the end of the full expression, so the reference update returns is
// still valid for finish.
Sha256::Digest Sha256::of(std::string_view bytes) { return Sha256().update(bytes).finish(); }

}  // namespace platform
