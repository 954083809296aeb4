#include "crypto/RijnCore.h"

#include "crypto/RijnErrors.h"

#include <array>
#include <bit>
#include <cstring>

#include <strings.h>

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

} // namespace

void TRijnCore::Rijndael_Core_Block_Encrypt(uint8_t* block) const
{
    const uint32_t* rk = EncKeys[0];
    uint32_t s0 = LoadBE(block) ^ rk[0];
    uint32_t s1 = LoadBE(block + 4) ^ rk[1];
    uint32_t s2 = LoadBE(block + 8) ^ rk[2];
    uint32_t s3 = LoadBE(block + 12) ^ rk[3];
    for (int r = 1; r < Nr; ++r) {
        rk = EncKeys[r];
        uint32_t t0 = Te0[B0(s0)] ^ Te1[B1(s1)] ^ Te2[B2(s2)] ^ Te3[B3(s3)] ^ rk[0];
        uint32_t t1 = Te0[B0(s1)] ^ Te1[B1(s2)] ^ Te2[B2(s3)] ^ Te3[B3(s0)] ^ rk[1];
        uint32_t t2 = Te0[B0(s2)] ^ Te1[B1(s3)] ^ Te2[B2(s0)] ^ Te3[B3(s1)] ^ rk[2];
        uint32_t t3 = Te0[B0(s3)] ^ Te1[B1(s0)] ^ Te2[B2(s1)] ^ Te3[B3(s2)] ^ rk[3];
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    rk = EncKeys[Nr];
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((uint32_t(S[B0(a)]) << 24) | (uint32_t(S[B1(b)]) << 16) | (uint32_t(S[B2(c)]) << 8) |
                S[B3(d)]) ^ k;
    };
    StoreBE(block, last(s0, s1, s2, s3, rk[0]));
    StoreBE(block + 4, last(s1, s2, s3, s0, rk[1]));
    StoreBE(block + 8, last(s2, s3, s0, s1, rk[2]));
    StoreBE(block + 12, last(s3, s0, s1, s2, rk[3]));
}

void TRijnCore::Rijndael_Core_Block_Decrypt(uint8_t* block) const
{
    const uint32_t* rk = DecKeys[Nr];
    uint32_t s0 = LoadBE(block) ^ rk[0];
    uint32_t s1 = LoadBE(block + 4) ^ rk[1];
    uint32_t s2 = LoadBE(block + 8) ^ rk[2];
    uint32_t s3 = LoadBE(block + 12) ^ rk[3];
    for (int r = Nr - 1; r > 0; --r) {
        rk = DecKeys[r];
        uint32_t t0 = Td0[B0(s0)] ^ Td1[B1(s3)] ^ Td2[B2(s2)] ^ Td3[B3(s1)] ^ rk[0];
        uint32_t t1 = Td0[B0(s1)] ^ Td1[B1(s0)] ^ Td2[B2(s3)] ^ Td3[B3(s2)] ^ rk[1];
        uint32_t t2 = Td0[B0(s2)] ^ Td1[B1(s1)] ^ Td2[B2(s0)] ^ Td3[B3(s3)] ^ rk[2];
        uint32_t t3 = Td0[B0(s3)] ^ Td1[B1(s2)] ^ Td2[B2(s1)] ^ Td3[B3(s0)] ^ rk[3];
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    rk = DecKeys[0];
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((uint32_t(InvS[B0(a)]) << 24) | (uint32_t(InvS[B1(b)]) << 16) |
                (uint32_t(InvS[B2(c)]) << 8) | InvS[B3(d)]) ^ k;
    };
    StoreBE(block, last(s0, s3, s2, s1, rk[0]));
    StoreBE(block + 4, last(s1, s0, s3, s2, rk[1]));
    StoreBE(block + 8, last(s2, s1, s0, s3, rk[2]));
    StoreBE(block + 12, last(s3, s2, s1, s0, rk[3]));
}

void Rijndael_Core_InvMixColumn(uint32_t* words, size_t count)
{
    // Td0[S[b]] is column 0 of InvMixColumns times b, and so on for the other tables.
    for (size_t i = 0; i < count; ++i) {
        uint32_t w = words[i];
        words[i] = Td0[S[B0(w)]] ^ Td1[S[B1(w)]] ^ Td2[S[B2(w)]] ^ Td3[S[B3(w)]];
    }
}

void Rijndael_Core_Key_setup(TRijnCore& core, const uint8_t* key, size_t length)
{
    if (length != 16 && length != 24 && length != 32)
        throw EKeyError("Rijndael: Key must be 16, 24 or 32 bytes");
    const int nk = int(length / 4);
    const int nr = nk + 6;
    const int total = 4 * (nr + 1);

    uint32_t w[4 * (TRijnCore::MaxRounds + 1)];
    for (int i = 0; i < nk; ++i) w[i] = LoadBE(key + 4 * i);
    uint32_t rcon = 0x01;
    for (int i = nk; i < total; ++i) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = SubWord((temp << 8) | (temp >> 24)) ^ (rcon << 24);
            rcon = xtime(uint8_t(rcon));
        } else if (nk > 6 && i % nk == 4) {
            temp = SubWord(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }

    core.Nr = uint8_t(nr);
    for (int r = 0; r <= nr; ++r) {
        for (int c = 0; c < 4; ++c) core.EncKeys[r][c] = w[4 * r + c];
        std::memcpy(core.DecKeys[r], core.EncKeys[r], sizeof core.EncKeys[r]);
        if (r > 0 && r < nr) Rijndael_Core_InvMixColumn(core.DecKeys[r], 4);
    }
    explicit_bzero(w, sizeof w);
}
