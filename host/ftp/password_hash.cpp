/*
 * Computes SHA-256, and on top of it HMAC and PBKDF2, and compares digests. All hashing ends in
 * CompressWords, which mixes one 64-byte block into eight state words. Ordinary messages reach it
 * through a context that must go through Start or ResumeAfterPad, then any number of Add calls,
 * then one finish. PBKDF2 uses that path for the first round of each output block only, and calls
 * CompressWords directly for the others.
 */
#include "host/ftp/password_hash.h"

#include <stdint.h>
#include <string.h>

namespace {

const uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const uint32_t InitialState[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

const size_t BlockSize = 64;

// n must be from 1 to 31, because shifting a 32-bit value by 32 is undefined.
inline uint32_t Rotr(uint32_t x, unsigned n)
{
    return (x >> n) | (x << (32 - n));
}

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would run
// into the sign bit.
inline uint32_t LoadBig32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

inline void StoreBig32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// Takes the block as words so that PBKDF2 can feed digests back in without
// a round trip through bytes.
void CompressWords(uint32_t state[8], const uint32_t block[16])
{
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = block[i];
    // The 16 message words are stretched to 64, one for each round below, each new word drawn from
    // four earlier ones.
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + RoundConstants[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The rounds worked on copies, so the old state is still here to be added. This chains each
    // block to those before it and keeps the step from simply being run backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void CompressBytes(uint32_t state[8], const unsigned char *block)
{
    uint32_t words[16];
    for (int i = 0; i < 16; i++)
        words[i] = LoadBig32(block + 4 * i);
    CompressWords(state, words);
}

// A hash in progress. State covers the whole blocks seen so far, and Buffer holds the Used bytes
// still waiting for a full block. Used stays below BlockSize between calls.
struct Sha256Context {
    uint32_t State[8];
    uint64_t Length;  // bytes so far
    unsigned char Buffer[BlockSize];
    size_t Used;
};

void Start(Sha256Context *ctx)
{
    memcpy(ctx->State, InitialState, sizeof InitialState);
    ctx->Length = 0;
    ctx->Used = 0;
}

void Add(Sha256Context *ctx, const void *data, size_t size)
{
    if (size == 0)
        return;  // data may be null then
    const unsigned char *p = (const unsigned char *)data;
    ctx->Length += size;
    // A part-filled buffer must be completed first to keep the bytes in order. With 60 bytes
    // waiting and 70 added, 4 complete the buffer, 64 are compressed straight from the input and 2
    // are kept.
    if (ctx->Used > 0) {
        size_t take = BlockSize - ctx->Used < size ? BlockSize - ctx->Used : size;
        memcpy(ctx->Buffer + ctx->Used, p, take);
        ctx->Used += take;
        p += take;
        size -= take;
        if (ctx->Used < BlockSize)
            return;
        CompressBytes(ctx->State, ctx->Buffer);
        ctx->Used = 0;
    }
    for (; size >= BlockSize; p += BlockSize, size -= BlockSize)
        CompressBytes(ctx->State, p);
    if (size > 0) {
        memcpy(ctx->Buffer, p, size);
        ctx->Used = size;
    }
}

void FinishWords(Sha256Context *ctx, uint32_t out[8])
{
    // Taken before the padding goes in, because Add counts the padding into Length too.
    uint64_t bits = ctx->Length * 8;
    unsigned char pad[BlockSize + 8] = {0x80};
    // The 0x80 and the 8-byte length must fit; otherwise one more block.
    size_t padSize = (ctx->Used < BlockSize - 8 ? BlockSize - 8 : 2 * BlockSize - 8) - ctx->Used;
    // With 3 bytes waiting the pad is 53, and 3 + 53 + 8 fills one block; with 60 waiting it is
    // 60, and 60 + 60 + 8 fills two. The pad is from 1 to 64 bytes long, so the array always
    // suffices.
    Add(ctx, pad, padSize);
    unsigned char length[8];
    StoreBig32(length, (uint32_t)(bits >> 32));
    StoreBig32(length + 4, (uint32_t)bits);
    // These 8 bytes complete the last block, so Add compresses it and State becomes the digest.
    // The context must be started again before another message.
    Add(ctx, length, sizeof length);
    memcpy(out, ctx->State, sizeof ctx->State);
}

void Finish(Sha256Context *ctx, unsigned char out[Sha256Size])
{
    uint32_t words[8];
    FinishWords(ctx, words);
    for (int i = 0; i < 8; i++)
        StoreBig32(out + 4 * i, words[i]);
}

// The HMAC key's inner and outer pads, each already run through one block.
struct HmacKey {
    uint32_t Inner[8];
    uint32_t Outer[8];
};

// Spends the two pad blocks once per key, so that many messages under the same key need not repeat
// them.
void PrepareKey(HmacKey *prepared, const void *key, size_t keySize)
{
    unsigned char block[BlockSize] = {0};
    // A key over 64 bytes is replaced by its 32-byte digest; a shorter one is used as it is.
    // Either way zeros fill the rest of the block.
    if (keySize > BlockSize)
        Sha256(key, keySize, block);
    else if (keySize > 0)
        memcpy(block, key, keySize);

    unsigned char pad[BlockSize];
    for (size_t i = 0; i < BlockSize; i++)
        pad[i] = block[i] ^ 0x36;
    memcpy(prepared->Inner, InitialState, sizeof InitialState);
    CompressBytes(prepared->Inner, pad);
    for (size_t i = 0; i < BlockSize; i++)
        pad[i] = block[i] ^ 0x5c;
    memcpy(prepared->Outer, InitialState, sizeof InitialState);
    CompressBytes(prepared->Outer, pad);
}

void ResumeAfterPad(Sha256Context *ctx, const uint32_t state[8])
{
    memcpy(ctx->State, state, sizeof ctx->State);
    // The pad block is already in the state, so it must count towards the length that FinishWords
    // writes.
    ctx->Length = BlockSize;
    ctx->Used = 0;
}

// Hashes data and more as if they were one run of bytes, which spares the caller from joining
// them, then hashes that digest under the outer pad. Either part may be empty.
void HmacWithKey(const HmacKey &key, const void *data, size_t size, const void *more, size_t moreSize,
                 uint32_t out[8])
{
    Sha256Context ctx;
    ResumeAfterPad(&ctx, key.Inner);
    Add(&ctx, data, size);
    Add(&ctx, more, moreSize);
    unsigned char inner[Sha256Size];
    Finish(&ctx, inner);
    ResumeAfterPad(&ctx, key.Outer);
    Add(&ctx, inner, sizeof inner);
    FinishWords(&ctx, out);
}

}  // namespace

void Sha256(const void *data, size_t size, unsigned char out[Sha256Size])
{
    Sha256Context ctx;
    Start(&ctx);
    Add(&ctx, data, size);
    Finish(&ctx, out);
}

void HmacSha256(const void *key, size_t keySize, const void *data, size_t size, unsigned char out[Sha256Size])
{
    HmacKey prepared;
    PrepareKey(&prepared, key, keySize);
    uint32_t words[8];
    HmacWithKey(prepared, data, size, nullptr, 0, words);
    for (int i = 0; i < 8; i++)
        StoreBig32(out + 4 * i, words[i]);
}

// Fills out in pieces of up to 32 bytes, each costing the full number of iterations. The password
// is prepared once for all of them.
void Pbkdf2Sha256(const void *password, size_t passwordSize, const unsigned char *salt, size_t saltSize,
                  unsigned iterations, unsigned char *out, size_t outSize)
{
    HmacKey key;
    PrepareKey(&key, password, passwordSize);

    // After the first round each message is one 32-byte digest behind a
    // 64-byte pad: a single block whose padding never changes.
    uint32_t block[16] = {0};
    // The padding byte 0x80 directly after the 32-byte digest, as the top byte of word 8.
    block[8] = 0x80000000;
    // The message length in bits: (64 + 32) * 8 = 768.
    block[15] = (BlockSize + Sha256Size) * 8;

    // Block numbers start at 1, as PBKDF2 defines them. For 40 bytes, block 1 gives 32 and block 2
    // the first 8 of its own.
    for (uint32_t index = 1; outSize > 0; index++) {
        unsigned char counter[4];
        StoreBig32(counter, index);
        uint32_t u[8], t[8];
        HmacWithKey(key, salt, saltSize, counter, sizeof counter, u);
        memcpy(t, u, sizeof t);
        // The HMAC above was the first iteration, so the count starts at 1; iterations of 0 and 1
        // give the same result.
        for (unsigned round = 1; round < iterations; round++) {
            // Replaces words 0 to 7 only, leaving the padding in words 8 to 15 in place for both
            // compressions.
            memcpy(block, u, sizeof u);
            memcpy(u, key.Inner, sizeof u);
            CompressWords(u, block);
            // The inner digest becomes the message of the outer hash, which has the same length
            // and so the same padding.
            memcpy(block, u, sizeof u);
            memcpy(u, key.Outer, sizeof u);
            CompressWords(u, block);
            for (int i = 0; i < 8; i++)
                t[i] ^= u[i];
        }
        unsigned char bytes[Sha256Size];
        for (int i = 0; i < 8; i++)
            StoreBig32(bytes + 4 * i, t[i]);
        size_t take = outSize < sizeof bytes ? outSize : sizeof bytes;
        memcpy(out, bytes, take);
        out += take;
        outSize -= take;
    }
}

// Goes through all size bytes whatever they hold, so the time taken does not show how much of a
// guess was right. Both arrays must have size bytes; a size of 0 compares as equal.
bool SameBytes(const unsigned char *a, const unsigned char *b, size_t size)
{
    // volatile keeps the compiler from ending the loop at the first difference.
    volatile unsigned char difference = 0;
    // A bit once set in difference is never cleared, so one unequal pair anywhere decides the
    // result.
    for (size_t i = 0; i < size; i++)
        difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}
