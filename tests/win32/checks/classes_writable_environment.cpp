// Linked into every test program that writes class registrations or runs SETUP.EXE: before the
// first test, takes away what an interrupted administrator-check test or SETUP.EXE left on
// HKEY_CLASSES_ROOT\CLSID (classes_access.h), and says so, since it would otherwise fail these
// tests with no pointer to the cause. One that cannot be removed fails the run at once.
#include <gtest/gtest.h>

#include <iostream>

#include "classes_access.h"

namespace {

class ClassesWritable : public testing::Environment {
public:
    void SetUp() override
    {
        bool removed = false;
        std::string found = removeClassesAccessLeftovers(&removed);
        if (found.empty())
            return;
        if (!removed)
            FAIL() << "found " << found
                   << "; not all of it can be removed: class registrations and SETUP.EXE runs would fail";
        std::cout << "[   NOTE   ] removed " << found << "\n";
    }
};

testing::Environment* const classesWritable = testing::AddGlobalTestEnvironment(new ClassesWritable);

}  // namespace
