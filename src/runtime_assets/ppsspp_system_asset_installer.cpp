/*
 * Gives the PPSSPP installer its fixed asset layout. The installer is built either from default
 * candidate paths derived from the executable's location or from a given list. Both the layout and
 * the candidates are handed to SystemAssetInstaller.
 */
#include "runtime_assets/ppsspp_system_asset_installer.hpp"

#include <utility>

namespace lk {

const SystemAssetLayout& PpssppSystemAssetInstaller::layout() {
    // Built once on first call and shared, so the returned reference stays valid; its marker is a
    // single font file below flash0.
    static const SystemAssetLayout kLayout{
        .environment_variable = "LUMENKITE_PPSSPP_ASSET_DIR",
        .staged_directory = "ppsspp-system/PPSSPP",
        .core_build_directory = ".core-build/source/ppsspp/assets",
        .marker = "flash0/font/ltn0.pgf",
        .marker_kind = AssetMarkerKind::regular_file,
        .source_probes = {"", "PPSSPP"},
        .installed_tree = "PPSSPP",
        .copied_subdirectory = "",
        .created_directory = "",
        .not_found_message =
            "PPSSPP assets were not found. Run scripts/build-cores.sh ppsspp or package "
            "ppsspp-system/PPSSPP before launching PSP games, or set {variable}. Searched: "
            "{searched}.",
    };
    return kLayout;
}

PpssppSystemAssetInstaller PpssppSystemAssetInstaller::desktop_defaults(
    const std::optional<std::filesystem::path>& executable_path) {
    // default_candidates derives the source paths from this layout and the optional executable
    // path.
    return PpssppSystemAssetInstaller(default_candidates(layout(), executable_path));
}

PpssppSystemAssetInstaller::PpssppSystemAssetInstaller(
    std::vector<std::filesystem::path> source_candidates)
    : SystemAssetInstaller(layout(), std::move(source_candidates)) {}

}  // namespace lk
