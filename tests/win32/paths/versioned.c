/* Test library: nothing but a version resource (versioned.rc), for getFileVersion. */
int versionedLibraryMarker(void)
{
    return 1;
}
