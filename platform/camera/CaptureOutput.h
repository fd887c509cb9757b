#pragma once

// What the outputs of a capture session share: their connections. Any
// thread may read them; the session replaces them on the main thread.

#include "platform/camera/CaptureConnection.h"

#include <mutex>
#include <vector>

namespace camera {

class CaptureSession;

class CaptureOutput {
public:
    virtual ~CaptureOutput() = default;
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;

    std::vector<CaptureConnectionRef> connections() const
    {
        std::lock_guard lock(m_mutex);
        return m_connections;
    }
    // The first connection with an input port of the type; nullptr while no
    // input feeds the output.
    CaptureConnectionRef connection(MediaType mediaType) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& connection : m_connections) {
            for (const auto& port : connection->inputPorts()) {
                if (port.mediaType == mediaType)
                    return connection;
            }
        }
        return nullptr;
    }

protected:
    CaptureOutput() = default;

private:
    friend class CaptureSession;
    void setConnections(std::vector<CaptureConnectionRef> connections)
    {
        std::lock_guard lock(m_mutex);
        m_connections = std::move(connections);
    }

    mutable std::mutex m_mutex;
    std::vector<CaptureConnectionRef> m_connections;
};

} // namespace camera
