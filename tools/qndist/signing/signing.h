// Authenticode signatures of SETUP.EXE: the check (signing_openssl.cpp / signing_win32.cpp) and,
// natively, signing with osslsigncode.
#pragma once

#include <string>

#include "pe_image.h"
#include "qndist_options.h"

// Checks the signature of a PE file: what verify and pack learn of it.
SignatureReport checkSignature(const std::string &path);

// What pack needs to sign, all checked before anything is written.
struct SigningPlan {
    std::string pfxPath;
    std::string password;      // the password file's first line; wiped by forgetSigningPlan
    std::string timestampUrl;
    std::string signerProgram; // the full path of osslsigncode
    std::string subject;       // the signing certificate's subject
};

// Reads the password, finds the signer program and checks that the PKCS#12 file opens with the
// password and holds a key with a code-signing certificate. Prints the refusal and returns
// false otherwise.
bool prepareSigning(const QndistOptions &options, SigningPlan *plan);
// Writes a signed copy of from to to (SHA-256 Authenticode, description "Quarno Setup"). Prints
// the failure and leaves no file at to when it fails.
bool signProgram(const SigningPlan &plan, const std::string &from, const std::string &to);
// Wipes the password.
void forgetSigningPlan(SigningPlan *plan);
