// Names for the cases of value-parameterised tests. CTest lists every case
// under its name, so a name must be the same in every build (never the bytes
// of the parameter) and hold only letters, digits and '_':
//   INSTANTIATE_TEST_SUITE_P(Values, SomeTest, ::testing::Values(...),
//       [](const auto& info) { return tly::testing::ParamName(info.param.text); });
#pragma once

#include <string>
#include <string_view>

namespace tly::testing {

// `text` with each byte other than an ASCII letter or digit made '_'; a
// leading minus sign reads "Minus", no text "Empty".
inline std::string ParamName(std::string_view text) {
    if (text.empty()) {
        return "Empty";
    }
    std::string name;
    if (text.front() == '-') {
        name = "Minus";
        text.remove_prefix(1);
    }
    for (const char c : text) {
        const bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += letterOrDigit ? c : '_';
    }
    return name;
}

}  // namespace tly::testing
