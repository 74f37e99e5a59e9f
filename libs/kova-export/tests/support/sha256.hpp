/*
 * Computes SHA-256 digests as 64 lowercase hex digits, for a byte vector or for a file read in 64
 * KiB pieces. Both free functions feed a Sha256 object, which gathers input into 64-byte blocks
 * and folds each full one into eight 32-bit state words. How the input is split across update()
 * calls does not change the digest; hex() pads, prints and ends the message.
 */
#pragma once
// A small SHA-256 for comparing exported files with what the camera sent.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kova::test {

class Sha256 {
 public:
  Sha256() { reset(); }

  void update(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      block_[fill_++] = data[i];
      if (fill_ == 64) {
        compress();
        fill_ = 0;
      }
    }
    length_ += n;
  }
  void update(const std::vector<std::uint8_t>& v) { update(v.data(), v.size()); }

  std::string hex() {
    // Taken before the padding, because update() counts the padding bytes in length_ too.
    std::uint64_t bits = length_ * 8;
    std::uint8_t pad = 0x80;
    update(&pad, 1);
    // Zeros up to byte 56 leave 8 bytes for the length. With 60 bytes pending, 0x80 makes 61, so
    // three zeros complete that block and 56 more start another.
    std::uint8_t zero = 0;
    while (fill_ != 56) update(&zero, 1);
    // Most significant byte first; the eighth byte fills the block, so the last compress() runs
    // inside this loop.
    for (int i = 7; i >= 0; --i) {
      std::uint8_t b = static_cast<std::uint8_t>(bits >> (i * 8));
      update(&b, 1);
    }
    std::string out;
    char buf[9];
    for (auto h : h_) {
      std::snprintf(buf, sizeof buf, "%08x", h);
      out += buf;
    }
    // A second hex() without new input therefore gives the digest of an empty message.
    reset();
    return out;
  }

 private:
  // n must be 1 to 31: with 0 the left shift would be by 32, which is undefined.
  static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  void reset() {
    h_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    fill_ = 0;
    length_ = 0;
  }

  void compress() {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = std::uint32_t(block_[i * 4]) << 24 | std::uint32_t(block_[i * 4 + 1]) << 16 |
             std::uint32_t(block_[i * 4 + 2]) << 8 | block_[i * 4 + 3];
    for (int i = 16; i < 64; ++i) {
      auto s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      auto s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // A copy, so h_ keeps the previous state for the additions at the end.
    auto [a, b, c, d, e, f, g, h] = h_;
    for (int i = 0; i < 64; ++i) {
      auto t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      auto t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h_[0] += a; h_[1] += b; h_[2] += c; h_[3] += d; h_[4] += e; h_[5] += f; h_[6] += g; h_[7] += h;
  }

  std::array<std::uint32_t, 8> h_{};
  std::uint8_t block_[64]{};
  // Bytes pending in block_, below 64 between calls.
  std::size_t fill_ = 0;
  std::uint64_t length_ = 0;
};

inline std::string sha256_hex(const std::vector<std::uint8_t>& v) {
  Sha256 s;
  s.update(v);
  return s.hex();
}

inline std::string sha256_file(const std::string& path) {
  Sha256 s;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // Not a hex digest, so it never equals one; an empty file still gets a real digest.
  if (!f) return "missing";
  std::vector<std::uint8_t> buf(1 << 16);
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) s.update(buf.data(), n);
  std::fclose(f);
  return s.hex();
}

}  // namespace kova::test
