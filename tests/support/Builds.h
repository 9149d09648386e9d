// Value parameters over the builds of the system (the simulated one, the phone's
// packages of both schemes, the rootful one on the 32-bit processors, the rootless one
// on an arm64e device), for tests that
// run against each.
#pragma once

#include "DeviceSession.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace testing_support {

inline auto everyBuild()
{
    return ::testing::Values(Build::Simulated, Build::Phone, Build::PhoneRootless, Build::PhoneArmv7, Build::PhoneArmv7s,
                             Build::PhoneArm64e);
}


// Test names: the build, then the title of the case when there is one.
struct BuildParamName {
    std::string operator()(const ::testing::TestParamInfo<Build>& info) const { return buildName(info.param); }
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<std::tuple<Build, Case>>& info) const
    {
        return std::string(buildName(std::get<0>(info.param))) + "_" + titleOf(std::get<1>(info.param));
    }

private:
    static std::string titleOf(const char* text) { return text; }
    template <typename Case>
    static std::string titleOf(const Case& c)
    {
        return c.title;
    }
};

}  // namespace testing_support
