// Authenticode on Linux: the PKCS#12 checks and the signature check with OpenSSL's libcrypto,
// the signing itself by osslsigncode.
#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pe_image.h"
#include "platform.h"
#include "qndist_options.h"
#include "setup_catalogue.h"
#include "signing.h"

// SpcIndirectDataContent: the content type of an Authenticode signature.
static const char SPC_INDIRECT_DATA_OID[] = "1.3.6.1.4.1.311.2.1.4";
// The signer program and the description every signature of ours carries.
static const char SIGNER_NAME[] = "osslsigncode";
static const char SIGNATURE_DESCRIPTION[] = "Quarno Setup";
// A password file holds one line; anything longer than this is not one.
constexpr size_t PASSWORD_FILE_LIMIT = 4096;
// The part of the signer's output kept for a failure message.
constexpr size_t SIGNER_OUTPUT_LIMIT = 8192;

static void signError(const std::string &text)
{
    std::fprintf(stderr, "qndist pack: %s\n", text.c_str());
}

// A certificate's subject on one line, "CN=..., O=...", in the certificate's own order.
static std::string subjectOf(X509 *certificate)
{
    BIO *text = BIO_new(BIO_s_mem());
    if (!text)
        return "?";
    unsigned long flags = (XN_FLAG_RFC2253 & ~XN_FLAG_DN_REV & ~XN_FLAG_SEP_MASK & ~ASN1_STRFLGS_ESC_MSB) |
                          XN_FLAG_SEP_CPLUS_SPC;
    X509_NAME_print_ex(text, X509_get_subject_name(certificate), 0, flags);
    char *bytes = nullptr;
    long size = BIO_get_mem_data(text, &bytes);
    std::string subject(bytes ? bytes : "", size > 0 ? static_cast<size_t>(size) : 0);
    BIO_free(text);
    return subject;
}

// Reads the first line of a password file (without its line end) into *password. Prints the
// refusal and returns false when the file cannot be read or is no one-line file.
static bool readPasswordFile(const std::string &path, std::string *password)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        signError("cannot read the password file " + path + ": " + lastSystemError());
        return false;
    }
    char buffer[PASSWORD_FILE_LIMIT + 1];
    size_t size = std::fread(buffer, 1, sizeof buffer, file);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || size > PASSWORD_FILE_LIMIT) {
        OPENSSL_cleanse(buffer, sizeof buffer);
        signError(failed ? "cannot read the password file " + path
                         : "the password file " + path + " is longer than a password");
        return false;
    }
    // Notepad starts a UTF-8 file with a byte-order mark; it is no part of the password.
    size_t start = size >= 3 && std::memcmp(buffer, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    size_t end = start;
    while (end < size && buffer[end] != '\n')
        end++;
    if (end > start && buffer[end - 1] == '\r')
        end--;
    password->assign(buffer + start, end - start);
    OPENSSL_cleanse(buffer, sizeof buffer);
    return true;
}

// The full path of a program found on PATH, or "".
static std::string findOnPath(const char *program)
{
    const char *path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            std::string candidate = joinPath(folder, program);
            FileFacts facts;
            if (readFileFacts(candidate, &facts) && !facts.isFolder && access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return "";
}

// Opens the PKCS#12 file with the password and checks its key and certificate. Fills
// plan->subject; prints the refusal and returns false otherwise.
static bool checkSigningKey(SigningPlan *plan)
{
    // PKCS#12 files exported by older Windows use ciphers that OpenSSL keeps in its legacy
    // provider; the default provider must then be loaded by name as well.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    ERR_clear_error();

    BIO *in = BIO_new_file(plan->pfxPath.c_str(), "rb");
    if (!in) {
        signError("cannot read the PKCS#12 file " + plan->pfxPath + ": " + lastSystemError());
        return false;
    }
    PKCS12 *p12 = d2i_PKCS12_bio(in, nullptr);
    BIO_free(in);
    if (!p12) {
        ERR_clear_error();
        signError(plan->pfxPath + " is not a PKCS#12 file (.pfx or .p12 with key and certificate)");
        return false;
    }
    const char *password = plan->password.c_str();
    int length = static_cast<int>(plan->password.size());
    bool macHolds = !PKCS12_mac_present(p12) || PKCS12_verify_mac(p12, password, length) ||
                    (length == 0 && PKCS12_verify_mac(p12, nullptr, 0));
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    STACK_OF(X509) *chain = nullptr;
    bool parsed = macHolds && PKCS12_parse(p12, password, &key, &certificate, &chain);
    PKCS12_free(p12);
    ERR_clear_error();
    bool ok = false;
    if (!macHolds)
        signError("wrong password for " + plan->pfxPath);
    else if (!parsed)
        signError("cannot read the key and certificate of " + plan->pfxPath + " with this password");
    else if (!key)
        signError(plan->pfxPath + " holds no private key");
    else if (!certificate)
        signError(plan->pfxPath + " holds no certificate for its private key");
    else if (!X509_check_private_key(certificate, key))
        signError("the private key of " + plan->pfxPath + " does not belong to its certificate");
    else {
        plan->subject = subjectOf(certificate);
        // No extended key usage means every use, as Windows reads it; a listed one must include
        // code signing, and a key usage, when present, must allow signatures.
        uint32_t flags = X509_get_extension_flags(certificate);
        bool forCode = (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) != 0 &&
                       (!(flags & EXFLAG_KUSAGE) || (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE));
        if (!forCode)
            signError("the certificate of " + plan->pfxPath + " (" + plan->subject +
                      ") is not for code signing: its key usage does not include it");
        ok = forCode;
    }
    ERR_clear_error();
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(chain, X509_free);
    return ok;
}

// From here on the process holds the password: no core dump may write it out (a crash, or a
// SIGQUIT while the signer runs), and the signer inherits the limit. Not dumpable also keeps
// other programs of the user from reading the process's memory.
static void keepOutOfCoreDumps()
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

// Keeps the password's bytes out of swap where the system lets this process lock memory; where
// it does not, signing goes on (core dumps are off either way).
static void keepOutOfSwap(std::string *secret)
{
    mlock(&(*secret)[0], secret->capacity() + 1);
}

// Checks everything signing needs before pack writes a byte.
bool prepareSigning(const QndistOptions &options, SigningPlan *plan)
{
    plan->pfxPath = options.signPfx;
    plan->timestampUrl = options.timestampUrl;
    plan->signerProgram = findOnPath(SIGNER_NAME);
    if (plan->signerProgram.empty()) {
        signError(std::string("cannot sign: ") + SIGNER_NAME + " is not installed (Debian package " + SIGNER_NAME + ")");
        return false;
    }
    keepOutOfCoreDumps();
    plan->password.reserve(PASSWORD_FILE_LIMIT);  // its bytes stay where they are locked
    keepOutOfSwap(&plan->password);
    if (!readPasswordFile(options.signPasswordFile, &plan->password))
        return false;
    return checkSigningKey(plan);
}

void forgetSigningPlan(SigningPlan *plan)
{
    if (!plan->password.empty())
        OPENSSL_cleanse(&plan->password[0], plan->password.size());
    plan->password.clear();
}

// Runs the signer: the password goes through a pipe on its standard input, never the command
// line or a file. An interruption meanwhile is passed on to it, and it is waited for. Returns
// true when it ends with 0; *output keeps the end of what it printed.
static bool runSigner(const SigningPlan &plan, const std::string &from, const std::string &to, std::string *output)
{
    std::vector<const char *> argv = {plan.signerProgram.c_str(), "sign", "-pkcs12", plan.pfxPath.c_str(),
                                      "-h", "sha256", "-n", SIGNATURE_DESCRIPTION};
    // osslsigncode refuses an empty password file; without -readpass it opens the file with none.
    if (!plan.password.empty()) {
        argv.push_back("-readpass");
        argv.push_back("/dev/stdin");
    }
    if (!plan.timestampUrl.empty()) {
        argv.push_back("-ts");
        argv.push_back(plan.timestampUrl.c_str());
    }
    for (const char *tail : {"-in", from.c_str(), "-out", to.c_str()})
        argv.push_back(tail);
    argv.push_back(nullptr);

    int passwordPipe[2], outputPipe[2];
    if (pipe2(passwordPipe, O_CLOEXEC) != 0) {
        *output = "cannot make a pipe: " + lastSystemError();
        return false;
    }
    if (pipe2(outputPipe, O_CLOEXEC) != 0) {
        *output = "cannot make a pipe: " + lastSystemError();
        close(passwordPipe[0]);
        close(passwordPipe[1]);
        return false;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(passwordPipe[0], STDIN_FILENO);
        dup2(outputPipe[1], STDOUT_FILENO);
        dup2(outputPipe[1], STDERR_FILENO);
        execv(argv[0], const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    close(passwordPipe[0]);
    close(outputPipe[1]);
    if (child > 0)
        passInterruptionTo(child);
    if (child < 0) {
        *output = "cannot start " + plan.signerProgram + ": " + lastSystemError();
        close(passwordPipe[1]);
        close(outputPipe[0]);
        return false;
    }
    // A signer that ends before reading must not end qndist with SIGPIPE.
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    const char *password = plan.password.data();
    for (size_t left = plan.password.size(); left > 0;) {
        ssize_t wrote = write(passwordPipe[1], password, left);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        password += wrote;
        left -= static_cast<size_t>(wrote);
    }
    close(passwordPipe[1]);
    std::signal(SIGPIPE, previous);
    char buffer[1024];
    for (ssize_t got; (got = read(outputPipe[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        output->append(buffer, static_cast<size_t>(got));
        if (output->size() > SIGNER_OUTPUT_LIMIT)
            output->erase(0, output->size() - SIGNER_OUTPUT_LIMIT);
    }
    close(outputPipe[0]);
    // The signer's end is waited for without reaping it: until it is reaped, its process id is
    // its own, so an interruption until then signals nobody else. Then it is no target, and reaped.
    siginfo_t ended;
    int waited;
    while ((waited = waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
    }
    passInterruptionTo(0);
    int status = -1;
    pid_t reaped;
    while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0 || reaped < 0) {
        output->append("\ncannot wait for " + plan.signerProgram + ": " + lastSystemError());
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Signs from into to with osslsigncode; on failure prints what the signer said and leaves no to.
bool signProgram(const SigningPlan &plan, const std::string &from, const std::string &to)
{
    std::remove(to.c_str());
    std::string output;
    bool ok = runSigner(plan, from, to, &output);
    FileFacts facts;
    if (ok && !readFileFacts(to, &facts)) {
        ok = false;
        output += "\n(no signed file was written)";
    }
    if (!ok) {
        std::remove(to.c_str());
        size_t first = output.find_first_not_of("\r\n");
        output.erase(0, first == std::string::npos ? output.size() : first);
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
            output.pop_back();
        signError(std::string(SIGNER_NAME) + " could not sign " + from + ":\n" + output);
    }
    return ok;
}

// ---- the check of a signature ----

// The digest that SpcIndirectDataContent carries, its algorithm, and the content octets that
// the signer's messageDigest attribute covers.
struct SignedDigest {
    const EVP_MD *algorithm = nullptr;
    std::string digest;
    const unsigned char *content = nullptr;
    long contentSize = 0;
};

// Reads the signed digest and finds its algorithm; false when it is none that libcrypto knows.
static bool readSignedDigest(const ASN1_STRING *sequence, SignedDigest *signedDigest)
{
    IndirectData indirect;
    if (!readIndirectData(ASN1_STRING_get0_data(sequence), static_cast<size_t>(ASN1_STRING_length(sequence)),
                          &indirect))
        return false;
    const unsigned char *at = indirect.algorithm;
    ASN1_OBJECT *oid = d2i_ASN1_OBJECT(nullptr, &at, static_cast<long>(indirect.algorithmSize));
    if (!oid)
        return false;
    signedDigest->algorithm = EVP_get_digestbyobj(oid);
    ASN1_OBJECT_free(oid);
    signedDigest->digest = indirect.digest;
    signedDigest->content = indirect.content;
    signedDigest->contentSize = static_cast<long>(indirect.contentSize);
    return signedDigest->algorithm != nullptr;
}

static void hashBytes(void *context, const unsigned char *bytes, size_t size)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(context), bytes, size);
}

// Checks the signature of a PE file: the signed digest against the file's own, and the signer's
// signature over it. The certificate chain is not judged.
SignatureReport checkSignature(const std::string &path)
{
    SignatureReport report;
    SignatureLayout layout;
    std::string blob;
    if (!loadSignatureBlob(path, &layout, &report, &blob))
        return report;
    const unsigned char *der = reinterpret_cast<const unsigned char *>(blob.data());
    PKCS7 *p7 = d2i_PKCS7(nullptr, &der, static_cast<long>(blob.size()));
    std::string padding = blob.substr(static_cast<size_t>(der - reinterpret_cast<const unsigned char *>(blob.data())));
    STACK_OF(X509) *signers = nullptr;
    SignedDigest signedDigest;
    EVP_MD_CTX *hash = nullptr;
    do {
        if (!p7 || !PKCS7_type_is_signed(p7) || !p7->d.sign->contents) {
            report.detail = "it is not PKCS#7 signed data";
            break;
        }
        if (padding.size() > SIGNATURE_PADDING_LIMIT || padding.find_first_not_of('\0') != std::string::npos) {
            report.detail = std::to_string(padding.size()) + " bytes follow the signed data in its certificate";
            break;
        }
        PKCS7 *inner = p7->d.sign->contents;
        char oid[64];
        OBJ_obj2txt(oid, sizeof oid, inner->type, 1);
        if (std::strcmp(oid, SPC_INDIRECT_DATA_OID) != 0 || !inner->d.other ||
            inner->d.other->type != V_ASN1_SEQUENCE ||
            !readSignedDigest(inner->d.other->value.sequence, &signedDigest)) {
            report.detail = "it carries no Authenticode digest this tool reads";
            break;
        }
        report.digestName = OBJ_nid2sn(EVP_MD_get_type(signedDigest.algorithm));
        signers = PKCS7_get0_signers(p7, nullptr, 0);
        if (!signers || sk_X509_num(signers) != 1) {
            report.detail = "its signer's certificate is not in it";
            break;
        }
        report.subject = subjectOf(sk_X509_value(signers, 0));

        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestSize = 0;
        hash = EVP_MD_CTX_new();
        if (!hash || !EVP_DigestInit_ex(hash, signedDigest.algorithm, nullptr) ||
            !forEachSignedRange(path, layout, hashBytes, hash) || !EVP_DigestFinal_ex(hash, digest, &digestSize)) {
            report.detail = "cannot read " + path + " to compute its digest";
            break;
        }
        std::string fileDigest(reinterpret_cast<const char *>(digest), digestSize);
        if (fileDigest != signedDigest.digest || layout.trailingBytes) {
            report.state = SIGNATURE_CHANGED;
            const unsigned char *signedBytes = reinterpret_cast<const unsigned char *>(signedDigest.digest.data());
            report.detail = layout.trailingBytes
                                ? std::to_string(layout.trailingBytes) + " bytes follow the signature"
                                : "the signed " + report.digestName + " digest is " +
                                      hexOf(signedBytes, signedDigest.digest.size()) + ", the file's is " +
                                      hexOf(digest, digestSize);
            break;
        }
        BIO *content = BIO_new_mem_buf(signedDigest.content, static_cast<int>(signedDigest.contentSize));
        int holds = content && PKCS7_verify(p7, nullptr, nullptr, content, nullptr, PKCS7_NOVERIFY | PKCS7_BINARY);
        BIO_free(content);
        if (holds != 1) {
            report.detail = "the signer's signature does not hold over the signed digest";
            break;
        }
        // Unsigned attributes lie outside the signature; only a time stamp or a nested signature,
        // each checkable in itself, may be there.
        PKCS7_SIGNER_INFO *signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
        STACK_OF(X509_ATTRIBUTE) *unsignedAttributes = signer ? signer->unauth_attr : nullptr;
        for (int i = 0; i < sk_X509_ATTRIBUTE_num(unsignedAttributes); i++) {
            OBJ_obj2txt(oid, sizeof oid, X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(unsignedAttributes, i)), 1);
            if (!isAllowedUnsignedAttribute(oid))
                report.detail = std::string("its signer carries an unauthenticated attribute (") + oid +
                                ") that is neither a time stamp nor a nested signature";
        }
        if (!report.detail.empty())
            break;
        report.state = SIGNATURE_INTACT;
    } while (false);
    ERR_clear_error();
    EVP_MD_CTX_free(hash);
    sk_X509_free(signers);
    PKCS7_free(p7);
    return report;
}
