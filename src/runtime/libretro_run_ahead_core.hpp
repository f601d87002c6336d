#pragma once

#include <cstddef>

#include "libretro/core_api.hpp"
#include "runtime/libretro_netplay_frame_core.hpp"
#include "runtime/run_ahead.hpp"

namespace lk {

// Run-ahead over the loaded libretro core: its states through the same
// retro_serialize / retro_unserialize steps netplay uses, its outputs through
// the callback bridge's switches. Runtime thread only.
class LibretroRunAheadCore final : public RunAheadCore {
  public:
    // `known_state_size` as for LibretroNetplayFrameCore.
    LibretroRunAheadCore(const CoreApi& core, std::size_t& known_state_size)
        : core_(core), states_(&core, known_state_size) {}

    Status serialize_state(std::vector<std::uint8_t>& out) override {
        return states_.serialize_state(out);
    }
    Status unserialize_state(std::span<const std::uint8_t> state) override {
        return states_.unserialize_state(state);
    }
    void run_frame() override { core_.retro_run(); }
    void set_outputs(bool video, bool audio) override;

  private:
    const CoreApi& core_;
    LibretroNetplayFrameCore states_;
};

}  // namespace lk
