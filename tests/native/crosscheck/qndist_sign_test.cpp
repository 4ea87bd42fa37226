// qndist pack --sign and verify's signature check, against osslsigncode's own verify. The keys
// are throw-away ones made here with openssl: a root, a code-signing certificate it issued and
// a web-server certificate; the setup program is a small Windows program made by mingw-w64.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "crosscheck_support.h"

namespace {

const char PASSWORD[] = "correct horse 7";  // with a blank, to see that the whole line is taken
const char *const LOOSE[] = {"README.TXT", "QUARNO.TXT", "LICENSE.TXT", "VENDOR.TXT",
                             "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT"};

std::string q(const std::string &text)
{
    return shellQuote(text);
}

std::string qndist(const std::string &arguments)
{
    return q(qndistPath()) + " " + arguments;
}

std::string mtimeOf(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "none";
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

uint32_t little32At(const std::string &bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

void putLittle32(std::string *bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes->at(at + i) = static_cast<char>(value >> (8 * i));
}

// Appends 104 bytes to a signed PE32 file, whose certificate table ends it, and counts them in
// the table's directory entry (outside the signed digest); with alsoLength, in the certificate's
// own length too. Nobody signed those bytes.
void growCertificateTable(const std::string &path, bool alsoLength)
{
    const uint32_t extra = 104;
    std::string bytes = readWholeFile(path);
    size_t entry = little32At(bytes, 0x3c) + 24 + 96 + 4 * 8;  // optional header, directories, security
    uint32_t tableOffset = little32At(bytes, entry);
    ASSERT_EQ(tableOffset + little32At(bytes, entry + 4), bytes.size());
    bytes.append(extra, 'Q');
    putLittle32(&bytes, entry + 4, little32At(bytes, entry + 4) + extra);
    if (alsoLength)
        putLittle32(&bytes, tableOffset, little32At(bytes, tableOffset) + extra);
    writeWholeFile(path, bytes);
}

// The keys, the product and the setup program, made once for all tests of this file.
class QndistSigning : public ::testing::Test {
protected:
    static TempFolder *kit;
    static std::string at(const std::string &name) { return kit->at(name); }

    static void SetUpTestSuite()
    {
        kit = new TempFolder();
        const std::string script =
            "set -e\n"
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Quarno Test Root' -keyout root.key "
            "-out root.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign 2>/dev/null\n"
            "issue() {\n"
            "  openssl req -newkey rsa:2048 -nodes -subj \"$2\" -keyout $1.key -out $1.csr 2>/dev/null\n"
            "  printf 'extendedKeyUsage=%s\\nkeyUsage=digitalSignature\\n' $3 > $1.ext\n"
            "  openssl x509 -req -in $1.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 "
            "-extfile $1.ext -out $1.pem 2>/dev/null\n"
            "  openssl pkcs12 -export -inkey $1.key -in $1.pem -certfile root.pem -passout file:password "
            "-out $1.pfx\n"
            "}\n"
            "printf '%s\\n' \"$PASSWORD\" > password\n"
            "issue signer '/CN=Quarno Test Signer/O=Quarno Release' codeSigning\n"
            "openssl pkcs12 -export -inkey signer.key -in signer.pem -passout pass: -out no-password.pfx\n"
            "issue web '/CN=www.quarno.test' serverAuth\n"
            "rm -f *.key\n"
            "printf 'int main(void) { return 0; }\\n' > setup.c\n"
            "i686-w64-mingw32-gcc -O1 -s -o SETUP.EXE setup.c\n"
            "touch -d '2024-02-29 12:34:56.123456789' SETUP.EXE\n"
            "mkdir product\n"
            "head -c 40000 /bin/bash > product/QUARNO32.EXE\n"
            "for f in README.TXT QUARNO.TXT LICENSE.TXT VENDOR.TXT WHATSNEW.TXT FILE_ID.DIZ ORDER.TXT; do\n"
            "  echo \"loose file $f\" > product/$f\n"
            "done\n";
        writeWholeFile(at("make-kit.sh"), script);
        std::string output;
        ASSERT_EQ(runShellCapture("cd " + q(kit->path) + " && PASSWORD=" + q(PASSWORD) + " TZ=UTC bash make-kit.sh",
                                  &output),
                  0)
            << output;
    }
    static void TearDownTestSuite()
    {
        delete kit;
        kit = nullptr;
    }

    TempFolder temp;

    // qndist pack of the kit's product into DIST (below this test's folder), with extra options.
    int pack(const std::string &dist, const std::string &extra, std::string *output, const std::string &env = "")
    {
        return runShellCapture(env + qndist("pack " + q(at("product")) + " " + q(at("SETUP.EXE")) + " " +
                                            q(temp.at(dist)) + " " + extra),
                               output);
    }
    std::string signWith(const std::string &pfx)
    {
        return "--sign " + q(at(pfx)) + " --sign-password-file " + q(at("password"));
    }
};

TempFolder *QndistSigning::kit = nullptr;

// A signed distribution: osslsigncode's verify accepts it against the root, qndist verify
// reports the signer and an intact signature, and the loose files carry the signed file's time.
TEST_F(QndistSigning, SignedPackPassesBothVerifiers)
{
    std::string output;
    ASSERT_EQ(pack("dist", signWith("signer.pfx"), &output), 0) << output;
    EXPECT_EQ(output.find(PASSWORD), std::string::npos) << "the password was printed";
    std::string dist = temp.at("dist");
    std::vector<std::string> names = listFolder(dist);
    EXPECT_EQ(names.size(), 9u) << "a signing leftover stayed in the distribution";

    std::string setup = dist + "/SETUP.EXE";
    EXPECT_NE(readWholeFile(setup), readWholeFile(at("SETUP.EXE")));
    EXPECT_EQ(mtimeOf(setup), "1709210096.123456700") << "SETUP.EXE keeps the build's time";
    for (const char *name : LOOSE)
        EXPECT_EQ(mtimeOf(dist + "/" + name), mtimeOf(setup)) << name;

    ASSERT_EQ(runShellCapture("osslsigncode verify -CAfile " + q(at("root.pem")) + " -in " + q(setup), &output), 0)
        << output;
    EXPECT_NE(output.find("Message digest algorithm  : SHA256"), std::string::npos) << output;
    EXPECT_NE(output.find("Text description: Quarno Setup"), std::string::npos) << output;
    EXPECT_NE(output.find("Timestamp is not available"), std::string::npos) << output;
    EXPECT_NE(output.find("Subject: /CN=Quarno Test Root"), std::string::npos) << "the chain of the PKCS#12 file";

    ASSERT_EQ(runShellCapture(qndist("verify --require-signature " + q(dist)), &output), 0) << output;
    EXPECT_NE(output.find("Authenticode signature (SHA256) by CN=Quarno Test Signer, O=Quarno Release"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("signature intact; signer not checked against a trusted root"), std::string::npos) << output;
    EXPECT_NE(runShell("grep -rqF " + q(PASSWORD) + " " + q(dist)), 0) << "the password is in a file";
}

// verify fails a signed SETUP.EXE changed afterwards (its time kept, so only the signature can
// tell), one signed after packing, and an unsigned one only when a signature is required.
TEST_F(QndistSigning, VerifyCatchesChangesAfterSigning)
{
    std::string output;
    ASSERT_EQ(pack("signed", signWith("signer.pfx"), &output), 0) << output;
    ASSERT_EQ(pack("unsigned", "", &output), 0) << output;
    struct Fault {
        const char *label;
        const char *from;     // the distribution copied to $D
        std::string command;  // changes $D
        const char *options;
        int exitCode;
        const char *says;
        void (*edit)(const std::string &setup) = nullptr;  // runs before command
    };
    const std::string keepTime = " && touch -r \"$D/README.TXT\" \"$D/SETUP.EXE\"";
    const Fault faults[] = {
        {"a code byte changed", "signed",
         "printf 'X' | dd of=\"$D/SETUP.EXE\" bs=1 seek=1100 conv=notrunc 2>/dev/null" + keepTime, "", 2,
         "SETUP.EXE was changed after it was signed by CN=Quarno Test Signer"},
        {"bytes appended", "signed", "printf 'appended' >> \"$D/SETUP.EXE\"" + keepTime, "", 2,
         "8 bytes follow the signature"},
        {"a signature byte changed", "signed",
         "printf 'X' | dd of=\"$D/SETUP.EXE\" bs=1 seek=$(($(stat -c %s \"$D/SETUP.EXE\") - 200)) conv=notrunc "
         "2>/dev/null" +
             keepTime,
         "", 2, "SETUP.EXE carries a damaged signature"},
        {"signed after packing", "unsigned",
         "osslsigncode sign -pkcs12 " + q(at("signer.pfx")) + " -readpass " + q(at("password")) +
             " -h sha256 -in \"$D/SETUP.EXE\" -out \"$D/signed.exe\" >/dev/null && mv \"$D/signed.exe\" "
             "\"$D/SETUP.EXE\"",
         "", 2, "README.TXT was last written"},
        {"bytes added to the certificate table", "signed", "true" + keepTime, "", 2,
         "its certificate table holds", [](const std::string &setup) { growCertificateTable(setup, false); }},
        {"bytes added to the certificate", "signed", "true" + keepTime, "", 2,
         "104 bytes follow the signed data in its certificate",
         [](const std::string &setup) { growCertificateTable(setup, true); }},
        {"unsigned", "unsigned", "true", "", 0, "SETUP.EXE: not signed"},
        {"unsigned, signature required", "unsigned", "true", "--require-signature", 2,
         "SETUP.EXE carries no Authenticode signature, and one is required"},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.label);
        std::string copy = temp.at("copy");
        runShell("rm -rf " + q(copy) + " && cp -a " + q(temp.at(fault.from)) + " " + q(copy));
        if (fault.edit)
            fault.edit(copy + "/SETUP.EXE");
        ASSERT_EQ(runShell("D=" + q(copy) + "; " + fault.command), 0);
        EXPECT_EQ(runShellCapture(qndist("verify " + std::string(fault.options) + " " + q(copy)), &output),
                  fault.exitCode)
            << output;
        EXPECT_NE(output.find(fault.says), std::string::npos) << output;
    }
}

// Every file of a folder with its last-write time and bytes: what a failed pack must leave.
std::string snapshotOf(const std::string &folder)
{
    std::string all;
    for (const std::string &name : listFolder(folder))
        all += name + " " + mtimeOf(folder + "/" + name) + " " + readWholeFile(folder + "/" + name) + "\n";
    return all;
}

// Each way signing cannot be done ends pack with its own message and exit code 2 and the
// password unprinted; where there was no folder there is none, an earlier distribution stays
// byte for byte, and nothing is left beside it. The address of a time-stamp server is passed on.
TEST_F(QndistSigning, SigningRefusalsLeaveTheFolderAsItWas)
{
    writeWholeFile(temp.at("wrong-password"), "not the password\n");
    writeWholeFile(temp.at("empty-password"), "\n");
    std::string output;
    ASSERT_EQ(pack("earlier", "", &output), 0) << output;
    const std::string earlier = snapshotOf(temp.at("earlier"));
    const std::vector<std::string> names = listFolder(temp.path);
    struct Refusal {
        const char *label;
        std::string options;
        std::string env;
        const char *says;
    };
    const Refusal refusals[] = {
        {"wrong password", "--sign " + q(at("signer.pfx")) + " --sign-password-file " + q(temp.at("wrong-password")),
         "", "wrong password for"},
        {"empty password, not the key's", "--sign " + q(at("signer.pfx")) + " --sign-password-file " +
                                              q(temp.at("empty-password")),
         "", "wrong password for"},
        {"not PKCS#12", signWith("signer.pem"), "", "is not a PKCS#12 file"},
        {"not for code signing", signWith("web.pfx"), "", "(CN=www.quarno.test) is not for code signing"},
        {"no signer program", signWith("signer.pfx"), "env PATH=/nonexistent ", "osslsigncode is not installed"},
        {"no password file", "--sign " + q(at("signer.pfx")) + " --sign-password-file " + q(temp.at("none")), "",
         "cannot read the password file"},
        {"time-stamp server unreachable", signWith("signer.pfx") + " --timestamp http://127.0.0.1:9/", "",
         "osslsigncode could not sign"},
        {"time stamp without signing", "--timestamp http://127.0.0.1:9/", "", "--timestamp needs --sign"},
        {"time stamp not an address", signWith("signer.pfx") + " --timestamp 127.0.0.1", "",
         "--timestamp takes an http:// or https:// address"},
        {"no password file given", "--sign " + q(at("signer.pfx")), "", "go together"},
        {"password on the command line", "--sign " + q(at("signer.pfx")) + " --password x", "", "unknown option"},
    };
    for (const Refusal &refusal : refusals) {
        for (const char *dist : {"dist", "earlier"}) {
            SCOPED_TRACE(std::string(refusal.label) + ", into " + dist);
            EXPECT_EQ(pack(dist, refusal.options, &output, refusal.env), 2) << output;
            EXPECT_NE(output.find(refusal.says), std::string::npos) << output;
            EXPECT_EQ(output.find(PASSWORD), std::string::npos) << output;
            EXPECT_FALSE(fileExists(temp.at("dist"))) << "a distribution folder was left";
            EXPECT_TRUE(snapshotOf(temp.at("earlier")) == earlier) << "the earlier distribution was changed";
            EXPECT_EQ(listFolder(temp.path), names) << "something was left beside the distribution";
        }
    }
    // The signer got the time-stamp server's address (the late failure above).
    EXPECT_EQ(pack("earlier", signWith("signer.pfx") + " --timestamp http://127.0.0.1:9/", &output), 2);
    EXPECT_NE(output.find("http://127.0.0.1:9/"), std::string::npos) << output;

    // The setup program given is the very file pack would write.
    std::string own = q(temp.at("earlier/SETUP.EXE"));
    EXPECT_EQ(runShellCapture(qndist("pack " + q(at("product")) + " " + own + " " + q(temp.at("earlier"))), &output), 2);
    EXPECT_NE(output.find("is the distribution's own SETUP.EXE"), std::string::npos) << output;
    EXPECT_TRUE(snapshotOf(temp.at("earlier")) == earlier) << "the earlier distribution was changed";
}

// SIGTERM while the signer runs: pack passes it on and waits for the signer, then leaves the
// earlier distribution as it was. The stand-in signer sends the signal itself once it has begun
// its output, so nothing here depends on timing.
TEST_F(QndistSigning, InterruptedSigningIsPassedOnAndTakenBack)
{
    std::string output;
    ASSERT_EQ(pack("earlier", "", &output), 0) << output;
    const std::string earlier = snapshotOf(temp.at("earlier"));
    const std::vector<std::string> names = listFolder(temp.path);
    runShell("mkdir " + q(temp.at("bin")));
    writeWholeFile(temp.at("bin/osslsigncode"),
                   "#!/bin/sh\n"
                   "trap 'kill $waiting; echo told > \"$SIGNER_TOLD\"; exit 1' TERM\n"
                   "for a; do [ \"$previous\" = -out ] && printf partial > \"$a\"; previous=\"$a\"; done\n"
                   "sleep 120 & waiting=$!\n"
                   "kill -TERM $PPID\n"
                   "wait $waiting\n");
    runShell("chmod +x " + q(temp.at("bin/osslsigncode")));
    std::string env = "env SIGNER_TOLD=" + q(temp.at("told")) + " PATH=" + q(temp.at("bin")) + ":\"$PATH\" ";
    EXPECT_EQ(pack("earlier", signWith("signer.pfx"), &output, env), 99) << output;
    EXPECT_NE(output.find("interrupted"), std::string::npos) << output;
    EXPECT_EQ(readWholeFile(temp.at("told")), "told\n") << "the signer was not told";
    EXPECT_TRUE(snapshotOf(temp.at("earlier")) == earlier) << "the earlier distribution was changed";
    std::vector<std::string> after = listFolder(temp.path);
    after.erase(std::remove(after.begin(), after.end(), "bin"), after.end());
    after.erase(std::remove(after.begin(), after.end(), "told"), after.end());
    EXPECT_EQ(after, names) << "something was left beside the distribution";
}

// Password files as editors write them: an empty line for a key without a password, and a
// UTF-8 byte-order mark before the password with a Windows line end. Both sign.
TEST_F(QndistSigning, PasswordFilesAsEditorsWriteThem)
{
    struct PasswordFile {
        const char *label;
        const char *pfx;
        std::string content;
    };
    const PasswordFile files[] = {
        {"empty password", "no-password.pfx", "\n"},
        {"byte-order mark and CR LF", "signer.pfx", std::string("\xEF\xBB\xBF") + PASSWORD + "\r\n"},
    };
    for (const PasswordFile &file : files) {
        SCOPED_TRACE(file.label);
        writeWholeFile(temp.at("password"), file.content);
        std::string output;
        runShell("rm -rf " + q(temp.at("dist")));
        ASSERT_EQ(pack("dist", "--sign " + q(at(file.pfx)) + " --sign-password-file " + q(temp.at("password")), &output),
                  0)
            << output;
        EXPECT_EQ(runShellCapture(qndist("verify --require-signature " + q(temp.at("dist"))), &output), 0) << output;
        EXPECT_NE(output.find("signature intact"), std::string::npos) << output;
    }
}

}  // namespace
