# Installed layout (prefix /usr for the Debian package, any prefix for
# `cmake --install build --prefix DIR`):
#
#   <prefix>/lib/lumenkite-runner/lumenkite-runner   the runner
#   <prefix>/lib/lumenkite-runner/cores/              its core folder: the runner
#                                                     looks for <core>_libretro.so
#                                                     in "cores" beside its own
#                                                     (symlink-resolved) path
#   <prefix>/lib/lumenkite-runner/fill-cores          fills cores/ from Debian's
#                                                     libretro core packages
#   <prefix>/bin/lumenkite-runner -> ../lib/lumenkite-runner/lumenkite-runner
#   <prefix>/share/doc/lumenkite-runner/              copyright, changelogs, README
#   <prefix>/share/man/man1/lumenkite-runner.1.gz
#
# Only the runner and these files are installed: nothing from the tests, the
# fixtures or the benchmarks.
set(LK_INSTALL_PACKAGE_DIR lib/lumenkite-runner)
set(LK_INSTALL_DOC_DIR share/doc/lumenkite-runner)

install(TARGETS lumenkite-runner RUNTIME DESTINATION ${LK_INSTALL_PACKAGE_DIR})
install(DIRECTORY DESTINATION ${LK_INSTALL_PACKAGE_DIR}/cores)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/fill-cores.sh
  DESTINATION ${LK_INSTALL_PACKAGE_DIR} RENAME fill-cores)

# A relative link, so the tree works wherever it is unpacked (a DESTDIR, a
# package staging folder, `dpkg -x` into a temporary root).
install(CODE [[
  set(lk_bin_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(MAKE_DIRECTORY "${lk_bin_dir}")
  file(CREATE_LINK ../lib/lumenkite-runner/lumenkite-runner "${lk_bin_dir}/lumenkite-runner" SYMBOLIC)
  message(STATUS "Installing: ${lk_bin_dir}/lumenkite-runner -> ../lib/lumenkite-runner/lumenkite-runner")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/bin/lumenkite-runner")
]])

# Documentation, compressed as Debian expects (gzip -n: no name or time stamp,
# so the package is reproducible).
find_program(LK_GZIP gzip REQUIRED)
# The maintainer named in the Debian package and its changelog.
set(LK_PACKAGE_CONTACT "lumenkite-runner maintainers <maintainers@lumenkite-runner.invalid>"
  CACHE STRING "Maintainer of the Debian package: name <address>")
set(lk_doc_build_dir ${PROJECT_BINARY_DIR}/packaging)
string(TIMESTAMP LK_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in
  ${lk_doc_build_dir}/changelog.Debian @ONLY)
set(lk_compressed_docs)
foreach(pair
    "${lk_doc_build_dir}/changelog.Debian|changelog.Debian.gz"
    "${PROJECT_SOURCE_DIR}/CHANGELOG.md|changelog.gz"
    "${PROJECT_SOURCE_DIR}/packaging/lumenkite-runner.1|lumenkite-runner.1.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 name)
  add_custom_command(OUTPUT ${lk_doc_build_dir}/${name}
    COMMAND ${LK_GZIP} -9 -n -c ${source} > ${lk_doc_build_dir}/${name}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND lk_compressed_docs ${lk_doc_build_dir}/${name})
endforeach()
add_custom_target(lk_install_docs ALL DEPENDS ${lk_compressed_docs})

install(FILES
    ${PROJECT_SOURCE_DIR}/packaging/copyright
    ${lk_doc_build_dir}/changelog.Debian.gz
    ${lk_doc_build_dir}/changelog.gz
    ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${LK_INSTALL_DOC_DIR})
install(FILES ${lk_doc_build_dir}/lumenkite-runner.1.gz DESTINATION share/man/man1)
