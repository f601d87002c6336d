#include "libretro/game_load_request.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/regular_file_reader.hpp"
#include "common/utf8.hpp"

namespace lk {

namespace {

// ROMs handed to a core as bytes are read whole. The largest cartridge
// images that cores take this way are 512 MiB (Nintendo DS); disc images go
// by path. 1 GiB leaves room for those and keeps a device or a huge sparse
// file from taking the machine's memory.
constexpr std::uint64_t kMaxRomBytes = 1ull << 30;

}  // namespace

Result<GameLoadRequest> GameLoadRequest::from_path(const std::filesystem::path& rom_path,
                                                   bool need_fullpath) {
    const std::string& native = rom_path.native();
    if (!is_valid_utf8(native)) {
        return fail("ROM path must be valid UTF-8", ErrorKind::invalid_data);
    }
    if (native.find('\0') != std::string::npos) {
        return fail(fmt::format("ROM path contains interior NUL byte: {}", native),
                    ErrorKind::invalid_data);
    }

    GameLoadRequest request;
    request.path_ = rom_path;
    request.path_c_ = std::make_unique<char[]>(native.size() + 1);
    std::memcpy(request.path_c_.get(), native.c_str(), native.size() + 1);

    if (!need_fullpath) {
        auto bytes = read_regular_file(native, kMaxRomBytes);
        if (!bytes) {
            return fail(
                Error(fmt::format("failed to read ROM bytes from {}", native), bytes.error().kind())
                    .with_cause(std::move(bytes.error())));
        }
        // Keep storage allocated even for an empty file: the core then gets a
        // non-NULL data pointer with size 0, which is not the full-path form.
        bytes->reserve(1);
        request.data_ = std::move(*bytes);
    }

    request.game_info_ = std::make_unique<retro::GameInfo>();
    request.game_info_->path = request.path_c_.get();
    request.game_info_->data = request.data_ ? request.data_->data() : nullptr;
    request.game_info_->size = request.data_ ? request.data_->size() : 0;
    request.game_info_->meta = nullptr;
    return request;
}

}  // namespace lk
