// qndist pack --sign and verify's signature check, against osslsigncode's own verify. The keys
// are throw-away ones made here with openssl: a root, a code-signing certificate it issued and
// a web-server certificate; the setup program is a small Windows program made by mingw-w64.
#include <gtest/gtest.h>

#include <sys/stat.h>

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
        ASSERT_EQ(runShellCapture("cd " + q(kit->path) + " && PASSWORD=" + q(PASSWORD) + " bash make-kit.sh", &output),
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
        {"unsigned", "unsigned", "true", "", 0, "SETUP.EXE: not signed"},
        {"unsigned, signature required", "unsigned", "true", "--require-signature", 2,
         "SETUP.EXE carries no Authenticode signature, and one is required"},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.label);
        std::string copy = temp.at("copy");
        runShell("rm -rf " + q(copy) + " && cp -a " + q(temp.at(fault.from)) + " " + q(copy));
        ASSERT_EQ(runShell("D=" + q(copy) + "; " + fault.command), 0);
        EXPECT_EQ(runShellCapture(qndist("verify " + std::string(fault.options) + " " + q(copy)), &output),
                  fault.exitCode)
            << output;
        EXPECT_NE(output.find(fault.says), std::string::npos) << output;
    }
}

// Each way signing cannot be done ends pack with its own message and exit code 2, the password
// unprinted and no distribution folder left; the address of a time-stamp server is passed on.
TEST_F(QndistSigning, SigningRefusalsLeaveNoDistribution)
{
    writeWholeFile(temp.at("wrong-password"), "not the password\n");
    struct Refusal {
        const char *label;
        std::string options;
        std::string env;
        const char *says;
    };
    const Refusal refusals[] = {
        {"wrong password", "--sign " + q(at("signer.pfx")) + " --sign-password-file " + q(temp.at("wrong-password")),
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
        SCOPED_TRACE(refusal.label);
        std::string output;
        EXPECT_EQ(pack("dist", refusal.options, &output, refusal.env), 2) << output;
        EXPECT_NE(output.find(refusal.says), std::string::npos) << output;
        EXPECT_EQ(output.find(PASSWORD), std::string::npos) << output;
        EXPECT_FALSE(fileExists(temp.at("dist"))) << "a distribution folder was left";
    }
    // The signer fails after every check passed and setup.qn was written: the address reached
    // it, and a folder that was there keeps nothing of what pack wrote.
    runShell("mkdir " + q(temp.at("dist")));
    std::string output;
    EXPECT_EQ(pack("dist", signWith("signer.pfx") + " --timestamp http://127.0.0.1:9/", &output), 2);
    EXPECT_NE(output.find("http://127.0.0.1:9/"), std::string::npos) << output;
    EXPECT_TRUE(fileExists(temp.at("dist")));
    EXPECT_TRUE(listFolder(temp.at("dist")).empty()) << "pack left files behind";
}

}  // namespace
