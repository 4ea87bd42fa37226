// The product-name test shared by the default folder and the folder picker.
#include "product_name.h"

static const char PRODUCT_NAME[] = "quarno";  // lower case, compared without regard to case

// Folds only the ASCII capitals: the product's name is ASCII, so a byte of 128 or more (a
// double-byte lead byte among them) never equals one of its letters.
static char foldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithProductName(const char* name)
{
    for (int i = 0; PRODUCT_NAME[i] != '\0'; ++i) {
        // The terminator of a shorter name differs from every letter and ends the test.
        if (foldAscii(name[i]) != PRODUCT_NAME[i])
            return false;
    }
    return true;
}
