#include "crypto/RijnCore.h"

#include "crypto/RijnErrors.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <strings.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// ---- Tables, computed at compile time from the field arithmetic of GF(2^8) ----

constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }
constexpr uint32_t ror32(uint32_t x, int n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

struct Tables {
    std::array<uint8_t, 256> S{}, InvS{};
    std::array<std::array<uint32_t, 256>, 4> Te{}, Td{};
};

constexpr Tables MakeTables()
{
    Tables t;
    // Powers of the generator 3 give logarithms, and with them multiplicative inverses.
    std::array<uint8_t, 256> exp{}, log{};
    uint8_t p = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = p;
        log[p] = uint8_t(i);
        p = uint8_t(p ^ xtime(p));
    }
    for (int x = 0; x < 256; ++x) {
        uint8_t inv = x == 0 ? 0 : exp[(255 - log[x]) % 255];
        uint8_t s = uint8_t(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
        t.S[x] = s;
        t.InvS[s] = uint8_t(x);
    }
    for (int x = 0; x < 256; ++x) {
        uint8_t s = t.S[x];
        uint32_t e = (uint32_t(gmul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | gmul(s, 3);
        uint8_t i = t.InvS[x];
        uint32_t d = (uint32_t(gmul(i, 14)) << 24) | (uint32_t(gmul(i, 9)) << 16) |
                     (uint32_t(gmul(i, 13)) << 8) | gmul(i, 11);
        for (int k = 0; k < 4; ++k) {
            t.Te[k][x] = ror32(e, 8 * k);
            t.Td[k][x] = ror32(d, 8 * k);
        }
    }
    return t;
}

constexpr Tables T = MakeTables();

constexpr const auto& S = T.S;
constexpr const auto& InvS = T.InvS;
constexpr const auto& Te0 = T.Te[0];
constexpr const auto& Te1 = T.Te[1];
constexpr const auto& Te2 = T.Te[2];
constexpr const auto& Te3 = T.Te[3];
constexpr const auto& Td0 = T.Td[0];
constexpr const auto& Td1 = T.Td[1];
constexpr const auto& Td2 = T.Td[2];
constexpr const auto& Td3 = T.Td[3];

static_assert(S[0x00] == 0x63 && S[0x53] == 0xed && S[0xff] == 0x16, "S-box");
static_assert(InvS[0x63] == 0x00 && InvS[0x16] == 0xff, "inverse S-box");

inline uint32_t LoadBE(const uint8_t* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
    return w;
}

inline void StoreBE(uint8_t* p, uint32_t w)
{
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
    std::memcpy(p, &w, 4);
}

inline uint32_t B0(uint32_t w) { return w >> 24; }
inline uint32_t B1(uint32_t w) { return (w >> 16) & 0xff; }
inline uint32_t B2(uint32_t w) { return (w >> 8) & 0xff; }
inline uint32_t B3(uint32_t w) { return w & 0xff; }

inline uint32_t SubWord(uint32_t w)
{
    return (uint32_t(S[B0(w)]) << 24) | (uint32_t(S[B1(w)]) << 16) | (uint32_t(S[B2(w)]) << 8) | S[B3(w)];
}

// ---- The table path ----

// One round over the state s into t: a lookup per byte in the combined tables of
// SubBytes + ShiftRows + MixColumns (or their inverses), then the round key.
#define TM_ENC_ROUND(t, s, k)                                                                  \
    t##0 = Te0[B0(s##0)] ^ Te1[B1(s##1)] ^ Te2[B2(s##2)] ^ Te3[B3(s##3)] ^ (k)[0];           \
    t##1 = Te0[B0(s##1)] ^ Te1[B1(s##2)] ^ Te2[B2(s##3)] ^ Te3[B3(s##0)] ^ (k)[1];           \
    t##2 = Te0[B0(s##2)] ^ Te1[B1(s##3)] ^ Te2[B2(s##0)] ^ Te3[B3(s##1)] ^ (k)[2];           \
    t##3 = Te0[B0(s##3)] ^ Te1[B1(s##0)] ^ Te2[B2(s##1)] ^ Te3[B3(s##2)] ^ (k)[3]
#define TM_DEC_ROUND(t, s, k)                                                                  \
    t##0 = Td0[B0(s##0)] ^ Td1[B1(s##3)] ^ Td2[B2(s##2)] ^ Td3[B3(s##1)] ^ (k)[0];           \
    t##1 = Td0[B0(s##1)] ^ Td1[B1(s##0)] ^ Td2[B2(s##3)] ^ Td3[B3(s##2)] ^ (k)[1];           \
    t##2 = Td0[B0(s##2)] ^ Td1[B1(s##1)] ^ Td2[B2(s##0)] ^ Td3[B3(s##3)] ^ (k)[2];           \
    t##3 = Td0[B0(s##3)] ^ Td1[B1(s##2)] ^ Td2[B2(s##1)] ^ Td3[B3(s##0)] ^ (k)[3]

inline uint32_t LastEnc(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k)
{
    return ((uint32_t(S[B0(a)]) << 24) | (uint32_t(S[B1(b)]) << 16) | (uint32_t(S[B2(c)]) << 8) | S[B3(d)]) ^ k;
}

inline uint32_t LastDec(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k)
{
    return ((uint32_t(InvS[B0(a)]) << 24) | (uint32_t(InvS[B1(b)]) << 16) | (uint32_t(InvS[B2(c)]) << 8) |
            InvS[B3(d)]) ^ k;
}

using KeyRows = const uint32_t (*)[8];

// Every round written out for a fixed round count, two rounds a step, so the state
// goes back and forth between s and t without copies.
template <int Nr>
void TableEncrypt(KeyRows rk, uint8_t* block)
{
    uint32_t s0 = LoadBE(block) ^ rk[0][0];
    uint32_t s1 = LoadBE(block + 4) ^ rk[0][1];
    uint32_t s2 = LoadBE(block + 8) ^ rk[0][2];
    uint32_t s3 = LoadBE(block + 12) ^ rk[0][3];
    uint32_t t0, t1, t2, t3;
    auto pair = [&](const uint32_t* k1, const uint32_t* k2) __attribute__((always_inline)) {
        TM_ENC_ROUND(t, s, k1);
        TM_ENC_ROUND(s, t, k2);
    };
    [&]<size_t... P>(std::index_sequence<P...>) __attribute__((always_inline)) {
        (pair(rk[1 + 2 * P], rk[2 + 2 * P]), ...);
    }(std::make_index_sequence<(Nr - 2) / 2>());
    TM_ENC_ROUND(t, s, rk[Nr - 1]);
    StoreBE(block, LastEnc(t0, t1, t2, t3, rk[Nr][0]));
    StoreBE(block + 4, LastEnc(t1, t2, t3, t0, rk[Nr][1]));
    StoreBE(block + 8, LastEnc(t2, t3, t0, t1, rk[Nr][2]));
    StoreBE(block + 12, LastEnc(t3, t0, t1, t2, rk[Nr][3]));
}

template <int Nr>
void TableDecrypt(KeyRows rk, uint8_t* block)
{
    uint32_t s0 = LoadBE(block) ^ rk[Nr][0];
    uint32_t s1 = LoadBE(block + 4) ^ rk[Nr][1];
    uint32_t s2 = LoadBE(block + 8) ^ rk[Nr][2];
    uint32_t s3 = LoadBE(block + 12) ^ rk[Nr][3];
    uint32_t t0, t1, t2, t3;
    auto pair = [&](const uint32_t* k1, const uint32_t* k2) __attribute__((always_inline)) {
        TM_DEC_ROUND(t, s, k1);
        TM_DEC_ROUND(s, t, k2);
    };
    [&]<size_t... P>(std::index_sequence<P...>) __attribute__((always_inline)) {
        (pair(rk[Nr - 1 - 2 * P], rk[Nr - 2 - 2 * P]), ...);
    }(std::make_index_sequence<(Nr - 2) / 2>());
    TM_DEC_ROUND(t, s, rk[1]);
    StoreBE(block, LastDec(t0, t3, t2, t1, rk[0][0]));
    StoreBE(block + 4, LastDec(t1, t0, t3, t2, rk[0][1]));
    StoreBE(block + 8, LastDec(t2, t1, t0, t3, rk[0][2]));
    StoreBE(block + 12, LastDec(t3, t2, t1, t0, rk[0][3]));
}


// Two consecutive blocks at once, their rounds interleaved.
template <int Nr>
void TableEncrypt2(KeyRows rk, uint8_t* block)
{
    uint32_t s0 = LoadBE(block) ^ rk[0][0];
    uint32_t s1 = LoadBE(block + 4) ^ rk[0][1];
    uint32_t s2 = LoadBE(block + 8) ^ rk[0][2];
    uint32_t s3 = LoadBE(block + 12) ^ rk[0][3];
    uint32_t u0 = LoadBE(block + 16) ^ rk[0][0];
    uint32_t u1 = LoadBE(block + 20) ^ rk[0][1];
    uint32_t u2 = LoadBE(block + 24) ^ rk[0][2];
    uint32_t u3 = LoadBE(block + 28) ^ rk[0][3];
    uint32_t t0, t1, t2, t3, v0, v1, v2, v3;
    auto pair = [&](const uint32_t* k1, const uint32_t* k2) __attribute__((always_inline)) {
        TM_ENC_ROUND(t, s, k1);
        TM_ENC_ROUND(v, u, k1);
        TM_ENC_ROUND(s, t, k2);
        TM_ENC_ROUND(u, v, k2);
    };
    [&]<size_t... P>(std::index_sequence<P...>) __attribute__((always_inline)) {
        (pair(rk[1 + 2 * P], rk[2 + 2 * P]), ...);
    }(std::make_index_sequence<(Nr - 2) / 2>());
    TM_ENC_ROUND(t, s, rk[Nr - 1]);
    TM_ENC_ROUND(v, u, rk[Nr - 1]);
    StoreBE(block, LastEnc(t0, t1, t2, t3, rk[Nr][0]));
    StoreBE(block + 4, LastEnc(t1, t2, t3, t0, rk[Nr][1]));
    StoreBE(block + 8, LastEnc(t2, t3, t0, t1, rk[Nr][2]));
    StoreBE(block + 12, LastEnc(t3, t0, t1, t2, rk[Nr][3]));
    StoreBE(block + 16, LastEnc(v0, v1, v2, v3, rk[Nr][0]));
    StoreBE(block + 20, LastEnc(v1, v2, v3, v0, rk[Nr][1]));
    StoreBE(block + 24, LastEnc(v2, v3, v0, v1, rk[Nr][2]));
    StoreBE(block + 28, LastEnc(v3, v0, v1, v2, rk[Nr][3]));
}

template <int Nr>
void TableDecrypt2(KeyRows rk, uint8_t* block)
{
    uint32_t s0 = LoadBE(block) ^ rk[Nr][0];
    uint32_t s1 = LoadBE(block + 4) ^ rk[Nr][1];
    uint32_t s2 = LoadBE(block + 8) ^ rk[Nr][2];
    uint32_t s3 = LoadBE(block + 12) ^ rk[Nr][3];
    uint32_t u0 = LoadBE(block + 16) ^ rk[Nr][0];
    uint32_t u1 = LoadBE(block + 20) ^ rk[Nr][1];
    uint32_t u2 = LoadBE(block + 24) ^ rk[Nr][2];
    uint32_t u3 = LoadBE(block + 28) ^ rk[Nr][3];
    uint32_t t0, t1, t2, t3, v0, v1, v2, v3;
    auto pair = [&](const uint32_t* k1, const uint32_t* k2) __attribute__((always_inline)) {
        TM_DEC_ROUND(t, s, k1);
        TM_DEC_ROUND(v, u, k1);
        TM_DEC_ROUND(s, t, k2);
        TM_DEC_ROUND(u, v, k2);
    };
    [&]<size_t... P>(std::index_sequence<P...>) __attribute__((always_inline)) {
        (pair(rk[Nr - 1 - 2 * P], rk[Nr - 2 - 2 * P]), ...);
    }(std::make_index_sequence<(Nr - 2) / 2>());
    TM_DEC_ROUND(t, s, rk[1]);
    TM_DEC_ROUND(v, u, rk[1]);
    StoreBE(block, LastDec(t0, t3, t2, t1, rk[0][0]));
    StoreBE(block + 4, LastDec(t1, t0, t3, t2, rk[0][1]));
    StoreBE(block + 8, LastDec(t2, t1, t0, t3, rk[0][2]));
    StoreBE(block + 12, LastDec(t3, t2, t1, t0, rk[0][3]));
    StoreBE(block + 16, LastDec(v0, v3, v2, v1, rk[0][0]));
    StoreBE(block + 20, LastDec(v1, v0, v3, v2, rk[0][1]));
    StoreBE(block + 24, LastDec(v2, v1, v0, v3, rk[0][2]));
    StoreBE(block + 28, LastDec(v3, v2, v1, v0, rk[0][3]));
}

#undef TM_ENC_ROUND
#undef TM_DEC_ROUND

// Several blocks (ECB) two at a time: the rounds of two blocks interleaved give the
// processor twice the independent work between one round's lookups and the next.
template <int Nr>
void TableEncryptBlocks(KeyRows rk, uint8_t* data, size_t count)
{
    size_t i = 0;
    for (; i + 2 <= count; i += 2) TableEncrypt2<Nr>(rk, data + 16 * i);
    for (; i < count; ++i) TableEncrypt<Nr>(rk, data + 16 * i);
}

template <int Nr>
void TableDecryptBlocks(KeyRows rk, uint8_t* data, size_t count)
{
    size_t i = 0;
    for (; i + 2 <= count; i += 2) TableDecrypt2<Nr>(rk, data + 16 * i);
    for (; i < count; ++i) TableDecrypt<Nr>(rk, data + 16 * i);
}

// ---- The path of the processor's AES instructions ----

#if defined(__x86_64__) || defined(__i386__)
#define TM_AES_INSTRUCTIONS 1
#define TM_AES_TARGET __attribute__((target("aes,sse4.1")))

using KeyBytes = const uint8_t (*)[16];

template <bool Encrypt>
TM_AES_TARGET inline __m128i NiRound(__m128i b, __m128i k)
{
    return Encrypt ? _mm_aesenc_si128(b, k) : _mm_aesdec_si128(b, k);
}

template <bool Encrypt>
TM_AES_TARGET inline __m128i NiLastRound(__m128i b, __m128i k)
{
    return Encrypt ? _mm_aesenclast_si128(b, k) : _mm_aesdeclast_si128(b, k);
}

// Eight blocks at a time keep the AES unit busy: one round of a block waits for the
// previous round of that block only. The decryption rows run from the last to the
// first; the middle ones already hold InvMixColumns of the round keys, as the
// instructions want.
template <int Nr, bool Encrypt>
TM_AES_TARGET void NiBlocks(KeyBytes kb, uint8_t* data, size_t count)
{
    __m128i k[Nr + 1];
    for (int r = 0; r <= Nr; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kb[Encrypt ? r : Nr - r]));
    __m128i* p = reinterpret_cast<__m128i*>(data);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i b[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(_mm_loadu_si128(p + i + j), k[0]);
        for (int r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) b[j] = NiRound<Encrypt>(b[j], k[r]);
        }
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) _mm_storeu_si128(p + i + j, NiLastRound<Encrypt>(b[j], k[Nr]));
    }
    for (; i < count; ++i) {
        __m128i b = _mm_xor_si128(_mm_loadu_si128(p + i), k[0]);
        for (int r = 1; r < Nr; ++r) b = NiRound<Encrypt>(b, k[r]);
        _mm_storeu_si128(p + i, NiLastRound<Encrypt>(b, k[Nr]));
    }
}

// SubWord and InvMixColumns of the key schedule on the instructions. SubWord works
// byte by byte, so the word's byte order does not matter.
TM_AES_TARGET uint32_t NiSubWord(uint32_t w)
{
    return uint32_t(_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(_mm_set_epi32(0, 0, int(w), 0), 0)));
}

TM_AES_TARGET void NiInvMixColumns(uint8_t* row)
{
    __m128i* p = reinterpret_cast<__m128i*>(row);
    _mm_storeu_si128(p, _mm_aesimc_si128(_mm_loadu_si128(p)));
}

bool CpuHasAes()
{
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
}
#else
uint32_t NiSubWord(uint32_t) { return 0; }
void NiInvMixColumns(uint8_t*) {}
bool CpuHasAes() { return false; }
#endif

// ---- Path choice ----

bool StartsWithInstructions()
{
    const char* forced = std::getenv("TM_AES");
    return CpuHasAes() && !(forced && std::strcmp(forced, "table") == 0);
}

std::atomic<bool>& UseInstructions()
{
    static std::atomic<bool> use{StartsWithInstructions()};
    return use;
}

// E and D over count blocks by the round count and the path.
template <bool Encrypt>
void Blocks(const TRijnCore& core, uint8_t* data, size_t count)
{
#ifdef TM_AES_INSTRUCTIONS
    if (UseInstructions().load(std::memory_order_relaxed)) {
        KeyBytes kb = Encrypt ? core.EncKeyBytes : core.DecKeyBytes;
        switch (core.Nr) {
        case 10: return NiBlocks<10, Encrypt>(kb, data, count);
        case 12: return NiBlocks<12, Encrypt>(kb, data, count);
        case 14: return NiBlocks<14, Encrypt>(kb, data, count);
        default: break;
        }
    }
#endif
    KeyRows rk = Encrypt ? core.EncKeys : core.DecKeys;
    switch (core.Nr) {
    case 10: return Encrypt ? TableEncryptBlocks<10>(rk, data, count) : TableDecryptBlocks<10>(rk, data, count);
    case 12: return Encrypt ? TableEncryptBlocks<12>(rk, data, count) : TableDecryptBlocks<12>(rk, data, count);
    // 14, and the all-zero keys of a core that never had a key set up.
    default: return Encrypt ? TableEncryptBlocks<14>(rk, data, count) : TableDecryptBlocks<14>(rk, data, count);
    }
}

} // namespace

void TRijnCore::Rijndael_Core_Block_Encrypt(uint8_t* block) const { Blocks<true>(*this, block, 1); }

void TRijnCore::Rijndael_Core_Block_Decrypt(uint8_t* block) const { Blocks<false>(*this, block, 1); }

void TRijnCore::EncryptBlocks(uint8_t* data, size_t count) const { Blocks<true>(*this, data, count); }

void TRijnCore::DecryptBlocks(uint8_t* data, size_t count) const { Blocks<false>(*this, data, count); }

bool Rijndael_Core_HasInstructions() { return CpuHasAes(); }

TAesPath Rijndael_Core_Path()
{
    return UseInstructions().load(std::memory_order_relaxed) ? TAesPath::Instructions : TAesPath::Table;
}

bool Rijndael_Core_UsePath(TAesPath path)
{
    if (path == TAesPath::Instructions && !CpuHasAes()) return false;
    UseInstructions().store(path == TAesPath::Instructions, std::memory_order_relaxed);
    return true;
}

void Rijndael_Core_InvMixColumn(uint32_t* words, size_t count)
{
    // Td0[S[b]] is column 0 of InvMixColumns times b, and so on for the other tables.
    for (size_t i = 0; i < count; ++i) {
        uint32_t w = words[i];
        words[i] = Td0[S[B0(w)]] ^ Td1[S[B1(w)]] ^ Td2[S[B2(w)]] ^ Td3[S[B3(w)]];
    }
}

namespace {

void InvMixColumnBytes(uint8_t* row)
{
    uint32_t words[4];
    for (int c = 0; c < 4; ++c) words[c] = LoadBE(row + 4 * c);
    Rijndael_Core_InvMixColumn(words, 4);
    for (int c = 0; c < 4; ++c) StoreBE(row + 4 * c, words[c]);
}

} // namespace

void Rijndael_Core_Key_setup(TRijnCore& core, const uint8_t* key, size_t length)
{
    if (length != 16 && length != 24 && length != 32)
        throw EKeyError("Rijndael: Key must be 16, 24 or 32 bytes");
    const int nk = int(length / 4);
    const int nr = nk + 6;
    const int total = 4 * (nr + 1);
    // With the instructions the key never indexes a table here either.
    const bool instructions = Rijndael_Core_Path() == TAesPath::Instructions;
    auto subWord = [instructions](uint32_t x) { return instructions ? NiSubWord(x) : SubWord(x); };

    uint32_t w[4 * (TRijnCore::MaxRounds + 1)];
    for (int i = 0; i < nk; ++i) w[i] = LoadBE(key + 4 * i);
    uint32_t rcon = 0x01;
    for (int i = nk; i < total; ++i) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = subWord((temp << 8) | (temp >> 24)) ^ (rcon << 24);
            rcon = xtime(uint8_t(rcon));
        } else if (nk > 6 && i % nk == 4) {
            temp = subWord(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }

    core.Nr = uint8_t(nr);
    for (int r = 0; r <= nr; ++r) {
        for (int c = 0; c < 4; ++c) {
            core.EncKeys[r][c] = w[4 * r + c];
            StoreBE(core.EncKeyBytes[r] + 4 * c, core.EncKeys[r][c]);
        }
        std::memcpy(core.DecKeyBytes[r], core.EncKeyBytes[r], 16);
        if (r > 0 && r < nr) {
            if (instructions)
                NiInvMixColumns(core.DecKeyBytes[r]);
            else
                InvMixColumnBytes(core.DecKeyBytes[r]);
        }
        for (int c = 0; c < 4; ++c) core.DecKeys[r][c] = LoadBE(core.DecKeyBytes[r] + 4 * c);
    }
    explicit_bzero(w, sizeof w);
}
