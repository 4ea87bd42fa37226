// Every text of the setup's string table, loaded from the linked resources, against its text.
#include <gtest/gtest.h>
#include <windows.h>
#include <map>
#include <string>

namespace {

// The texts as the user must see them (C escapes: \n line break, \t tab, \" double quote).
const std::map<int, std::string> EXPECTED_TEXTS = {
    {1004, "The %s folder cannot be created.\nEnter another folder or try another drive."},
    {1005, "Setup has not completed installing the software.\nAre you sure you want to cancel?"},
    {1006,
     "The software has not been successfully installed.\nYou must run Setup again before "
     "using the software."},
    {1013,
     "Cannot find required file %s.  Please verify that the file exists on the installation "
     "disk."},
    {1016,
     "\"Install To\" folder must be different than \"Install From\" folder.  Please specify "
     "a different folder."},
    {1017, "Cannot open %s"},
    {1018, "Cannot open %s for writing"},
    {1019, "Error writing to %s"},
    {1021, "Quarno Setup"},
    {1022, "Quarno Self-Extractor Personal Edition"},
    {1023, "Date/time stamp on the file %s does not match the date/time stamp on SETUP.EXE."},
    {1024, "Invalid destination folder"},
    {1025,
     "Setup cannot install Quarno now because another version of Quarno is running.  You "
     "can either\n\n1) Click on \"Cancel\", and re-run the installation process later, "
     "when no Quarno windows are open\n\n2) Close all other Quarno windows, then click "
     "on \"Retry\" to install this new version of Quarno"},
    {1026,
     "Setup cannot install Quarno now because Quarno Self-Extractor Personal Edition is "
     "running.  You can either\n\n1) Click on \"Cancel\", and re-run the installation "
     "process later, when Quarno Self-Extractor Personal Edition is closed\n\n2) Close "
     "all Quarno Self-Extractor Personal Edition windows, then click on \"Retry\" to install "
     "this new version of Quarno"},
    {1029, "Please wait a moment while the Quarno Shell Extension is unloaded."},
    {1030, "Can't create output file: %s"},
    {1031, "Can't open input file: %s"},
    {1032, "unknown compression"},
    {1033, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx)"},
    {1034, "Invalid Zipfile Header"},
    {1035, "Insufficient memory"},
    {1036, "Error writing to %s.  Possible cause: disk full"},
    {1037, "Error reading %s.  Possible cause: bad disk"},
    {1039,
     "!Setup can not close the \"Quarno Shell Extension\" from your existing version of "
     "Quarno.\n\nTo install this new version, you will need to\n\n"},
    {1040,
     "!\t1) Click on \"Yes\" to temporarily turn off the shell extension\n\t2) Shut down "
     "and restart Windows, then\n\t3) Run the installation procedure again\n\n"},
    {1041, "!Would you like to continue?\n\n"},
    {1042,
     "If you click on \"No\", Setup will exit and you can continue to use your existing "
     "version of Quarno."},
    {1044,
     "!The Quarno installation procedure can not close the \"Quarno File Manager Extension\" "
     "from your existing version of Quarno.\n\nTo install this new version of Quarno, "
     "please\n\n"},
    {1045,
     "1) Close the File Manager, or, if you are running a \"shell\" like Velmor Desktop, "
     "exit and restart Windows, then\n\n2) Run the Quarno installation procedure again"},
    {1046,
     "!\nQuarno's Shell Extension has been temporarily turned off.\n\nTo continue installing "
     "Quarno, please\n\n"},
    {1047,
     "!\t1) Shut down and restart Windows, then\n\t2) Run the Quarno installation procedure "
     "again\n\n"},
    {1048, "The Quarno Shell Extension will automatically be turned on when you are done.\n"},
    {1049,
     "The chosen \"Install To\" folder contains the 16-bit Windows 3.1 version of Quarno. "
     " The new 32-bit Quarno and the old Windows 3.1 16-bit version of Quarno cannot be "
     "installed in the same folder.\n\nDo you want Setup to DELETE the 16-bit Windows "
     "3.1 version of Quarno and install the new 32-bit Quarno to this folder?\n\nClick "
     "on No to choose a different \"Install To\" folder or to cancel the installation."},
    {1050,
     "\"Install To\" folder appears to be read-only or write protected.  Please specify "
     "a different folder."},
    {1051,
     "You have chosen to DELETE the 16-bit Windows 3.1 version of Quarno from the folder\n\n\t%s\n\nNote "
     "that you will no longer be able to run the Windows 3.1 version of Quarno from this "
     "folder, and that subsequently re-installing the Windows 3.1 version of Quarno into "
     "this folder will interfere with proper operation of the 32-bit Windows version of "
     "Quarno which you are now installing.\n\nDo you want to continue?"},
    {1052, "Quarno cannot be installed under this version of Windows"},
    {1053, "Setup cannot access the shell extension file for this version of Quarno"},
    {1054, "Setup cannot create the shell extension file for this version of Quarno"},
    {1055,
     "The file %s is in use, possibly by another user. That user must log off before you "
     "can install Quarno."},
    {1056, "Install to:"},
    {1057,
     "Quarno cannot be installed. It must be installed by a user with administrative privileges.\n\nPlease "
     "contact your system administrator."},
    {1058,
     "The file %s is missing from this distribution or has been changed since SETUP.EXE was signed.  Setup "
     "cannot continue."},
    {1060, "Quarno Setup options:\n\n/S  install silently: no window, no question\n/D=folder  install into this folder (in double quotes if it has blanks)\n/LOG[=file]  write a log of the run (without a file: QuarnoSetup.log in the temporary folder)\n/?  show this list\n\nThe exit code tells how Setup ended; 0 means installed."},
    {1061, "The command line has an option without a valid value:\n\n%s\n\nSETUP /? lists the options."},
    {1062, "Setup cannot create the log file %s"},
};

// Reads a string by id from this executable's string table and gives "" when there is none.
std::string loadText(int id)
{
    // 2048 characters is more than any text in the table needs. A text that long or longer would
    // come back cut and fail its comparison.
    char text[2048];
    // LoadStringA copies at most the buffer size minus one characters, adds a terminator and
    // returns the count without the terminator. It returns 0 when the id has no string.
    int length = LoadStringA(GetModuleHandleA(nullptr), id, text, sizeof text);
    // The result is built from the returned count rather than from the terminator, and a zero or
    // negative return gives "". The buffer is therefore not read when nothing was loaded.
    return std::string(text, length > 0 ? length : 0);
}

// The map is walked in ascending id order. Each text is compared raw, so placeholders such as %s
// and %08lx and the leading "!" marks must be in the resource exactly as written above.
TEST(StringTable, EveryTextLoadsExactly)
{
    for (const auto& [id, expected] : EXPECTED_TEXTS)
        EXPECT_EQ(loadText(id), expected) << "string " << id;
}

// Ids the map lacks, such as 1007 to 1012 or 1059, must load nothing. A text added to the
// resources without a map entry fails here.
TEST(StringTable, HoldsNoOtherTextsInItsRange)
{
    // The range 1000 to 1099 covers every id in the map, from 1004 to 1062, with room on both
    // sides.
    for (int id = 1000; id < 1100; ++id) {
        if (EXPECTED_TEXTS.count(id) == 0) {
            // An empty text and a missing one both load as "", so this check cannot tell them
            // apart.
            EXPECT_EQ(loadText(id), "") << "unexpected string " << id;
        }
    }
}

// "Quarno Setup" is 12 characters, well under the 28 that fit beside the terminator. A caption of
// 29 or more characters would be cut to 28 and fail.
TEST(StringTable, CaptionFitsItsBuffer)
{
    // The caption is loaded into 29 characters with the terminator; it must arrive whole.
    char caption[29];
    LoadStringA(GetModuleHandleA(nullptr), 1021, caption, sizeof caption);
    // STREQ compares up to the terminator, so a cut caption would show up as a shorter string.
    EXPECT_STREQ(caption, "Quarno Setup");
}

}  // namespace
