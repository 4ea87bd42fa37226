// Resource ids of SETUP.EXE, shared by setup.rc and the code; kept by hand.
#pragma once

// Icon group of the program file (not used by the code).
#define IDI_QUARNO 1

// Install-folder dialog.
#define IDD_INSTALL_FOLDER 100
#define IDC_FOLDER 101        // edit field with the install folder
#define IDC_INTRO 106         // "Setup will install Quarno into ..."; the unload notice while waiting
#define IDC_PROMPT 107        // "If you want to install ..."; the row of stars while waiting
#define IDC_BROWSE 108        // folder picker button

// Progress dialog.
#define IDD_PROGRESS 300
#define IDC_METER 100         // meter control, window class "meter"
#define IDC_INSTALLING 103    // fixed "Installing" line
#define IDC_STATUS 104        // status line: the file being extracted or copied

// Help-viewer notice.
#define IDD_HELP_VIEWER 400
#define IDC_HELP_ICON 401     // static icon, filled with the system's error icon
#define IDC_WEB 402           // opens the help-viewer page

// String table. A text that begins with "!" continues with the next id.
#define IDS_CANNOT_CREATE_FOLDER 1004
#define IDS_CONFIRM_CANCEL 1005
#define IDS_NOT_INSTALLED 1006          // also the install-folder dialog's "abandoned" result
#define IDS_FILE_MISSING 1013
#define IDS_SAME_FOLDER 1016
#define IDS_CANNOT_OPEN 1017
#define IDS_CANNOT_OPEN_WRITE 1018
#define IDS_WRITE_ERROR 1019
#define IDS_CAPTION 1021
#define IDS_SELF_EXTRACTOR_TITLE 1022
#define IDS_STAMP_MISMATCH 1023
#define IDS_INVALID_FOLDER 1024
#define IDS_PRODUCT_RUNNING 1025
#define IDS_SELF_EXTRACTOR_RUNNING 1026
#define IDS_UNLOADING_SHELL_EXT 1029
#define IDS_ENGINE_CREATE_OUTPUT 1030
#define IDS_ENGINE_OPEN_INPUT 1031
#define IDS_ENGINE_UNKNOWN_METHOD 1032
#define IDS_ENGINE_BAD_CRC 1033
#define IDS_ENGINE_BAD_HEADER 1034
#define IDS_ENGINE_NO_MEMORY 1035
#define IDS_ENGINE_DISK_FULL 1036
#define IDS_ENGINE_READ_ERROR 1037
#define IDS_SHELL_EXT_LOCKED 1039       // chain 1039..1042
#define IDS_SHELL_EXT_LOCKED_2 1040
#define IDS_SHELL_EXT_LOCKED_3 1041
#define IDS_SHELL_EXT_LOCKED_4 1042
#define IDS_FM_EXT_LOCKED 1044          // chain 1044..1045
#define IDS_FM_EXT_LOCKED_2 1045
#define IDS_SHELL_EXT_OFF 1046          // chain 1046..1048
#define IDS_SHELL_EXT_OFF_2 1047
#define IDS_SHELL_EXT_OFF_3 1048
#define IDS_16BIT_FOUND 1049
#define IDS_READ_ONLY_FOLDER 1050
#define IDS_CONFIRM_16BIT_DELETE 1051
#define IDS_WRONG_WINDOWS 1052
#define IDS_STUB_ACCESS 1053
#define IDS_STUB_CREATE 1054
#define IDS_FILE_IN_USE 1055
#define IDS_PICKER_TITLE 1056
#define IDS_NO_ADMIN 1057
#define IDS_DISTRIBUTION_CHANGED 1058   // a file that the signed catalogue lists is missing or differs
#define IDS_OPTIONS 1060                // the list of the command-line options (/?)
#define IDS_BAD_OPTION 1061
#define IDS_LOG_FAILED 1062

// Custom resource of the embedded stub library: type "QNSHLEXT", name "QN_SHL" (by name, no id).
// Custom resource of the distribution catalogue: type "QNCATALOG", name "QN_CAT"
// (catalogue/catalogue_format.h).
