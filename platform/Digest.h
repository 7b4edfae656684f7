// SHA-256 digests on OpenSSL's EVP interface, for the text scrambler of scrambled
// scripts and anything else that needs a digest outside the OpenSSL plug-in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

// OpenSSL's EVP_MD_CTX, kept out of this header.
struct evp_md_ctx_st;

namespace platform {

// A SHA-256 digest built from parts. The digest of nothing is valid; finish() starts
// the object over. Throws std::runtime_error when OpenSSL cannot provide SHA-256.
class Sha256 {
 public:
  static constexpr std::size_t kSize = 32;
  using Digest = std::array<std::uint8_t, kSize>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(std::span<const std::uint8_t> bytes);
  Sha256& update(std::string_view bytes);
  Sha256& update(std::uint8_t byte);
  Digest finish();

  static Digest of(std::string_view bytes);

 private:
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
  void start();
};

}  // namespace platform
