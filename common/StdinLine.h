// The first line of a command's standard input: how the commands take a
// password (or another secret) that must stay out of the process list.
#pragma once

#include <QString>

#include <iostream>
#include <optional>
#include <string>

namespace tly {

// The next line of standard input without its line end ("\n" or "\r\n");
// nothing when the input has ended.
inline std::optional<QString> ReadStdinLine() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return QString::fromStdString(line);
}

}  // namespace tly
