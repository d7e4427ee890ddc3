#include "PlatformTestSupport.h"
#include "SettingsPath.h"

#include <gtest/gtest.h>

namespace tly {
namespace {

const QStringList kRoot = {"SOFTWARE", "Norvale Systems", "Tessaly Pro"};

TEST(SettingsPath, Table) {
    const struct {
        const char* path;
        QStringList expected;
    } cases[] = {
        {"a\\.\\b\\..\\c", kRoot + QStringList{"a", "c"}},
        {"\\a\\.\\b\\..\\c", kRoot + QStringList{"a", "c"}},
        {"\\TAppPropDlgFrm\\\\Variables\\VN0",
         kRoot + QStringList{"TAppPropDlgFrm", "Variables", "VN0"}},
        {"\\\\\\x", kRoot + QStringList{"x"}},
        {"x\\", kRoot + QStringList{"x"}},
        {"", kRoot},
        {"\\", kRoot},
        {".", kRoot},
        {"..\\ee\\NormPos", {"SOFTWARE", "Norvale Systems", "ee", "NormPos"}},
        {"..\\..\\..\\..\\..\\x", {"x"}},
        {"..\\..\\..\\..", {}},
        {"a\\..\\..\\..\\..\\..\\..\\b\\.", {"b"}},
        {"\\Repository\\\\cbDbType_Text", kRoot + QStringList{"Repository", "cbDbType_Text"}},
        {"...\\a", kRoot + QStringList{"...", "a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveSettingsPath(kRoot, c.path), c.expected) << c.path;
    }
}

TEST(SettingsPath, DotDotAtTheHiveRootStaysThere) {
    EXPECT_EQ(ResolveSettingsPath({}, "..\\a"), QStringList{"a"});
    EXPECT_EQ(ResolveSettingsPath({}, "..\\..\\a\\..\\..\\b"), QStringList{"b"});
}

}  // namespace
}  // namespace tly
