// Texts that the setup shows on the install path, as a user reads them, and the captions.
#pragma once

#include <cstdio>
#include <string>

namespace e2e {

// The caption of boxes shown without one of their own (the platform's default).
inline const std::string DEFAULT_BOX_CAPTION = "Error";

// Each trailing number is the message number the setup's log puts before the text, as in "message
// 1024: Invalid destination folder". expectBox compares with !=, so every string must match the
// box byte for byte, including double spaces after periods and every \n.
inline const std::string INVALID_FOLDER = "Invalid destination folder";                              // 1024
inline const std::string SAME_FOLDER =                                                                // 1016
    "\"Install To\" folder must be different than \"Install From\" folder.  Please specify a different folder.";
inline const std::string READ_ONLY_FOLDER =                                                           // 1050
    "\"Install To\" folder appears to be read-only or write protected.  Please specify a different folder.";
// The \n\n pairs are blank lines inside the box; the setup's log writes each line break as <0A>.
inline const std::string SIXTEEN_BIT_COPY =                                                           // 1049
    "The chosen \"Install To\" folder contains the 16-bit Windows 3.1 version of Quarno.  The new 32-bit "
    "Quarno and the old Windows 3.1 16-bit version of Quarno cannot be installed in the same folder.\n\n"
    "Do you want Setup to DELETE the 16-bit Windows 3.1 version of Quarno and install the new 32-bit Quarno "
    "to this folder?\n\nClick on No to choose a different \"Install To\" folder or to cancel the installation.";
// This text carries no message number, and the file name in it stays in lower case.
inline const std::string SETUP_QN_MISSING = "setup.qn is missing";
// expectNotInstalledEnd expects this text under the caption "Quarno Setup" with only an OK button
// and no owner window.
inline const std::string NOT_INSTALLED =                                                              // 1006
    "The software has not been successfully installed.\nYou must run Setup again before using the software.";
inline const std::string CANCEL_QUESTION =                                                            // 1005
    "Setup has not completed installing the software.\nAre you sure you want to cancel?";

// folder is inserted on its own indented paragraph exactly as passed, so callers must give it in
// the form the box shows, with or without a trailing separator.
inline std::string deleteSixteenBitCopy(const std::string& folder) {                                 // 1051
  return "You have chosen to DELETE the 16-bit Windows 3.1 version of Quarno from the folder\n\n\t" + folder +
         "\n\nNote that you will no longer be able to run the Windows 3.1 version of Quarno from this folder, "
         "and that subsequently re-installing the Windows 3.1 version of Quarno into this folder will interfere "
         "with proper operation of the 32-bit Windows version of Quarno which you are now installing.\n\n"
         "Do you want to continue?";
}
inline std::string folderCannotBeCreated(const std::string& folder) {                                // 1004
  return "The " + folder + " folder cannot be created.\nEnter another folder or try another drive.";
}
inline std::string distributionChanged(const std::string& name) {                                    // 1058
  // name is the bare file name and is inserted as given; the text blames both a missing and a
  // changed file, so the two cases cannot be told apart from the message.
  return "The file " + name + " is missing from this distribution or has been changed since SETUP.EXE was "
         "signed.  Setup cannot continue.";
}
inline std::string fileMissing(const std::string& name) {                                            // 1013
  return "Cannot find required file " + name + ".  Please verify that the file exists on the installation disk.";
}
inline std::string stampMismatch(const std::string& name) {                                          // 1023
  return "Date/time stamp on the file " + name + " does not match the date/time stamp on SETUP.EXE.";
}
inline std::string cannotWrite(const std::string& path) { return "Cannot open " + path + " for writing"; } // 1018
inline std::string writeError(const std::string& path) { return "Error writing to " + path; }         // 1019
inline std::string cannotCreateMember(const std::string& path) {                                     // 1030
  return "Can't create output file: " + path;
}
inline std::string damagedMember(const std::string& path, unsigned long computed, unsigned long stored) { // 1033
  char crcs[64];
  // %08lx gives eight zero-padded lower-case hex digits, so 0x1A2B reads "Bad CRC 00001a2b". With
  // the 32-bit unsigned long of Windows the whole suffix is 39 characters, well inside crcs.
  snprintf(crcs, sizeof crcs, ": Bad CRC %08lx (should be %08lx)", computed, stored);
  return "ZIP damaged: file " + path + crcs;
}
// Opens with the same words as writeError; only an exact comparison tells the two messages apart.
inline std::string diskFull(const std::string& path) {                                               // 1036
  return "Error writing to " + path + ".  Possible cause: disk full";
}
inline std::string readError(const std::string& path) {                                              // 1037
  return "Error reading " + path + ".  Possible cause: bad disk";
}
inline std::string fileInUse(const std::string& name) {                                            // 1055
  return "The file " + name + " is in use, possibly by another user. That user must log off before you can "
         "install Quarno.";
}
// destDir must end in a separator because the executable's name is appended directly: "C:\Quarno\"
// gives "Error running C:\Quarno\QUARNO32.EXE". No message number is given for this text.
inline std::string errorRunning(const std::string& destDir) { return "Error running " + destDir + "QUARNO32.EXE"; }

} // namespace e2e
