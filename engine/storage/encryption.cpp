#include "engine/storage/encryption.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define DADOVERI_AES_INSTRUCTIONS 1
#include <wmmintrin.h>
#endif

namespace dadoveri {

namespace {

struct CipherInfo {
  std::string_view name;
  int block;
  int digest;   // 16 = RIPEMD-128, 32 = RIPEMD-256
  int max_key;  // the cipher's largest key
};

constexpr CipherInfo kCiphers[kCipherCount] = {
    {"Rijndael_128", 16, 16, 32}, {"Rijndael_256", 16, 32, 32}, {"DES_Single", 8, 16, 8},
    {"DES_Triple", 24, 16, 24},   {"Blowfish", 8, 32, 56},      {"Twofish_128", 16, 16, 32},
    {"Twofish_256", 16, 32, 32},  {"Square", 16, 16, 16},
};

// One block cipher keyed for both directions.
class BlockCipher {
 public:
  virtual ~BlockCipher() = default;
  virtual void Encrypt(const uint8_t* in, uint8_t* out) const = 0;
  virtual void Decrypt(const uint8_t* in, uint8_t* out) const = 0;
  // out = D(in) xor xor_blocks over `length` bytes of whole blocks, as many blocks at a
  // time as the implementation can; `out` may be `in`.
  virtual void DecryptBlocks(const uint8_t* in, const uint8_t* xor_blocks, uint8_t* out,
                             size_t length, size_t block) const {
    for (size_t i = 0; i < length; i += block) {
      Decrypt(in + i, out + i);
      for (size_t k = 0; k < block; ++k) out[i + k] ^= xor_blocks[i + k];
    }
  }
};

template <typename Algorithm>
class CryptoppCipher final : public BlockCipher {
 public:
  CryptoppCipher(const uint8_t* key, size_t length) : enc_(key, length), dec_(key, length) {}
  void Encrypt(const uint8_t* in, uint8_t* out) const override { enc_.ProcessBlock(in, out); }
  void Decrypt(const uint8_t* in, uint8_t* out) const override { dec_.ProcessBlock(in, out); }
  void DecryptBlocks(const uint8_t* in, const uint8_t* xor_blocks, uint8_t* out, size_t length,
                     size_t) const override {
    dec_.AdvancedProcessBlocks(in, xor_blocks, out, length, 0);
  }

 private:
  typename Algorithm::Encryption enc_;
  typename Algorithm::Decryption dec_;
};

// Triple DES on 24-byte blocks X0 X1 X2 (three DES blocks). Between the stages the
// block's 32-bit words 1 and 2 (bytes 4-7 and 8-11) change places.
class TripleDes24 final : public BlockCipher {
 public:
  explicit TripleDes24(const uint8_t* key)
      : e1_(key, 8), d1_(key, 8), e2_(key + 8, 8), d2_(key + 8, 8), e3_(key + 16, 8),
        d3_(key + 16, 8) {}

  void Encrypt(const uint8_t* in, uint8_t* out) const override {
    if (out != in) std::memcpy(out, in, 24);
    each(e1_, out);
    swap_words(out);
    each(d2_, out);
    swap_words(out);
    each(e3_, out);
  }
  void Decrypt(const uint8_t* in, uint8_t* out) const override {
    if (out != in) std::memcpy(out, in, 24);
    each(d3_, out);
    swap_words(out);
    each(e2_, out);
    swap_words(out);
    each(d1_, out);
  }

 private:
  static void each(const CryptoPP::BlockTransformation& t, uint8_t* block) {
    for (int i = 0; i < 3; ++i) t.ProcessBlock(block + 8 * i);
  }
  static void swap_words(uint8_t* block) {
    uint8_t tmp[4];
    std::memcpy(tmp, block + 4, 4);
    std::memcpy(block + 4, block + 8, 4);
    std::memcpy(block + 8, tmp, 4);
  }

  CryptoPP::DES::Encryption e1_;
  CryptoPP::DES::Decryption d1_;
  CryptoPP::DES::Encryption e2_;
  CryptoPP::DES::Decryption d2_;
  CryptoPP::DES::Encryption e3_;
  CryptoPP::DES::Decryption d3_;
};

std::unique_ptr<BlockCipher> make_cipher(uint8_t code, const std::vector<uint8_t>& key) {
  const uint8_t* k = key.data();
  const size_t n = key.size();
  switch (code) {
    case caRijndael_128:
    case caRijndael_256:
      return std::make_unique<CryptoppCipher<CryptoPP::Rijndael>>(k, n);
    case caDES_Single:
      return std::make_unique<CryptoppCipher<CryptoPP::DES>>(k, n);
    case caDES_Triple:
      return std::make_unique<TripleDes24>(k);
    case caBlowfish:
      return std::make_unique<CryptoppCipher<CryptoPP::Blowfish>>(k, n);
    case caTwofish_128:
    case caTwofish_256:
      return std::make_unique<CryptoppCipher<CryptoPP::Twofish>>(k, n);
    case caSquare:
      return std::make_unique<CryptoppCipher<CryptoPP::Square>>(k, n);
    default:
      return nullptr;
  }
}

// The calling thread's last key schedule. Rebuilding it for the same password and code
// gives the same cipher, so keeping it changes no output byte.
struct ScheduleCache {
  uint8_t code = 0xFF;
  std::string password;
  std::unique_ptr<BlockCipher> cipher;
};

const BlockCipher* cipher_for(uint8_t code, std::string_view password) {
  thread_local ScheduleCache cache;
  if (cache.cipher && cache.code == code && cache.password == password) return cache.cipher.get();
  cache.cipher.reset();
  cache.cipher = make_cipher(code, DeriveCipherKey(code, password));
  cache.code = code;
  cache.password.assign(password);
  return cache.cipher.get();
}

bool process(bool encrypt, uint8_t code, void* buffer, size_t length,
             std::string_view password) {
  if (!IsKnownCipher(code)) return false;
  try {
    const BlockCipher* cipher = cipher_for(code, password);
    if (!cipher) return false;
    const size_t b = static_cast<size_t>(kCiphers[code].block);
    const size_t words = b / 8;  // every block size is a whole number of 64-bit words
    uint64_t feedback[3];
    uint64_t work[3];
    for (size_t w = 0; w < words; ++w) feedback[w] = ~uint64_t{0};
    auto* p = static_cast<uint8_t*>(buffer);
    size_t left = length;
    if (encrypt) {
      // Each block's input depends on the cipher text before it: one block at a time.
      for (; left >= b; left -= b, p += b) {
        for (size_t w = 0; w < words; ++w) {
          uint64_t x;
          std::memcpy(&x, p + 8 * w, 8);
          work[w] = x ^ feedback[w];
        }
        cipher->Encrypt(reinterpret_cast<const uint8_t*>(work), p);
        for (size_t w = 0; w < words; ++w) {
          uint64_t c;
          std::memcpy(&c, p + 8 * w, 8);
          feedback[w] ^= c;
        }
      }
    } else if (left >= b) {
      // The feedback of every block is known from the cipher text alone, so all blocks
      // are decrypted in one pass: P(i) = D(C(i)) xor F(i), F(i+1) = F(i) xor C(i).
      const size_t whole = left / b * b;
      thread_local std::vector<uint64_t> feedbacks;
      feedbacks.resize(whole / 8);
      uint64_t* f = feedbacks.data();
      for (size_t at = 0; at < whole; at += b) {
        for (size_t w = 0; w < words; ++w) {
          uint64_t c;
          std::memcpy(&c, p + at + 8 * w, 8);
          *f++ = feedback[w];
          feedback[w] ^= c;
        }
      }
      cipher->DecryptBlocks(p, reinterpret_cast<const uint8_t*>(feedbacks.data()), p, whole, b);
      p += whole;
      left -= whole;
    }
    if (left > 0) {
      uint8_t stream[24];
      cipher->Encrypt(reinterpret_cast<const uint8_t*>(feedback), stream);
      for (size_t i = 0; i < left; ++i) p[i] ^= stream[i];
    }
    return true;
  } catch (...) {
    return false;
  }
}

#ifdef DADOVERI_AES_INSTRUCTIONS
// Rijndael with the processor's AES instructions, for EncryptBuffers. The functions that
// use them carry their own target attribute, so the rest of the program needs no compiler
// flag, and they run only after aes_instructions() said yes.

bool aes_instructions() {
  static const bool present = __builtin_cpu_supports("aes");
  return present;
}

// The round keys of AES-128 (11) or AES-256 (15), in the byte order the AES instructions
// take: the standard key expansion, with aeskeygenassist doing SubWord/RotWord.
struct AesRoundKeys {
  int rounds = 0;  // 10 or 14; 0 = not set
  alignas(16) uint8_t bytes[15][16];
};

// w0..w3 of a round key turned into w0, w0^w1, w0^w1^w2, w0^w1^w2^w3.
__attribute__((target("aes"))) inline __m128i prefix_xor(__m128i k) {
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, _mm_slli_si128(k, 4));
}

// SubWord(RotWord(last word of k)) xor Rcon, in all four words.
template <int Rcon>
__attribute__((target("aes"))) inline __m128i rot_sub_last(__m128i k) {
  return _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k, Rcon), 0xFF);
}

// SubWord(last word of k) without rotation or Rcon (AES-256's middle step), in all words.
__attribute__((target("aes"))) inline __m128i sub_last(__m128i k) {
  return _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k, 0), 0xAA);
}

__attribute__((target("aes"))) void expand_aes128(const uint8_t* key, __m128i* rk) {
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  rk[1] = _mm_xor_si128(prefix_xor(rk[0]), rot_sub_last<0x01>(rk[0]));
  rk[2] = _mm_xor_si128(prefix_xor(rk[1]), rot_sub_last<0x02>(rk[1]));
  rk[3] = _mm_xor_si128(prefix_xor(rk[2]), rot_sub_last<0x04>(rk[2]));
  rk[4] = _mm_xor_si128(prefix_xor(rk[3]), rot_sub_last<0x08>(rk[3]));
  rk[5] = _mm_xor_si128(prefix_xor(rk[4]), rot_sub_last<0x10>(rk[4]));
  rk[6] = _mm_xor_si128(prefix_xor(rk[5]), rot_sub_last<0x20>(rk[5]));
  rk[7] = _mm_xor_si128(prefix_xor(rk[6]), rot_sub_last<0x40>(rk[6]));
  rk[8] = _mm_xor_si128(prefix_xor(rk[7]), rot_sub_last<0x80>(rk[7]));
  rk[9] = _mm_xor_si128(prefix_xor(rk[8]), rot_sub_last<0x1B>(rk[8]));
  rk[10] = _mm_xor_si128(prefix_xor(rk[9]), rot_sub_last<0x36>(rk[9]));
}

__attribute__((target("aes"))) void expand_aes256(const uint8_t* key, __m128i* rk) {
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  rk[2] = _mm_xor_si128(prefix_xor(rk[0]), rot_sub_last<0x01>(rk[1]));
  rk[3] = _mm_xor_si128(prefix_xor(rk[1]), sub_last(rk[2]));
  rk[4] = _mm_xor_si128(prefix_xor(rk[2]), rot_sub_last<0x02>(rk[3]));
  rk[5] = _mm_xor_si128(prefix_xor(rk[3]), sub_last(rk[4]));
  rk[6] = _mm_xor_si128(prefix_xor(rk[4]), rot_sub_last<0x04>(rk[5]));
  rk[7] = _mm_xor_si128(prefix_xor(rk[5]), sub_last(rk[6]));
  rk[8] = _mm_xor_si128(prefix_xor(rk[6]), rot_sub_last<0x08>(rk[7]));
  rk[9] = _mm_xor_si128(prefix_xor(rk[7]), sub_last(rk[8]));
  rk[10] = _mm_xor_si128(prefix_xor(rk[8]), rot_sub_last<0x10>(rk[9]));
  rk[11] = _mm_xor_si128(prefix_xor(rk[9]), sub_last(rk[10]));
  rk[12] = _mm_xor_si128(prefix_xor(rk[10]), rot_sub_last<0x20>(rk[11]));
  rk[13] = _mm_xor_si128(prefix_xor(rk[11]), sub_last(rk[12]));
  rk[14] = _mm_xor_si128(prefix_xor(rk[12]), rot_sub_last<0x40>(rk[13]));
}

// The calling thread's last AES round keys, kept like cipher_for's schedules.
struct AesKeyCache {
  uint8_t code = 0xFF;
  std::string password;
  AesRoundKeys keys;
};

const AesRoundKeys& aes_keys_for(uint8_t code, std::string_view password) {
  thread_local AesKeyCache cache;
  if (cache.keys.rounds != 0 && cache.code == code && cache.password == password) return cache.keys;
  cache.keys.rounds = 0;
  const std::vector<uint8_t> key = DeriveCipherKey(code, password);
  cache.password.assign(password);
  auto* rk = reinterpret_cast<__m128i*>(cache.keys.bytes);
  if (key.size() == 16)
    expand_aes128(key.data(), rk);
  else
    expand_aes256(key.data(), rk);
  cache.code = code;
  cache.keys.rounds = key.size() == 16 ? 10 : 14;
  return cache.keys;
}

// The engine's chaining mode over Lanes buffers at once. Each lane keeps its own feedback
// register; the lanes' blocks go through every round together, so the processor has
// Lanes independent aesenc chains to overlap instead of one.
template <int Rounds, int Lanes>
__attribute__((target("aes"))) void aes_encrypt_lanes(const AesRoundKeys& keys,
                                                     uint8_t* const* buffers, size_t length) {
  __m128i rk[Rounds + 1];
  for (int r = 0; r <= Rounds; ++r) rk[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(keys.bytes[r]));
  __m128i feedback[Lanes];
  __m128i x[Lanes];
  for (int j = 0; j < Lanes; ++j) feedback[j] = _mm_set1_epi32(-1);
  const size_t whole = length / 16 * 16;
  for (size_t at = 0; at < whole; at += 16) {
    // P xor the first round key does not wait for the chain; only xor F does.
    for (int j = 0; j < Lanes; ++j) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffers[j] + at));
      x[j] = _mm_xor_si128(_mm_xor_si128(p, rk[0]), feedback[j]);
    }
    for (int r = 1; r < Rounds; ++r)
      for (int j = 0; j < Lanes; ++j) x[j] = _mm_aesenc_si128(x[j], rk[r]);
    for (int j = 0; j < Lanes; ++j) {
      x[j] = _mm_aesenclast_si128(x[j], rk[Rounds]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(buffers[j] + at), x[j]);
      feedback[j] = _mm_xor_si128(feedback[j], x[j]);
    }
  }
  const size_t tail = length - whole;
  if (tail == 0) return;
  // The tail is xored with E(F), as in EncryptBuffer.
  for (int j = 0; j < Lanes; ++j) x[j] = _mm_xor_si128(feedback[j], rk[0]);
  for (int r = 1; r < Rounds; ++r)
    for (int j = 0; j < Lanes; ++j) x[j] = _mm_aesenc_si128(x[j], rk[r]);
  for (int j = 0; j < Lanes; ++j) {
    alignas(16) uint8_t stream[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(stream), _mm_aesenclast_si128(x[j], rk[Rounds]));
    for (size_t i = 0; i < tail; ++i) buffers[j][whole + i] ^= stream[i];
  }
}

template <int Rounds>
void aes_encrypt_group(const AesRoundKeys& keys, uint8_t* const* buffers, size_t lanes,
                       size_t length) {
  switch (lanes) {
    case 1: return aes_encrypt_lanes<Rounds, 1>(keys, buffers, length);
    case 2: return aes_encrypt_lanes<Rounds, 2>(keys, buffers, length);
    case 3: return aes_encrypt_lanes<Rounds, 3>(keys, buffers, length);
    case 4: return aes_encrypt_lanes<Rounds, 4>(keys, buffers, length);
    case 5: return aes_encrypt_lanes<Rounds, 5>(keys, buffers, length);
    case 6: return aes_encrypt_lanes<Rounds, 6>(keys, buffers, length);
    case 7: return aes_encrypt_lanes<Rounds, 7>(keys, buffers, length);
    default: return aes_encrypt_lanes<Rounds, 8>(keys, buffers, length);
  }
}

constexpr size_t kMaxLanes = 8;

// All buffers in groups of at most kMaxLanes. The groups are made as even as possible
// (9 buffers go as 5 + 4, not 8 + 1): a group costs about as long as its slowest chain
// whatever its size below the point where the AES units are busy, so a lone leftover
// buffer would take nearly as long as a full group.
void aes_encrypt_buffers(const AesRoundKeys& keys, uint8_t* const* buffers, size_t count,
                         size_t length) {
  size_t groups = (count + kMaxLanes - 1) / kMaxLanes;
  while (count > 0) {
    const size_t lanes = (count + groups - 1) / groups;
    if (keys.rounds == 10)
      aes_encrypt_group<10>(keys, buffers, lanes, length);
    else
      aes_encrypt_group<14>(keys, buffers, lanes, length);
    buffers += lanes;
    count -= lanes;
    --groups;
  }
}
#endif  // DADOVERI_AES_INSTRUCTIONS

}  // namespace

std::string_view CipherName(uint8_t code) {
  return code < kCipherCount ? kCiphers[code].name : std::string_view{};
}

int CipherBlockSize(uint8_t code) { return code < kCipherCount ? kCiphers[code].block : 0; }

std::vector<uint8_t> DeriveCipherKey(uint8_t code, std::string_view password) {
  if (code >= kCipherCount) return {};
  const CipherInfo& info = kCiphers[code];
  uint8_t digest[32];
  const auto* text = reinterpret_cast<const uint8_t*>(password.data());
  if (info.digest == 16)
    CryptoPP::RIPEMD128().CalculateDigest(digest, text, password.size());
  else
    CryptoPP::RIPEMD256().CalculateDigest(digest, text, password.size());
  std::vector<uint8_t> key(digest, digest + std::min(info.digest, info.max_key));
  if (code == caDES_Triple) key.resize(24, 0);  // K3 = eight zero bytes
  return key;
}

bool EncryptBuffer(uint8_t code, void* buffer, size_t length, std::string_view password) {
  return process(true, code, buffer, length, password);
}

bool DecryptBuffer(uint8_t code, void* buffer, size_t length, std::string_view password) {
  return process(false, code, buffer, length, password);
}

bool EncryptBuffers(uint8_t code, uint8_t* const* buffers, size_t count, size_t length,
                    std::string_view password) {
  if (!IsKnownCipher(code)) return false;
#ifdef DADOVERI_AES_INSTRUCTIONS
  if ((code == caRijndael_128 || code == caRijndael_256) && aes_instructions()) {
    try {
      // Kept round keys are made before any buffer is touched.
      const AesRoundKeys& keys = aes_keys_for(code, password);
      aes_encrypt_buffers(keys, buffers, count, length);
      return true;
    } catch (...) {
      return false;
    }
  }
#endif
  // EncryptBuffer sets its cipher up on the first call; once that has worked the later
  // calls cannot fail, so a refusal leaves every buffer as it was.
  for (size_t i = 0; i < count; ++i)
    if (!EncryptBuffer(code, buffers[i], length, password)) return false;
  return true;
}

}  // namespace dadoveri
