// The C++ allocation operators and the pure-virtual trap for SETUP.EXE, which links no C run-time
// library (its block copies, fills and compares are in memory_blocks.cpp).
#include <windows.h>
#include <stddef.h>

extern "C" {

// Called through a slot of a class whose function was never defined: a fault in the program.
void __cxa_pure_virtual()
{
    FatalAppExitA(0, "pure virtual function called");
}

}  // extern "C"

// The allocation operators on the process heap. The setup allocates nothing with them; they are
// here because a class with a virtual destructor names operator delete.
void* operator new(size_t size)
{
    return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
}

void operator delete(void* block) noexcept
{
    if (block != nullptr)
        HeapFree(GetProcessHeap(), 0, block);
}

void operator delete(void* block, size_t) noexcept
{
    operator delete(block);
}
