/* Added to the linker's own script for SETUP.EXE: the unwind tables that libgcc's helpers carry
   (64-bit division, the processor's features) are dropped. Nothing in SETUP.EXE unwinds: no C++
   exceptions, no start-up files that would register the tables. Kept, they took a 512-byte page
   of the file. */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame*) }
}
INSERT BEFORE .eh_frame;
