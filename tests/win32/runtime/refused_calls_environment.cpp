// Lets a test program run as on a system that lacks some calls: the names in the environment
// variable QN_REFUSED_SYSTEM_CALLS (separated by commas) are refused to every binding by name
// before any test runs, so that the code bound by name takes its fallback.
#include <windows.h>

#include <string>
#include <vector>

#include "system_calls.h"

namespace {

struct RefusedFromEnvironment {
    std::string names;
    std::vector<const char*> list;

    RefusedFromEnvironment()
    {
        char text[512];
        DWORD length = GetEnvironmentVariableA("QN_REFUSED_SYSTEM_CALLS", text, sizeof text);
        if (length == 0 || length >= sizeof text)
            return;
        names.assign(text, length);
        for (char& c : names)
            if (c == ',')
                c = '\0';
        for (size_t at = 0; at < names.size(); at += std::string(names.c_str() + at).size() + 1)
            list.push_back(names.c_str() + at);
        list.push_back(nullptr);
        refuseSystemCalls(list.data());
    }
};

const RefusedFromEnvironment refused;

}  // namespace
