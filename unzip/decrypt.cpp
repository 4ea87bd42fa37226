// The traditional encryption of the ZIP format: keys, key stream and the password check.
#include "engine_internal.h"

// Sets keys to the standard's initial values and feeds them the password's bytes.
void initKeys(const char *password)
{
    ExtractState &s = extractState;
    s.keys[0] = 0x12345678;
    s.keys[1] = 0x23456789;
    s.keys[2] = 0x34567890;
    for (const char *p = password; *p; p++)
        updateKeys(static_cast<uint8_t>(*p));
}

// Advances the keys with one plain byte.
void updateKeys(uint8_t plain)
{
    uint32_t *keys = extractState.keys;
    keys[0] = crc32Byte(keys[0], plain);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = crc32Byte(keys[2], static_cast<uint8_t>(keys[1] >> 24));
}

// The next key-stream byte, from key 2 alone; the keys are not changed.
uint8_t decryptByte()
{
    uint32_t temp = (extractState.keys[2] & 0xFFFF) | 2;
    return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}

// Decrypts count bytes in place: each byte XOR decryptByte, then updateKeys with the plain byte.
void decryptBuffer(uint8_t *bytes, size_t count)
{
    uint32_t *keys = extractState.keys;
    uint32_t k0 = keys[0], k1 = keys[1], k2 = keys[2];
    for (size_t i = 0; i < count; i++) {
        uint32_t temp = (k2 & 0xFFFF) | 2;
        uint8_t plain = static_cast<uint8_t>(bytes[i] ^ ((temp * (temp ^ 1)) >> 8));
        bytes[i] = plain;
        k0 = crc32Byte(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crc32Byte(k2, static_cast<uint8_t>(k1 >> 24));
    }
    keys[0] = k0;
    keys[1] = k1;
    keys[2] = k2;
}

// Decrypts the 12-byte encryption header with the password in force and compares its last byte
// with the check value: the high byte of the DOS time when the member has a data descriptor,
// else the high byte of the stored CRC. Returns 0 when it fits (keys stay ready for the data),
// -1 when it does not.
int checkEncryptionHeader(const uint8_t *header)
{
    ExtractState &s = extractState;
    initKeys(passwordInForce());
    uint8_t plain[ENCRYPTION_HEADER_SIZE];
    for (unsigned i = 0; i < ENCRYPTION_HEADER_SIZE; i++) {
        plain[i] = static_cast<uint8_t>(header[i] ^ decryptByte());
        updateKeys(plain[i]);
    }
    uint8_t check = s.hasDescriptor ? static_cast<uint8_t>(headerTime() >> 8)
                                    : static_cast<uint8_t>(headerCrc() >> 24);
    return plain[ENCRYPTION_HEADER_SIZE - 1] == check ? 0 : -1;
}

// Reads the encryption header of the member at the archive's position (lowering dataLeft by 12)
// and checks the password in force against it. Returns 1 when it fits, 0 when it does not or no
// password is in force. A short read goes to failRead.
int verifyPassword()
{
    ExtractState &s = extractState;
    uint8_t header[ENCRYPTION_HEADER_SIZE];
    readArchive(header, sizeof header);
    s.dataLeft -= ENCRYPTION_HEADER_SIZE;
    if (!passwordInForce())
        return 0;
    return checkEncryptionHeader(header) == 0 ? 1 : 0;
}
