/*
 * Checks how ResolveSettingsPath turns a backslash path into a list of keys starting from a root,
 * and which paths it refuses with a TlyError.
 */
#include "PlatformTestSupport.h"
#include "SettingsPath.h"
#include "TlyError.h"

#include <gtest/gtest.h>

namespace tly {
namespace {

const QStringList kRoot = {"SOFTWARE", "Norvale Systems", "Tessaly Pro"};

// In "a\.\b\..\c" the dot adds nothing and ".." takes back b, which leaves a and c. Leading,
// doubled and trailing backslashes add nothing either, while "..." is an ordinary key name.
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
        {"..\\EE", {"SOFTWARE", "Norvale Systems", "EE"}},
        {"a\\..\\..\\Tessaly Pro\\b", kRoot + QStringList{"b"}},
        {"\\Repository\\\\cbDbType_Text", kRoot + QStringList{"Repository", "cbDbType_Text"}},
        {"...\\a", kRoot + QStringList{"...", "a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveSettingsPath(kRoot, c.path), c.expected) << c.path;
    }
}

// A path may end outside the root only in the neighbouring key "ee", in any case; "eex" and other
// neighbours are refused. It may also climb out and come back, as the row with "Tessaly Pro" in
// the table above does.
TEST(SettingsPath, NoPathLeadsOutOfTheRoot) {
    const struct {
        QStringList root;
        const char* path;
    } cases[] = {
        {kRoot, "..\\..\\..\\..\\..\\x"},
        {kRoot, "\\Repository\\..\\..\\..\\..\\..\\X"},
        {kRoot, "..\\..\\..\\.."},
        {kRoot, "a\\..\\..\\..\\..\\..\\..\\b\\."},
        {kRoot, ".."},
        {kRoot, "..\\TAppPropDlgFrm\\x"},
        {kRoot, "..\\ee\\..\\..\\x"},
        {kRoot, "..\\eex"},
        {{}, "..\\a"},
        {{}, "a\\..\\..\\b"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(ResolveSettingsPath(c.root, c.path), TlyError) << c.path;
    }
    // With an empty root, ".." may still cancel a key that the path itself added.
    EXPECT_EQ(ResolveSettingsPath({}, "a\\..\\b"), QStringList{"b"});
}

}  // namespace
}  // namespace tly
