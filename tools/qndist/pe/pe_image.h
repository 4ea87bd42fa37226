// Reading a PE file: is it a Windows GUI program, where its signature and its resources lie,
// and the DER of the signed data (pe_signature.cpp, pe_resource.cpp; portable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Where a PE file keeps its signature (pe_signature.cpp, portable).
struct SignatureLayout {
    bool signedFile = false;          // the headers name a certificate table
    uint64_t fileSize = 0;
    uint32_t checksumOffset = 0;      // PE checksum field: left out of the signed digest
    uint32_t securityEntryOffset = 0; // the certificate table's directory entry: left out too
    uint32_t tableOffset = 0;         // the certificate table (the file's size when unsigned)
    uint32_t tableSize = 0;
    uint64_t trailingBytes = 0;       // bytes after the table: covered by no signature
};

// The most bytes a setup program is read with: SETUP.EXE is read whole, and holds about 130 KB.
constexpr uint64_t SETUP_PROGRAM_LIMIT = 64u << 20;

// True when the bytes are a 32-bit Windows GUI program (an i386 PE32 image, no library, its
// sections within the file and before any certificate table); otherwise false with what it is
// instead in *problem ("it is a console program"). With benchTwin an x86-64 PE32+ image is taken
// instead: the install benchmark's twin, which is never shipped.
bool isWindowsGuiImage(const std::string &image, std::string *problem, bool benchTwin = false);
// What the check above takes, for the refusal's text: "a 32-bit Windows GUI program", or with
// benchTwin "an x86-64 Windows GUI program".
const char *wantedSetupKind(bool benchTwin);
// The same check of a file, read whole.
bool isWindowsGuiProgram(const std::string &path, std::string *problem, bool benchTwin = false);
// True for the unsigned attributes of a signer that a signature may carry: time stamps and nested
// signatures. Any other would be bytes nobody signed.
bool isAllowedUnsignedAttribute(const char *oid);

// Reads a PE file's signature layout; false with the reason when it is no PE file (signedFile
// clear) or its certificate table lies outside the file (signedFile set).
bool readSignatureLayout(const std::string &path, SignatureLayout *layout, std::string *problem);
// Reads the PKCS#7 signed data of the table's only certificate, with up to 7 bytes of padding
// after it; false with the reason (also when the table holds more than that certificate).
bool readSignatureBlob(const std::string &path, const SignatureLayout &layout, std::string *blob,
                       std::string *problem);
// Feeds the bytes the Authenticode digest covers to consume, in file order; false on a read error.
bool forEachSignedRange(const std::string &path, const SignatureLayout &layout,
                        void (*consume)(void *context, const unsigned char *bytes, size_t size), void *context);

// ---- DER, as Authenticode's signed data uses it (definite lengths only) ----
enum : unsigned char { DER_SEQUENCE = 0x30, DER_OCTET_STRING = 0x04 };
// Signers pad the signed data to 8 bytes with zeros; more, or other bytes, are signed by nobody.
constexpr size_t SIGNATURE_PADDING_LIMIT = 7;

// One DER element with the expected tag at *at: moves *at past its header and returns its content
// length, or -1 when the tag differs or the element does not fit before end.
long derEnter(const unsigned char **at, const unsigned char *end, unsigned char expectedTag);

// What SpcIndirectDataContent carries: the content octets that the signer's messageDigest covers
// (the content without its outer header), the digest's AlgorithmIdentifier content (the object
// identifier's DER first) and the signed digest itself. Pointers into the data read.
struct IndirectData {
    const unsigned char *content = nullptr;
    size_t contentSize = 0;
    const unsigned char *algorithm = nullptr;
    size_t algorithmSize = 0;
    std::string digest;
};
// Reads SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
// messageDigest DigestInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING } }; false when the
// data is not that.
bool readIndirectData(const unsigned char *data, size_t size, IndirectData *indirect);

// What verify learns about SETUP.EXE's signature.
enum SignatureState {
    SIGNATURE_NONE,       // no signature
    SIGNATURE_INTACT,     // the signed digest matches the file and the signer's signature holds
    SIGNATURE_CHANGED,    // the file was changed after signing: its digest is not the signed one
    SIGNATURE_DAMAGED     // a signature is there but cannot be read or does not hold
};
struct SignatureReport {
    SignatureState state = SIGNATURE_NONE;
    std::string digestName;  // the signed digest's algorithm, e.g. "SHA256"
    std::string subject;     // the signer certificate's subject
    std::string detail;      // why it is changed, damaged or no Windows program
};

// The first steps of every check: reads the signature layout and the signed data of a PE file.
// Returns true with report->state SIGNATURE_DAMAGED until the caller's check settles it; false
// when the report is already final (no signature, no PE file, or a table that cannot be read).
bool loadSignatureBlob(const std::string &path, SignatureLayout *layout, SignatureReport *report,
                       std::string *blob);

enum ResourceLookup {
    RESOURCE_FOUND,          // *offset and *size tell where its data lies in the file
    RESOURCE_ABSENT,         // the program has no such resource
    RESOURCE_DAMAGED,        // its resource directory points outside itself or the file
    RESOURCE_NOT_A_PROGRAM,  // no PE headers
};
// Finds the data of the resource of type `type` and name `name` (both by name, case ignored; the
// first language) in the bytes of a PE file.
ResourceLookup findNamedResource(const std::string &bytes, const char *type, const char *name, uint64_t *offset,
                                 uint32_t *size);
