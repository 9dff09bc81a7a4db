// SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256, for the accounts file of the
// reference FTP server: its passwords are stored only as salted hashes.
#pragma once

#include <cstddef>

enum { Sha256Size = 32 };

void Sha256(const void *data, size_t size, unsigned char out[Sha256Size]);
void HmacSha256(const void *key, size_t keySize, const void *data, size_t size,
                unsigned char out[Sha256Size]);
// Fills outSize bytes; iterations of 0 counts as 1.
void Pbkdf2Sha256(const void *password, size_t passwordSize, const unsigned char *salt,
                  size_t saltSize, unsigned iterations, unsigned char *out, size_t outSize);

// Compares in time that does not depend on where the bytes differ.
bool SameBytes(const unsigned char *a, const unsigned char *b, size_t size);
