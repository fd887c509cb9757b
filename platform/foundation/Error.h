#pragma once

// An error reported by a platform service, with the texts an alert shows.

#include <string>

namespace foundation {

struct Error {
    // The domain of plain status codes.
    static constexpr const char* kStatusDomain = "OSStatus";

    std::string domain;
    long code = 0;
    std::string description;
    std::string failureReason;

    static Error fromStatus(long status)
    {
        return {kStatusDomain, status, "The operation could not be completed (status " + std::to_string(status) + ").", ""};
    }
    const std::string& localizedDescription() const { return description; }
    const std::string& localizedFailureReason() const { return failureReason; }
};

} // namespace foundation
