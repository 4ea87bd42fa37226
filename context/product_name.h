// The product-name test shared by the default folder and the folder picker.
#pragma once

// Takes a file or folder name (not a path). Returns true when its first six characters are the
// product's name "quarno" in any letter case; false otherwise, and always for a shorter name.
bool startsWithProductName(const char* name);
