// Drives an audio codec driver the way the device library's converter does: load and enable, open
// (stream open as a query, then non-real-time), convert through a 10000-byte target, close, and
// disable and free at the end.
#pragma once

#include <cstring>
#include <vector>

#include "components/AcmDriver.h"

namespace zv::testing {

class AcmSession {
public:
    // Both staging buffers have this size, and Convert refuses any input longer than it. It is
    // also the default target length, so by default the driver may fill the whole target buffer.
    static constexpr uint32_t kBufferBytes = 10000;

    // A null proc leaves the session inert: no messages are sent, and Open returns false.
    explicit AcmSession(DriverProcFn proc) : proc_(proc) {
        if (!proc_) return;
        proc_(0, nullptr, kDrvLoad, 0, 0);
        proc_(0, nullptr, kDrvEnable, 0, 0);
    }
    // Close runs before disable and free, so an open driver id is closed before the driver is
    // disabled and freed.
    ~AcmSession() {
        Close();
        if (!proc_) return;
        proc_(0, nullptr, kDrvDisable, 0, 0);
        proc_(0, nullptr, kDrvFree, 0, 0);
    }
    AcmSession(const AcmSession &) = delete;
    AcmSession &operator=(const AcmSession &) = delete;

    // The first stream open uses first_flags (the query by default). If the driver refuses it, the
    // open is retried once with non-real-time flags. If both fail, the driver id is closed again,
    // so IsOpen is false after any failed Open.
    bool Open(const WaveFormat68 &source, const WaveFormat68 &target, uint32_t first_flags = kAcmOpenQuery) {
        Close();
        if (!proc_) return false;
        // The formats are copied into members because the instance keeps pointers to their headers
        // for as long as the stream is used.
        source_format_ = source;
        target_format_ = target;
        driver_id_ = static_cast<uintptr_t>(proc_(0, nullptr, kDrvOpen, 0, 0));
        if (!driver_id_) return false;
        // The instance is zeroed and its size field set on every open. The driver refuses an
        // instance whose size is zero.
        std::memset(&instance_, 0, sizeof instance_);
        instance_.size = sizeof instance_;
        instance_.source = &source_format_.header;
        instance_.target = &target_format_.header;
        instance_.open_flags = first_flags;
        bool ok = Send(kAcmStreamOpen, &instance_) == kAcmOk;
        if (!ok) {
            instance_.open_flags = kAcmOpenNonRealtime;
            ok = Send(kAcmStreamOpen, &instance_) == kAcmOk;
        }
        if (!ok) {
            proc_(driver_id_, nullptr, kDrvClose, 0, 0);
            driver_id_ = 0;
        }
        return ok;
    }

    // target_length: the size the driver is told (at most kBufferBytes).
    bool Convert(const void *data, size_t length, uint32_t target_length = kBufferBytes) {
        // The output length is reset first, so any failed call reports zero output.
        output_length_ = 0;
        if (!driver_id_ || !data || length == 0 || length > kBufferBytes) return false;
        std::memcpy(source_.data(), data, length);
        std::memset(&header_, 0, sizeof header_);
        header_.size = sizeof header_;
        header_.source = source_.data();
        header_.source_length = static_cast<uint32_t>(length);
        header_.target = target_.data();
        header_.target_length = target_length;
        // Open may have left the query flag in the instance, so every convert overwrites it with
        // non-real-time.
        instance_.open_flags = kAcmOpenNonRealtime;
        if (Send(kAcmStreamConvert, &instance_, &header_) != kAcmOk) return false;
        // Only target_used bytes of the target are output. The rest of the buffer keeps whatever
        // it held before.
        output_length_ = header_.target_used;
        return true;
    }

    // Close can be called repeatedly: when the id is zero, no message is sent.
    void Close() {
        if (driver_id_) proc_(driver_id_, nullptr, kDrvClose, 0, 0);
        driver_id_ = 0;
        output_length_ = 0;
    }

    // Send uses the current driver id, which is zero before Open and after Close. The instance and
    // header pointers travel as the two integer parameters.
    intptr_t Send(uint32_t message, AcmStreamInstance *si, AcmStreamHeader *sh = nullptr) {
        return proc_(driver_id_, nullptr, message, reinterpret_cast<intptr_t>(si),
                     reinterpret_cast<intptr_t>(sh));
    }

    bool IsOpen() const { return driver_id_ != 0; }
    uintptr_t driver_id() const { return driver_id_; }
    const uint8_t *Output() const { return target_.data(); }
    uint32_t OutputLength() const { return output_length_; }
    const AcmStreamHeader &header() const { return header_; }
    // The target buffer as a whole, beyond the length the driver was told too.
    const std::vector<uint8_t> &target() const { return target_; }
    // The mutable target lets the tests fill it with guard bytes before each convert.
    std::vector<uint8_t> &target() { return target_; }

private:
    DriverProcFn proc_;
    uintptr_t driver_id_ = 0;
    WaveFormat68 source_format_{}, target_format_{};
    AcmStreamInstance instance_{};
    AcmStreamHeader header_{};
    std::vector<uint8_t> source_ = std::vector<uint8_t>(kBufferBytes);
    std::vector<uint8_t> target_ = std::vector<uint8_t>(kBufferBytes);
    uint32_t output_length_ = 0;
};

}  // namespace zv::testing
