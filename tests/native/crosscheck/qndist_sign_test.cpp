// qndist pack --sign and verify's signature check, against osslsigncode's own verify, and the
// catalogue of the distribution that the signed SETUP.EXE carries. The keys are throw-away ones
// made here with openssl: a root, a code-signing certificate it issued and a web-server
// certificate; the setup program is a small Windows program made by mingw-w64 with the
// catalogue's room that SETUP.EXE reserves (and one without it, as built before catalogues).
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

// Shortens the certificate's length in a signed PE32 file to the signed data alone (the table
// keeps its size, so the rest is its padding to 8 bytes) and writes 'Q' into that padding.
// Nobody signed those bytes. The fixture's fixed serial numbers keep the signed data's size, and
// so the room, the same on every run.
void hideBytesInPadding(const std::string &path)
{
    std::string bytes = readWholeFile(path);
    size_t entry = little32At(bytes, 0x3c) + 24 + 96 + 4 * 8;
    uint32_t tableOffset = little32At(bytes, entry), tableSize = little32At(bytes, entry + 4);
    const unsigned char *der = reinterpret_cast<const unsigned char *>(bytes.data()) + tableOffset + 8;
    ASSERT_TRUE(der[0] == 0x30 && der[1] == 0x82) << "the signed data is a SEQUENCE with a two-byte length";
    uint32_t signedLength = 8 + 4 + ((der[2] << 8) | der[3]);
    ASSERT_LT(signedLength, tableSize) << "no room for padding: change a subject's length in the kit";
    putLittle32(&bytes, tableOffset, signedLength);
    bytes.replace(tableOffset + signedLength, tableSize - signedLength, tableSize - signedLength, 'Q');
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
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -set_serial 1 -subj '/CN=Quarno Test Root' "
            "-keyout root.key -out root.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign 2>/dev/null\n"
            "issue() {\n"
            "  openssl req -newkey rsa:2048 -nodes -subj \"$2\" -keyout $1.key -out $1.csr 2>/dev/null\n"
            "  printf 'extendedKeyUsage=%s\\nkeyUsage=digitalSignature\\n' $3 > $1.ext\n"
            "  openssl x509 -req -in $1.csr -CA root.pem -CAkey root.key -set_serial 2 -days 2 "
            "-extfile $1.ext -out $1.pem 2>/dev/null\n"
            "  openssl pkcs12 -export -inkey $1.key -in $1.pem -certfile root.pem -passout file:password "
            "-out $1.pfx\n"
            "}\n"
            "printf '%s\\n' \"$PASSWORD\" > password\n"
            "issue signer '/CN=Quarno Test Signer/O=Quarno Release' codeSigning\n"
            "openssl pkcs12 -export -inkey signer.key -in signer.pem -passout pass: -out no-password.pfx\n"
            "issue web '/CN=www.quarno.test' serverAuth\n"
            "rm -f *.key\n"
            "printf '#include <windows.h>\\nint WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) "
            "{ return 0; }\\n' > setup.c\n"
            "i686-w64-mingw32-windres \"$CATALOGUE_RC\" -O coff -o catalogue.o\n"
            "i686-w64-mingw32-gcc -O1 -s -mwindows -o SETUP.EXE setup.c catalogue.o\n"
            "i686-w64-mingw32-gcc -O1 -s -mwindows -o OLD-SETUP.EXE setup.c\n"
            "touch -d '2024-02-29 12:34:56.123456789' SETUP.EXE OLD-SETUP.EXE\n"
            "mkdir product\n"
            "head -c 40000 /bin/bash > product/QUARNO32.EXE\n"
            "for f in README.TXT QUARNO.TXT LICENSE.TXT VENDOR.TXT WHATSNEW.TXT FILE_ID.DIZ ORDER.TXT; do\n"
            "  echo \"loose file $f\" > product/$f\n"
            "done\n"
            "cp -a product other-product\n"
            "head -c 40000 /bin/sh > other-product/QUARNO32.EXE\n";
        writeWholeFile(at("make-kit.sh"), script);
        std::string output;
        ASSERT_EQ(runShellCapture("cd " + q(kit->path) + " && PASSWORD=" + q(PASSWORD) +
                                      " CATALOGUE_RC=" + q(QN_CATALOGUE_RC) + " TZ=UTC bash make-kit.sh",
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
    int pack(const std::string &dist, const std::string &extra, std::string *output, const std::string &env = "",
             const std::string &setup = "")
    {
        return runShellCapture(env + qndist("pack " + q(at("product")) + " " +
                                            q(setup.empty() ? at("SETUP.EXE") : setup) + " " + q(temp.at(dist)) +
                                            " " + extra),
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
    EXPECT_NE(output.find("catalogue of 8 files, every one as listed"), std::string::npos) << output;
    EXPECT_NE(runShell("grep -rqF " + q(PASSWORD) + " " + q(dist)), 0) << "the password is in a file";

    // The signed file carries the catalogue: its header, then setup.qn and the loose files in the
    // setup's order, each with its size and the digest that coreutils' sha256sum gives.
    std::string signedBytes = readWholeFile(setup);
    std::string expected("QNCATLG1\x08\0\0\0\0\0\0\0", 16);
    std::vector<std::string> listed = {"setup.qn"};
    listed.insert(listed.end(), std::begin(LOOSE), std::end(LOOSE));
    for (const std::string &name : listed) {
        std::string entry = name + std::string(16 - name.size(), '\0');
        uint64_t size = readWholeFile(dist + "/" + name).size();
        for (int i = 0; i < 8; i++)
            entry += static_cast<char>(size >> (8 * i));
        std::string hex;
        ASSERT_EQ(runShellCapture("sha256sum < " + q(dist + "/" + name) + " | cut -c1-64 | tr -d '\\n'", &hex), 0);
        ASSERT_EQ(hex.size(), 64u) << hex;
        for (size_t i = 0; i < 64; i += 2)
            entry += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        expected += entry + std::string(8, '\0');
    }
    EXPECT_NE(signedBytes.find(expected), std::string::npos) << "the catalogue is not in the signed SETUP.EXE as listed";

    // A plain pack leaves the catalogue's room as the build made it: the setup program unchanged.
    ASSERT_EQ(pack("plain", "", &output), 0) << output;
    EXPECT_TRUE(readWholeFile(temp.at("plain/SETUP.EXE")) == readWholeFile(at("SETUP.EXE")));
}

// Offset of the catalogue in a signed SETUP.EXE (its magic), for editing it.
size_t catalogueOffset(const std::string &bytes)
{
    size_t at = bytes.find("QNCATLG1");
    EXPECT_NE(at, std::string::npos) << "no catalogue";
    return at;
}

// Adds a ninth file to the catalogue of a signed SETUP.EXE: EXTRA.TXT, "extra" (the file that
// the fault writes beside it), with its true size and digest. Only the signature can tell.
void listExtraFile(const std::string &setup)
{
    std::string bytes = readWholeFile(setup);
    size_t at = catalogueOffset(bytes);
    ASSERT_EQ(bytes[at + 8], 8);
    bytes[at + 8] = 9;
    std::string entry("EXTRA.TXT\0\0\0\0\0\0\0\x05\0\0\0\0\0\0\0", 24);
    const char *hex = "c8dee78f8c7b466c881847accc196998bad00e2b96c5ef913dfbe454d3807c96";  // sha256sum of "extra"
    for (size_t i = 0; i < 64; i += 2)
        entry += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    bytes.replace(at + 16 + 8 * 64, entry.size(), entry);
    writeWholeFile(setup, bytes);
}

// verify fails a signed SETUP.EXE changed afterwards (its time kept, so only the signature can
// tell), one signed after packing, and an unsigned one only when a signature is required.
TEST_F(QndistSigning, VerifyCatchesChangesAfterSigning)
{
    std::string output;
    ASSERT_EQ(pack("signed", signWith("signer.pfx"), &output), 0) << output;
    ASSERT_EQ(pack("unsigned", "", &output), 0) << output;
    ASSERT_EQ(runShellCapture(qndist("pack " + q(at("other-product")) + " " + q(at("SETUP.EXE")) + " " +
                                     q(temp.at("other"))),
                              &output),
              0)
        << output;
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
         "bytes follow the signed data in its certificate",
         [](const std::string &setup) { growCertificateTable(setup, true); }},
        {"bytes hidden in the certificate's padding", "signed", "true" + keepTime, "", 2,
         "the padding after its signed data holds bytes other than zero", hideBytesInPadding},
        {"an unauthenticated attribute added", "signed",
         "osslsigncode add -addUnauthenticatedBlob -in \"$D/SETUP.EXE\" -out \"$D/blob.exe\" >/dev/null && mv "
         "\"$D/blob.exe\" \"$D/SETUP.EXE\"" + keepTime,
         "", 2, "its signer carries an unauthenticated attribute"},
        // The files beside the signed SETUP.EXE, each changed so that only its catalogue can tell.
        {"setup.qn replaced by another archive", "signed", "cp " + q(temp.at("other/setup.qn")) + " \"$D/setup.qn\"",
         "", 2, "setup.qn, listed in SETUP.EXE's catalogue, has changed: it holds"},
        {"a loose file changed, its time kept", "signed",
         "printf 'X' | dd of=\"$D/LICENSE.TXT\" bs=1 seek=3 conv=notrunc 2>/dev/null && touch -r \"$D/SETUP.EXE\" "
         "\"$D/LICENSE.TXT\"",
         "", 2, "LICENSE.TXT, listed in SETUP.EXE's catalogue, has changed: its SHA-256 is"},
        {"a loose file missing", "signed", "rm \"$D/ORDER.TXT\"", "", 2,
         "ORDER.TXT, listed in SETUP.EXE's catalogue, is missing"},
        {"a file added to the catalogue", "signed", "printf extra > \"$D/EXTRA.TXT\"" + keepTime, "", 2,
         "SETUP.EXE was changed after it was signed", listExtraFile},
        // Signed without a catalogue (the loose files then given the new time): it vouches for itself
        // alone, which fails only when a signature is required.
        {"signed without a catalogue", "unsigned",
         "osslsigncode sign -pkcs12 " + q(at("signer.pfx")) + " -readpass " + q(at("password")) +
             " -h sha256 -in \"$D/SETUP.EXE\" -out \"$D/signed.exe\" >/dev/null && mv \"$D/signed.exe\" "
             "\"$D/SETUP.EXE\" && touch -r \"$D/SETUP.EXE\" \"$D\"/*.TXT \"$D/FILE_ID.DIZ\"",
         "", 0, "no catalogue: the signature does not cover setup.qn and the loose files"},
        {"signed without a catalogue, signature required", "unsigned",
         "osslsigncode sign -pkcs12 " + q(at("signer.pfx")) + " -readpass " + q(at("password")) +
             " -h sha256 -in \"$D/SETUP.EXE\" -out \"$D/signed.exe\" >/dev/null && mv \"$D/signed.exe\" "
             "\"$D/SETUP.EXE\" && touch -r \"$D/SETUP.EXE\" \"$D\"/*.TXT \"$D/FILE_ID.DIZ\"",
         "--require-signature", 2, "SETUP.EXE is signed but carries no catalogue of its distribution"},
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
        EXPECT_EQ(output.find("EXTRA.TXT, listed"), std::string::npos) << "the added file itself matches";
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
    ASSERT_EQ(pack("signed", signWith("signer.pfx"), &output), 0) << output;
    const std::string earlier = snapshotOf(temp.at("earlier"));
    const std::vector<std::string> names = listFolder(temp.path);
    struct Refusal {
        const char *label;
        std::string options;
        std::string env;
        const char *says;
        std::string setup = "";  // the setup program given, when not the kit's SETUP.EXE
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
        {"a setup program without the catalogue's room", signWith("signer.pfx"), "",
         "has no room for the catalogue of its distribution", at("OLD-SETUP.EXE")},
        {"another distribution's catalogue, unsigned pack", "", "",
         "carries the catalogue of a signed distribution", temp.at("signed/SETUP.EXE")},
    };
    for (const Refusal &refusal : refusals) {
        for (const char *dist : {"dist", "earlier"}) {
            SCOPED_TRACE(std::string(refusal.label) + ", into " + dist);
            EXPECT_EQ(pack(dist, refusal.options, &output, refusal.env, refusal.setup), 2) << output;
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

// The SETUP.EXE that pack signs is the one it read and checked at the start. A build that writes
// another program (here one without the catalogue's room) over the setup program while pack
// compresses changes nothing: the distribution's SETUP.EXE carries the catalogue and passes.
TEST_F(QndistSigning, SignsTheSetupProgramItChecked)
{
    const std::string setup = temp.at("SETUP.EXE");
    ASSERT_EQ(runShell("cp -p " + q(at("SETUP.EXE")) + " " + q(setup)), 0);
    HeldRun run;
    ASSERT_TRUE(startHeld({"pack", at("product"), setup, temp.at("dist"), "--sign", at("signer.pfx"),
                           "--sign-password-file", at("password")},
                          &run));
    bool building = waitForEntry(run, temp.path, "dist.qndist-");
    ASSERT_EQ(runShell("cp " + q(at("OLD-SETUP.EXE")) + " " + q(setup)), 0);
    std::string output;
    ASSERT_EQ(releaseHeld(&run, &output), 0) << output;
    ASSERT_TRUE(building) << output;
    EXPECT_NE(output.find("signed by CN=Quarno Test Signer"), std::string::npos) << output;
    ASSERT_EQ(runShellCapture(qndist("verify --require-signature " + q(temp.at("dist"))), &output), 0) << output;
    EXPECT_NE(output.find("catalogue of 8 files, every one as listed"), std::string::npos) << output;
}

// After signing, pack reads the catalogue back from the signed file: a signer that signed
// something else than it was given (here the setup program as built, its catalogue empty) fails
// the pack, and nothing is left beside the distribution.
TEST_F(QndistSigning, SignedFileWithoutTheCatalogueFails)
{
    std::string output;
    ASSERT_EQ(runShellCapture("command -v osslsigncode", &output), 0);
    const std::string real = output.substr(0, output.find('\n'));
    runShell("mkdir " + q(temp.at("bin")));
    writeWholeFile(temp.at("bin/osslsigncode"),
                   "#!/bin/bash\n"
                   "args=(\"$@\")\n"
                   "for i in \"${!args[@]}\"; do [ \"${args[$i]}\" = -in ] && args[$((i + 1))]=\"$OTHER\"; done\n"
                   "exec \"$REAL\" \"${args[@]}\"\n");
    runShell("chmod +x " + q(temp.at("bin/osslsigncode")));
    const std::vector<std::string> names = listFolder(temp.path);
    std::string env = "env OTHER=" + q(at("SETUP.EXE")) + " REAL=" + q(real) + " PATH=" + q(temp.at("bin")) +
                      ":\"$PATH\" ";
    EXPECT_EQ(pack("dist", signWith("signer.pfx"), &output, env), 2) << output;
    EXPECT_NE(output.find("the signed SETUP.EXE does not carry the catalogue of its distribution"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("signed by"), std::string::npos) << output;
    EXPECT_EQ(listFolder(temp.path), names) << "something was left beside the distribution";
}

// Stretches the last section of a PE file by 16 bytes beyond the end of the file: signed
// afterwards, that section reaches into the certificate table.
void stretchLastSection(const std::string &path)
{
    std::string bytes = readWholeFile(path);
    size_t coff = little32At(bytes, 0x3c) + 4;
    size_t sections = little32At(bytes, coff + 2) & 0xffff;
    size_t optionalSize = little32At(bytes, coff + 16) & 0xffff;
    size_t last = coff + 20 + optionalSize + (sections - 1) * 40;
    uint32_t start = little32At(bytes, last + 20);
    ASSERT_LE(start, bytes.size());
    putLittle32(&bytes, last + 16, static_cast<uint32_t>(bytes.size() - start + 16));
    writeWholeFile(path, bytes);
}

// What verify says of what no signature covers: a file or folder beside a signed SETUP.EXE that its
// catalogue does not list (named; a problem when a signature is required), and a section of
// SETUP.EXE that reaches into its certificate table (always a problem).
TEST_F(QndistSigning, VerifyNamesWhatNoSignatureCovers)
{
    std::string output;
    ASSERT_EQ(pack("signed", signWith("signer.pfx"), &output), 0) << output;
    ASSERT_EQ(pack("plain", "", &output), 0) << output;
    const std::string signedDist = temp.at("signed"), plainDist = temp.at("plain");
    writeWholeFile(signedDist + "/QNSHLSTB.DLL", "planted");
    runShell("mkdir " + q(signedDist + "/extra"));
    // A name holding a line break would forge a line of its own if printed as it is.
    writeWholeFile(signedDist + "/note\nforged", "planted");

    const std::string stretched = temp.at("stretched.exe");
    writeWholeFile(stretched, readWholeFile(at("OLD-SETUP.EXE")));
    stretchLastSection(stretched);
    ASSERT_EQ(runShellCapture("osslsigncode sign -pkcs12 " + q(at("signer.pfx")) + " -readpass " + q(at("password")) +
                                  " -h sha256 -in " + q(stretched) + " -out " + q(plainDist + "/SETUP.EXE.new"),
                              &output),
              0)
        << output;
    runShell("cd " + q(plainDist) + " && mv SETUP.EXE.new SETUP.EXE && touch -r README.TXT SETUP.EXE");

    struct Case {
        const char *label;
        std::string folder;
        const char *options;
        int code;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"unlisted, signature not required", signedDist, "", 0,
         {"QNSHLSTB.DLL is not in SETUP.EXE's catalogue", "extra is not in SETUP.EXE's catalogue",
          "note\\x0aforged is not in", "passes every check of the setup"}},
        {"unlisted, signature required", signedDist, "--require-signature ", 2,
         {"QNSHLSTB.DLL is not in SETUP.EXE's catalogue: its signature does not vouch for it, and a signed",
          "extra is not in SETUP.EXE's catalogue", "note\\x0aforged is not in",
          "3 problems"}},
        {"a section in the certificate table", plainDist, "", 2,
         {"SETUP.EXE is not a 32-bit Windows GUI program: section 9 reaches into its certificate table"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(runShellCapture(qndist("verify " + std::string(c.options) + q(c.folder)), &output), c.code) << output;
        for (const std::string &said : c.says)
            EXPECT_NE(output.find(said), std::string::npos) << said << "\n" << output;
    }
}

// SIGTERM, SIGINT, SIGHUP or SIGQUIT while the signer runs: pack ends the signer with SIGTERM and
// waits for it, then leaves the earlier distribution as it was. The stand-in signer sends the signal
// itself once it has begun, so nothing here depends on timing. It also records what a dump of
// pack would hold: pack, which holds the password, has core dumps off and its memory locked,
// though the shell allowed core dumps.
TEST_F(QndistSigning, InterruptedSigningIsPassedOnAndTakenBack)
{
    std::string output;
    ASSERT_EQ(pack("earlier", "", &output), 0) << output;
    const std::string earlier = snapshotOf(temp.at("earlier"));
    const std::vector<std::string> names = listFolder(temp.path);
    runShell("mkdir " + q(temp.at("bin")));
    writeWholeFile(temp.at("bin/osslsigncode"),
                   "#!/bin/sh\n"
                   // Which signal reached the signer: always SIGTERM, never one that asks for a dump.
                   "for s in TERM INT HUP QUIT; do trap \"echo told by $s > '$SIGNER_TOLD'; exit 1\" $s; done\n"
                   "for a; do [ \"$previous\" = -out ] && printf partial > \"$a\"; previous=\"$a\"; done\n"
                   "grep 'Max core file size' /proc/$PPID/limits | tr -s ' ' > \"$SIGNER_TOLD.core\"\n"
                   "grep VmLck /proc/$PPID/status | tr -s ' \\t' '  ' > \"$SIGNER_TOLD.locked\"\n"
                   "kill -$SIGNAL $PPID\n"
                   // Short sleeps, each run to its end: a sleep killed before it has started would live on.
                   "while :; do sleep 1; done\n");
    runShell("chmod +x " + q(temp.at("bin/osslsigncode")));
    for (const char *signal : {"TERM", "INT", "HUP", "QUIT"}) {
        SCOPED_TRACE(signal);
        runShell("rm -f " + q(temp.at("told")) + "*");
        std::string env = "ulimit -S -c unlimited; env SIGNAL=" + std::string(signal) + " SIGNER_TOLD=" +
                          q(temp.at("told")) + " PATH=" + q(temp.at("bin")) + ":\"$PATH\" ";
        EXPECT_EQ(pack("earlier", signWith("signer.pfx"), &output, env), 99) << output;
        EXPECT_NE(output.find("interrupted"), std::string::npos) << output;
        EXPECT_EQ(readWholeFile(temp.at("told")), "told by TERM\n") << "the signer was not told, or not by SIGTERM";
        EXPECT_EQ(readWholeFile(temp.at("told.core")).rfind("Max core file size 0 0 bytes", 0), 0u)
            << readWholeFile(temp.at("told.core"));
        std::string locked = readWholeFile(temp.at("told.locked"));
        EXPECT_TRUE(locked.rfind("VmLck: ", 0) == 0 && locked != "VmLck: 0 kB\n") << "nothing of pack is locked: " << locked;
        EXPECT_TRUE(snapshotOf(temp.at("earlier")) == earlier) << "the earlier distribution was changed";
        std::vector<std::string> after = listFolder(temp.path);
        after.erase(std::remove_if(after.begin(), after.end(),
                                   [](const std::string &name) { return name == "bin" || name.rfind("told", 0) == 0; }),
                    after.end());
        EXPECT_EQ(after, names) << "something was left beside the distribution";
    }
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
