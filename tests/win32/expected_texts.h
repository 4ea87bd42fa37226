// Texts of the setup's string table as a user sees them, shared by the Win32 and end-to-end tests.
#pragma once

// String 1021: the caption of the setup's boxes and dialogs.
inline constexpr char CAPTION[] = "Quarno Setup";

// Chain 1039 to 1042, composed (407 characters).
inline constexpr char SHELL_EXT_LOCKED[] =
    "Setup can not close the \"Quarno Shell Extension\" from your existing version of Quarno.\n\n"
    "To install this new version, you will need to\n\n"
    "\t1) Click on \"Yes\" to temporarily turn off the shell extension\n"
    "\t2) Shut down and restart Windows, then\n"
    "\t3) Run the installation procedure again\n\n"
    "Would you like to continue?\n\n"
    "If you click on \"No\", Setup will exit and you can continue to use your existing version "
    "of Quarno.";

// Chain 1044 to 1045, composed (329 characters).
inline constexpr char FM_EXT_LOCKED[] =
    "The Quarno installation procedure can not close the \"Quarno File Manager Extension\" from "
    "your existing version of Quarno.\n\n"
    "To install this new version of Quarno, please\n\n"
    "1) Close the File Manager, or, if you are running a \"shell\" like Velmor Desktop, exit and "
    "restart Windows, then\n\n"
    "2) Run the Quarno installation procedure again";

// Chain 1046 to 1048, composed (266 characters).
inline constexpr char SHELL_EXT_OFF[] =
    "\nQuarno's Shell Extension has been temporarily turned off.\n\n"
    "To continue installing Quarno, please\n\n"
    "\t1) Shut down and restart Windows, then\n"
    "\t2) Run the Quarno installation procedure again\n\n"
    "The Quarno Shell Extension will automatically be turned on when you are done.\n";

// Message 1025 as it stands.
inline constexpr char PRODUCT_RUNNING[] =
    "Setup cannot install Quarno now because another version of Quarno is running.  You can either\n\n"
    "1) Click on \"Cancel\", and re-run the installation process later, when no Quarno windows are open\n\n"
    "2) Close all other Quarno windows, then click on \"Retry\" to install this new version of Quarno";
