#pragma once

#include <cstdint>
#include <optional>

#include "common/error.hpp"

namespace lk {

// What the runtime does with hardware frames that cannot be read back: each
// one is skipped (the previous picture stays) and counted, and a readback that
// keeps failing ends the session. One failure can be passing (a driver hiccup,
// a resize); kLimit in a row, about a second of play, is not. Owned by the
// runtime thread.
class HardwareCaptureFailures {
  public:
    static constexpr std::uint32_t kLimit = 60;

    // A frame was read back: a run of failures ends.
    void record_success();
    // A frame could not be read: counted and skipped. The first failure of a
    // run is written to standard error. Returns the error that ends the
    // session once kLimit failed in a row: "Hardware frame capture failed for
    // {n} frames in a row ({total} skipped in this session), so the session
    // has ended" with `error` as its cause.
    std::optional<Error> record_failure(const Error& error);

    [[nodiscard]] std::uint32_t in_a_row() const { return in_a_row_; }
    [[nodiscard]] std::uint64_t skipped() const { return skipped_; }

  private:
    std::uint32_t in_a_row_ = 0;
    std::uint64_t skipped_ = 0;  // saturating
};

}  // namespace lk
