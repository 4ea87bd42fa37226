// Authenticode in the Windows build: it has no signer, and it sees a signature without checking it.
#include <cstdio>

#include "qndist.h"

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
    plan->password.assign(plan->password.size(), '\0');
    plan->password.clear();
}

// Tells a signed file from an unsigned one; the check itself needs the Linux build.
SignatureReport checkSignature(const std::string &path)
{
    SignatureReport report;
    SignatureLayout layout;
    std::string problem;
    if (!readSignatureLayout(path, &layout, &problem)) {
        report.state = layout.signedFile ? SIGNATURE_DAMAGED : SIGNATURE_NONE;
        report.detail = problem;
    } else if (layout.signedFile) {
        report.state = SIGNATURE_UNCHECKED;
        report.detail = "this Windows build of qndist does not check signatures; the Linux build does";
    }
    return report;
}
