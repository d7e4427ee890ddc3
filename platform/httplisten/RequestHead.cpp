#include "RequestHead.h"

#include <algorithm>

namespace tly::httplisten {

bool IsValidTarget(std::string_view target) {
    return !target.empty() && std::none_of(target.begin(), target.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

bool IsValidRequestLine(std::string_view line) {
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos || first == 0) {
        return false;
    }
    const std::string_view method = line.substr(0, first);
    if (!std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return false;
    }
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    const std::string_view version = line.substr(second + 1);
    return IsValidTarget(line.substr(first + 1, second - first - 1)) &&
           version.substr(0, 5) == "HTTP/" &&
           std::none_of(version.begin(), version.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte <= 0x20 || byte >= 0x7F;
           });
}

THeadCheck CheckRequestHead(std::string_view received, std::size_t maxHeadBytes,
                            std::size_t maxHeaderLines) {
    using State = THeadCheck::State;
    const auto incomplete = [&] {
        return THeadCheck{received.size() >= maxHeadBytes ? State::Refused : State::Incomplete, 0};
    };
    const std::size_t lineEnd = received.find('\n');
    if (lineEnd == std::string_view::npos) {
        return incomplete();
    }
    if (lineEnd == 0 || received[lineEnd - 1] != '\r' ||
        !IsValidRequestLine(received.substr(0, lineEnd - 1))) {
        return {State::Refused, 0};
    }
    std::size_t lines = 0;
    std::size_t pos = lineEnd + 1;
    for (;;) {
        if (received.substr(pos, 2) == "\r\n") {
            const std::size_t length = pos + 2;
            return {length <= maxHeadBytes ? State::Complete : State::Refused, length};
        }
        const std::size_t next = received.find('\n', pos);
        if (next == std::string_view::npos) {
            return incomplete();
        }
        if (++lines > maxHeaderLines) {
            return {State::Refused, 0};
        }
        pos = next + 1;
    }
}

}  // namespace tly::httplisten
