/*
 * Checks SHA-256, HMAC-SHA256, PBKDF2 and the byte comparison, mostly against known results. The
 * helpers take strings, pass them on as pointer and size, and turn the raw output into lower-case
 * hex that can be compared and printed. By definition PBKDF2 is built on HMAC and HMAC on the
 * hash, so when several tests fail the one for the lowest layer is the place to start.
 */
#include "host/ftp/password_hash.h"

#include <gtest/gtest.h>

#include "host/ftp/accounts.h"

#include <string>
#include <vector>

namespace {

std::string Sha256Hex(const std::string &message)
{
    // The digest is raw bytes and may hold zeros, so it is turned into hex by its size and not
    // treated as a C string.
    unsigned char digest[Sha256Size];
    Sha256(message.data(), message.size(), digest);
    return EncodeHex(digest, sizeof digest);
}

std::string HmacHex(const std::string &key, const std::string &data)
{
    unsigned char mac[Sha256Size];
    HmacSha256(key.data(), key.size(), data.data(), data.size(), mac);
    return EncodeHex(mac, sizeof mac);
}

// The output goes into a heap block of exactly outSize bytes, so that ASan
// catches a write past the requested length.
std::string Pbkdf2Hex(const std::string &password, const std::string &salt, unsigned iterations, size_t outSize)
{
    // The size may be 0, as in the prefix test below. The vector's pointer may then be null, and
    // the expected hex is empty.
    std::vector<unsigned char> out(outSize);
    Pbkdf2Sha256(password.data(), password.size(), (const unsigned char *)salt.data(), salt.size(), iterations,
                 out.data(), out.size());
    return EncodeHex(out.data(), out.size());
}

TEST(Sha256, PublishedVectors)
{
    struct {
        // The million letters make exactly 15625 blocks of 64 bytes, so the padding takes a block
        // of its own. The message is built at run time, which is why the field is a std::string.
        std::string Message, Digest;
    } const cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstn"
         "opqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Digest, Sha256Hex(c.Message)) << c.Message.size() << " bytes";

    unsigned char digest[Sha256Size];
    // An empty message may come with a null pointer; the digest has to be that of the empty
    // string.
    Sha256(nullptr, 0, digest);
    EXPECT_EQ(cases[0].Digest, EncodeHex(digest, sizeof digest));
}

// From 56 bytes on, the padding and the length spill into one more block.
TEST(Sha256, LengthsAroundTheBlockBoundary)
{
    struct {
        // Padding takes at least 9 bytes, one marker byte and eight for the length. 55 + 9 = 64
        // just fits one block and 56 needs a second; in the same way 119 + 9 = 128 fits two blocks
        // and 120 needs a third. At 64 and 128 the message ends with a block, so the last block is
        // padding alone.
        size_t Length;
        std::string Digest;
    } const cases[] = {
        {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {128, "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Digest, Sha256Hex(std::string(c.Length, 'a'))) << c.Length << " bytes";
}

TEST(HmacSha256, Rfc4231AndKeySizes)
{
    // 131 bytes is more than the 64 of a block, so this key takes the path that hashes it first.
    // The 64-byte key in the table is the longest that does not.
    const std::string longKey(131, '\xaa');
    struct {
        std::string Key, Data, Mac;
    } const cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        // Case 5 publishes only the first 128 bits; this is the whole MAC.
        {std::string(20, '\x0c'), "Test With Truncation",
         "a3b6167473100ee06e0c796c2955552bfa6f7c0a6a8aef8b93f860aab0cd20c5"},
        // Keys longer than a block are hashed first.
        {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {longKey,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        // A key of exactly one block is used as it is.
        {std::string(64, 'k'), "block-size key", "3639ed45f96410ae1abf821aaf15a4e616209464f7e06fb79435d35e485bd3c2"},
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Mac, HmacHex(c.Key, c.Data)) << c.Data;
}

TEST(Pbkdf2Sha256, PublishedVectors)
{
    // The bytes run from 0 to 99, so the password begins with a NUL and would be empty if its
    // length were taken with strlen. Being longer than 64 bytes, it is also hashed before use.
    std::string keyOf100Bytes;
    for (int i = 0; i < 100; i++)
        keyOf100Bytes += (char)i;
    struct {
        // Passwords and salts are strings with a size because one pair contains NULs. The sizes 9
        // and 5 given there keep the bytes after the NUL, which a plain literal would lose.
        std::string Password, Salt;
        unsigned Iterations;
        std::string Key;  // its length is the length asked for
    } const cases[] = {
        {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        // 40 bytes: the second block is cut short.
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "89b69d0516f829893c696226650a8687"},
        // The two with 64-byte keys from RFC 7914.
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30b"
         "d509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d0"
         "78478f62b397f33c8d"},
        // Passwords of a block and longer take the other branch of the key
        // preparation (values from Python's hashlib.pbkdf2_hmac).
        {keyOf100Bytes, "long key salt", 3, "69580c8481298c325f8381b3cbb4d0bd882cbb7d71529a2c4e5d18462b7ab564"},
        {std::string(64, 'x'), "exactly one block", 3,
         "66f5d13c291286547a3338ac8ae4d33534051138d7d3b32d98bd4b040c4ea603"},
        {"", "empty password", 2, "d6ffdcc98c39ce7cb73a1752304c81bc80364a6d481c8c81775f0286ce37e428"},
    };
    // Two hex digits stand for one byte, so the 80 digits of the third salt's key ask for 40
    // bytes: one whole block of 32 and 8 bytes of the next.
    for (const auto &c : cases)
        EXPECT_EQ(c.Key, Pbkdf2Hex(c.Password, c.Salt, c.Iterations, c.Key.size() / 2))
            << c.Password << " / " << c.Iterations;
}

TEST(Pbkdf2Sha256, ShorterOutputsArePrefixesOfLongerOnes)
{
    // 96 bytes are three whole blocks of 32. The sizes below lie on, just under and just over the
    // block ends, where a wrong count for the last block would show; 0 and 1 are the smallest
    // requests.
    const std::string full = Pbkdf2Hex("password", "salt", 3, 96);
    // Each byte is two hex digits, so a key of 33 bytes is compared with the first 66 digits.
    for (size_t size : {0, 1, 31, 32, 33, 63, 64, 65, 95})
        EXPECT_EQ(full.substr(0, 2 * size), Pbkdf2Hex("password", "salt", 3, size)) << size;
}

TEST(Pbkdf2Sha256, ZeroIterationsCountAsOne)
{
    // A count of 0 must still give a usable key, and the one it gives is that of a single
    // iteration.
    EXPECT_EQ(Pbkdf2Hex("password", "salt", 1, 32), Pbkdf2Hex("password", "salt", 0, 32));
}

TEST(SameBytes, AnyDifferingByteWithinTheSizeCounts)
{
    unsigned char a[Sha256Size], b[Sha256Size];
    // As 37 is odd, the products differ in their low byte for all the positions, so a comparison
    // that mixes up positions does not pass by chance.
    for (size_t i = 0; i < Sha256Size; i++)
        a[i] = b[i] = (unsigned char)(i * 37);
    EXPECT_TRUE(SameBytes(a, b, sizeof a));
    EXPECT_TRUE(SameBytes(a, b, 0));

    for (size_t i = 0; i < Sha256Size; i++) {
        // The lowest and the highest bit are tried at each position, so a comparison that drops
        // either end of a byte, or skips a byte, is caught.
        for (unsigned char bit : {0x01, 0x80}) {
            b[i] ^= bit;
            EXPECT_FALSE(SameBytes(a, b, sizeof a)) << i << " " << (int)bit;
            // A second XOR with the same bit restores the byte. Without it the differences would
            // pile up, and a later check could pass because of an earlier position.
            b[i] ^= bit;
        }
    }

    // Bytes past the size do not count.
    b[Sha256Size - 1] ^= 1;
    EXPECT_TRUE(SameBytes(a, b, Sha256Size - 1));
}

}  // namespace
