/*
 * Gives the Dolphin installer its fixed asset layout. The installer is built either from default
 * candidate paths derived from the executable's location or from a given list. Both the layout and
 * the candidates are handed to SystemAssetInstaller.
 */
#include "runtime_assets/dolphin_system_asset_installer.hpp"

#include <utility>

namespace lk {

const SystemAssetLayout& DolphinSystemAssetInstaller::layout() {
    // A function-local static, initialized once on first call even across threads, so the returned
    // reference stays valid for the whole program. Unlike the PCSX2 and PPSSPP layouts, its marker
    // is a directory.
    static const SystemAssetLayout kLayout{
        .environment_variable = "LUMENKITE_DOLPHIN_SYS_DIR",
        .staged_directory = "dolphin-system/dolphin-emu/Sys",
        .core_build_directory = ".core-build/source/dolphin/Data/Sys",
        .marker = "GameSettings",
        .marker_kind = AssetMarkerKind::directory,
        .source_probes = {"", "Sys", "dolphin-emu/Sys"},
        .installed_tree = "dolphin-emu/Sys",
        .copied_subdirectory = "",
        .created_directory = "",
        .not_found_message =
            "Dolphin Sys assets were not found. Run scripts/build-cores.sh dolphin or stage "
            "dolphin-system/dolphin-emu/Sys before launching GameCube/Wii games, or set "
            "{variable}. Searched: {searched}.",
    };
    return kLayout;
}

DolphinSystemAssetInstaller DolphinSystemAssetInstaller::desktop_defaults(
    const std::optional<std::filesystem::path>& executable_path) {
    // default_candidates derives the source paths from this layout and the optional executable
    // path.
    return DolphinSystemAssetInstaller(default_candidates(layout(), executable_path));
}

DolphinSystemAssetInstaller::DolphinSystemAssetInstaller(
    std::vector<std::filesystem::path> source_candidates)
    : SystemAssetInstaller(layout(), std::move(source_candidates)) {}

}  // namespace lk
