#include "crypto/RijnCore.h"

#include "crypto/RijnErrors.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>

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

using KeyRows = const uint32_t (*)[8];

// E or D on `Lanes` consecutive blocks, every round written out for a fixed round
// count. Each round looks up each byte in the combined tables of SubBytes +
// ShiftRows + MixColumns (or their inverses) and adds the round key; the last uses
// the S-box (or its inverse). Encryption takes column c's bytes from columns c,
// c + 1, c + 2, c + 3; decryption from c, c - 1, c - 2, c - 3. Two blocks side by side
// give the processor independent work between one round's lookups and the next.
template <int Nr, bool Encrypt, int Lanes>
void TableBlocks(KeyRows rk, uint8_t* block)
{
    constexpr int d = Encrypt ? 1 : 3;
    const auto& tab = Encrypt ? T.Te : T.Td;
    const auto& box = Encrypt ? S : InvS;
    auto key = [rk](int round) { return rk[Encrypt ? round : Nr - round]; };
    uint32_t s[Lanes][4], t[Lanes][4];
#pragma GCC unroll 8
    for (int l = 0; l < Lanes; ++l) {
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) s[l][c] = LoadBE(block + 16 * l + 4 * c) ^ key(0)[c];
    }
#pragma GCC unroll 16
    for (int r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
        for (int l = 0; l < Lanes; ++l) {
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c)
                t[l][c] = tab[0][B0(s[l][c])] ^ tab[1][B1(s[l][(c + d) & 3])] ^ tab[2][B2(s[l][(c + 2 * d) & 3])] ^
                          tab[3][B3(s[l][(c + 3 * d) & 3])] ^ key(r)[c];
        }
#pragma GCC unroll 8
        for (int l = 0; l < Lanes; ++l) {
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) s[l][c] = t[l][c];
        }
    }
#pragma GCC unroll 8
    for (int l = 0; l < Lanes; ++l) {
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c)
            StoreBE(block + 16 * l + 4 * c,
                    ((uint32_t(box[B0(s[l][c])]) << 24) | (uint32_t(box[B1(s[l][(c + d) & 3])]) << 16) |
                     (uint32_t(box[B2(s[l][(c + 2 * d) & 3])]) << 8) | box[B3(s[l][(c + 3 * d) & 3])]) ^
                        key(Nr)[c]);
    }
}

// Several blocks (ECB), two at a time.
template <int Nr, bool Encrypt>
void TableBlocks(KeyRows rk, uint8_t* data, size_t count)
{
    size_t i = 0;
    for (; i + 2 <= count; i += 2) TableBlocks<Nr, Encrypt, 2>(rk, data + 16 * i);
    if (i < count) TableBlocks<Nr, Encrypt, 1>(rk, data + 16 * i);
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
    case 10: return TableBlocks<10, Encrypt>(rk, data, count);
    case 12: return TableBlocks<12, Encrypt>(rk, data, count);
    // 14, and the all-zero keys of a core that never had a key set up.
    default: return TableBlocks<14, Encrypt>(rk, data, count);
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
