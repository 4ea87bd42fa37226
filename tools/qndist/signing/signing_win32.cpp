// Authenticode in the Windows build: it has no signer; it checks a signature with the system's
// crypto API (CryptMsg for the PKCS#7 signed data, CryptoAPI hashes for the file's digest).
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <cstring>

#include "pe_image.h"
#include "platform.h"
#include "qndist_options.h"
#include "setup_catalogue.h"
#include "signing.h"

// SpcIndirectDataContent: the content type of an Authenticode signature.
static const char SPC_INDIRECT_DATA_OID[] = "1.3.6.1.4.1.311.2.1.4";
constexpr DWORD MESSAGE_ENCODING = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Signers pad the signed data to 8 bytes; more than that after it is signed by nobody.

// The digests an Authenticode signature may name, by the DER of their object identifier.
struct DigestKind {
    const char *name;
    ALG_ID algorithm;
    BYTE oid[11];   // tag, length and value of the OBJECT IDENTIFIER
    size_t oidSize;
};
static const DigestKind DIGEST_KINDS[] = {
    {"SHA256", CALG_SHA_256, {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 11},
    {"SHA384", CALG_SHA_384, {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 11},
    {"SHA512", CALG_SHA_512, {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 11},
    {"SHA1", CALG_SHA1, {0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a}, 7},
};

// The Windows build carries no signer: signing runs on Linux with osslsigncode.
bool prepareSigning(const QndistOptions &, SigningPlan *)
{
    std::fputs("qndist pack: this Windows build of qndist cannot sign; sign with the Linux build "
               "(it signs with osslsigncode)\n",
               stderr);
    return false;
}

bool signProgram(const SigningPlan &, const std::string &, const std::string &)
{
    return false;
}

void forgetSigningPlan(SigningPlan *plan)
{
    SecureZeroMemory(&plan->password[0], plan->password.size());
    plan->password.clear();
}

// The digest that SpcIndirectDataContent carries, and the content octets that the signer's
// messageDigest attribute covers.
struct SignedDigest {
    const DigestKind *kind = nullptr;
    std::string digest;
    const BYTE *content = nullptr;
    long contentSize = 0;
};

// Reads the signed digest and names its algorithm; false when it is none that this tool knows.
static bool readSignedDigest(const std::string &encoded, SignedDigest *signedDigest)
{
    IndirectData indirect;
    if (!readIndirectData(reinterpret_cast<const BYTE *>(encoded.data()), encoded.size(), &indirect))
        return false;
    for (const DigestKind &kind : DIGEST_KINDS)
        if (indirect.algorithmSize >= kind.oidSize && std::memcmp(indirect.algorithm, kind.oid, kind.oidSize) == 0)
            signedDigest->kind = &kind;
    signedDigest->digest = indirect.digest;
    signedDigest->content = indirect.content;
    signedDigest->contentSize = static_cast<long>(indirect.contentSize);
    return signedDigest->kind != nullptr;
}

// A parameter of a decoded message, however long the system says it is.
static bool messageParameter(HCRYPTMSG message, DWORD type, DWORD index, std::string *value)
{
    DWORD size = 0;
    if (!CryptMsgGetParam(message, type, index, nullptr, &size))
        return false;
    value->assign(size, '\0');
    if (size && !CryptMsgGetParam(message, type, index, &(*value)[0], &size))
        return false;
    value->resize(size);
    return true;
}

// A CryptoAPI hash being fed; ok clears on the first failure.
struct HashFeed {
    HCRYPTHASH hash;
    bool ok;
};

static void hashBytes(void *context, const unsigned char *bytes, size_t size)
{
    HashFeed *feed = static_cast<HashFeed *>(context);
    if (feed->ok && !CryptHashData(feed->hash, bytes, static_cast<DWORD>(size), 0))
        feed->ok = false;
}

// Hashes what feed gives with the algorithm; false when the system cannot.
static bool computeDigest(ALG_ID algorithm, bool (*feed)(void *context, HashFeed *hash), void *context,
                          std::string *digest)
{
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    bool ok = CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
              CryptCreateHash(provider, algorithm, 0, 0, &hash);
    if (ok) {
        HashFeed hashFeed = {hash, true};
        ok = feed(context, &hashFeed) && hashFeed.ok;
    }
    BYTE value[64];  // SHA-512 at most
    DWORD size = sizeof value;
    ok = ok && CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0);
    if (ok)
        digest->assign(reinterpret_cast<const char *>(value), size);
    if (hash)
        CryptDestroyHash(hash);
    if (provider)
        CryptReleaseContext(provider, 0);
    return ok;
}

// The file's Authenticode digest: the ranges pe_signature.cpp names.
struct FileToHash {
    const std::string *path;
    const SignatureLayout *layout;
};
static bool feedFile(void *context, HashFeed *hash)
{
    const FileToHash *file = static_cast<const FileToHash *>(context);
    return forEachSignedRange(*file->path, *file->layout, hashBytes, hash);
}

// Bytes in memory.
struct BytesToHash {
    const BYTE *bytes;
    size_t size;
};
static bool feedBytes(void *context, HashFeed *hash)
{
    const BytesToHash *bytes = static_cast<const BytesToHash *>(context);
    hashBytes(hash, bytes->bytes, bytes->size);
    return true;
}

// A digest held in a string, in hexadecimal.
static std::string hexOf(const std::string &bytes)
{
    return hexOf(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

// The value of the signer's messageDigest attribute (an OCTET STRING), or "" when it has none.
static std::string messageDigestAttribute(HCRYPTMSG message)
{
    std::string buffer;
    if (!messageParameter(message, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, &buffer) || buffer.size() < sizeof(CRYPT_ATTRIBUTES))
        return "";
    const CRYPT_ATTRIBUTES *attributes = reinterpret_cast<const CRYPT_ATTRIBUTES *>(buffer.data());
    for (DWORD i = 0; i < attributes->cAttr; i++) {
        const CRYPT_ATTRIBUTE &attribute = attributes->rgAttr[i];
        if (std::strcmp(attribute.pszObjId, szOID_PKCS_9_MESSAGE_DIGEST) != 0 || attribute.cValue != 1)
            continue;
        const BYTE *at = attribute.rgValue[0].pbData;
        long length = derEnter(&at, at + attribute.rgValue[0].cbData, DER_OCTET_STRING);
        if (length > 0)
            return std::string(reinterpret_cast<const char *>(at), static_cast<size_t>(length));
    }
    return "";
}

// The first unsigned attribute of the signer that is neither a time stamp nor a nested signature,
// or "" when there is none.
static std::string unexpectedUnsignedAttribute(HCRYPTMSG message)
{
    std::string buffer;
    if (!messageParameter(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, &buffer) || buffer.size() < sizeof(CRYPT_ATTRIBUTES))
        return "";  // none
    const CRYPT_ATTRIBUTES *attributes = reinterpret_cast<const CRYPT_ATTRIBUTES *>(buffer.data());
    for (DWORD i = 0; i < attributes->cAttr; i++)
        if (!isAllowedUnsignedAttribute(attributes->rgAttr[i].pszObjId))
            return attributes->rgAttr[i].pszObjId;
    return "";
}

// Checks the decoded signed data against the file: the signed digest against the file's own,
// the signer's messageDigest against the signed content, and the signer's signature over it.
static void checkSignedData(HCRYPTMSG message, const std::string &path, const SignatureLayout &layout,
                            SignatureReport *report)
{
    std::string text, content, signerInfo, certificateInfo;
    if (!messageParameter(message, CMSG_INNER_CONTENT_TYPE_PARAM, 0, &text) ||
        std::strcmp(text.c_str(), SPC_INDIRECT_DATA_OID) != 0 ||
        !messageParameter(message, CMSG_CONTENT_PARAM, 0, &content)) {
        report->detail = "it carries no Authenticode digest this tool reads";
        return;
    }
    SignedDigest signedDigest;
    if (!readSignedDigest(content, &signedDigest)) {
        report->detail = "it carries no Authenticode digest this tool reads";
        return;
    }
    report->digestName = signedDigest.kind->name;

    DWORD signers = 0, size = sizeof signers;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size) || signers != 1 ||
        !messageParameter(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, &certificateInfo) ||
        !messageParameter(message, CMSG_SIGNER_INFO_PARAM, 0, &signerInfo)) {
        report->detail = "it does not name exactly one signer";
        return;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, MESSAGE_ENCODING, 0, 0, message);
    PCCERT_CONTEXT certificate =
        store ? CertGetSubjectCertificateFromStore(store, MESSAGE_ENCODING,
                                                   reinterpret_cast<PCERT_INFO>(&certificateInfo[0]))
              : nullptr;
    do {
        if (!certificate) {
            report->detail = "its signer's certificate is not in it";
            break;
        }
        char subject[512];
        DWORD length = CertNameToStrA(X509_ASN_ENCODING, &certificate->pCertInfo->Subject,
                                      CERT_X500_NAME_STR, subject, sizeof subject);
        report->subject = length > 1 ? subject : "?";

        std::string fileDigest;
        FileToHash file = {&path, &layout};
        if (!computeDigest(signedDigest.kind->algorithm, feedFile, &file, &fileDigest)) {
            report->detail = "cannot compute the " + report->digestName + " digest of " + path + ": " +
                             lastSystemError();
            break;
        }
        if (fileDigest != signedDigest.digest || layout.trailingBytes) {
            report->state = SIGNATURE_CHANGED;
            report->detail = layout.trailingBytes ? std::to_string(layout.trailingBytes) + " bytes follow the signature"
                                                  : "the signed " + report->digestName + " digest is " +
                                                        hexOf(signedDigest.digest) + ", the file's is " +
                                                        hexOf(fileDigest);
            break;
        }
        // The signer signs its attributes; their messageDigest ties them to the signed content.
        const CMSG_SIGNER_INFO *signer = reinterpret_cast<const CMSG_SIGNER_INFO *>(signerInfo.data());
        ALG_ID signerAlgorithm = CertOIDToAlgId(signer->HashAlgorithm.pszObjId);
        std::string attributeDigest = messageDigestAttribute(message), contentDigest;
        BytesToHash signedContent = {signedDigest.content, static_cast<size_t>(signedDigest.contentSize)};
        if (attributeDigest.empty() || !signerAlgorithm ||
            !computeDigest(signerAlgorithm, feedBytes, &signedContent, &contentDigest) ||
            contentDigest != attributeDigest) {
            report->detail = "the signer's signed attributes do not match the signed digest";
            break;
        }
        if (!CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE, certificate->pCertInfo)) {
            report->detail = "the signer's signature does not hold over the signed digest";
            break;
        }
        // Unsigned attributes lie outside the signature; only a time stamp or a nested signature,
        // each checkable in itself, may be there.
        std::string unexpected = unexpectedUnsignedAttribute(message);
        if (!unexpected.empty()) {
            report->detail = "its signer carries an unauthenticated attribute (" + unexpected +
                             ") that is neither a time stamp nor a nested signature";
            break;
        }
        report->state = SIGNATURE_INTACT;
    } while (false);
    if (certificate)
        CertFreeCertificateContext(certificate);
    if (store)
        CertCloseStore(store, 0);
}

// Checks the signature of a PE file; the certificate chain is not judged.
SignatureReport checkSignature(const std::string &path)
{
    SignatureReport report;
    SignatureLayout layout;
    std::string blob;
    if (!loadSignatureBlob(path, &layout, &report, &blob))
        return report;
    // The signed data is one DER element; only zero padding may follow it.
    const BYTE *start = reinterpret_cast<const BYTE *>(blob.data());
    const BYTE *at = start;
    long length = derEnter(&at, start + blob.size(), DER_SEQUENCE);
    if (length < 0) {
        report.detail = "it is not PKCS#7 signed data";
        return report;
    }
    size_t signedSize = static_cast<size_t>(at - start) + static_cast<size_t>(length);
    std::string padding = blob.substr(signedSize);
    if (padding.size() > SIGNATURE_PADDING_LIMIT || padding.find_first_not_of('\0') != std::string::npos) {
        report.detail = std::to_string(padding.size()) + " bytes follow the signed data in its certificate";
        return report;
    }
    HCRYPTMSG message = CryptMsgOpenToDecode(MESSAGE_ENCODING, 0, 0, 0, nullptr, nullptr);
    if (!message || !CryptMsgUpdate(message, start, static_cast<DWORD>(signedSize), TRUE))
        report.detail = "it is not PKCS#7 signed data";
    else
        checkSignedData(message, path, layout, &report);
    if (message)
        CryptMsgClose(message);
    return report;
}
